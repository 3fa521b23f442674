#!/usr/bin/env bash
# The layer check passes on the real tree and fails, naming the line, on a planted upward include
# and on a file-system call that takes a path from plain text.
set -euo pipefail
src_root="$1"
"$src_root/scripts/check-layers" "$src_root" >/dev/null
tree="$(mktemp -d)"
trap 'rm -rf "$tree"' EXIT
cp "$src_root/CMakeLists.txt" "$tree/"
mkdir -p "$tree/src/core" "$tree/src/ui"
printf '#include "core/texts.h"\n#include "platform/process.h"\n' > "$tree/src/core/fine.cpp"
"$src_root/scripts/check-layers" "$tree" >/dev/null
printf '#include <vector>\n#include "ui/main_window.h"\n' > "$tree/src/core/planted.h"
if out="$("$src_root/scripts/check-layers" "$tree")"; then
  echo "the planted upward include was not found"; exit 1
fi
grep -q 'src/core/planted.h:2: core must not include the ui layer' <<< "$out" || { echo "unexpected: $out"; exit 1; }
rm "$tree/src/core/planted.h"

# Text handed to the file system as a path: a call, a construction, a "/" and a stream.
cat > "$tree/src/core/text_path.cpp" <<'CPP'
bool has(const std::string& file, const std::filesystem::path& folder) {
    std::error_code ec;  // fs::exists(ok) in a comment counts for nothing
    const std::filesystem::path fine = folder / "x";
    if (!fs::is_regular_file(file, ec)) return false;
    const fs::path made(file);
    std::ifstream in(file);
    return fs::exists(folder / file) && fs::exists(fine);
}
CPP
if out="$("$src_root/scripts/check-layers" "$tree")"; then
  echo "the path made from text was not found"; exit 1
fi
for line in 4 5 6 7; do
  grep -q "src/core/text_path.cpp:$line: 'file' is text" <<< "$out" || { echo "line $line unseen: $out"; exit 1; }
done
[ "$(grep -c "is text" <<< "$out")" -eq 4 ] || { echo "unexpected: $out"; exit 1; }
sed -i 's/is_regular_file(file, ec)/is_regular_file(platform::path_from_utf8(file), ec)/; s/made(file)/made(platform::path_from_utf8(file))/; s/in(file)/in(platform::path_from_utf8(file))/; s|folder / file)|folder / platform::path_from_utf8(file))|' "$tree/src/core/text_path.cpp"
"$src_root/scripts/check-layers" "$tree" >/dev/null || { echo "the mended file still fails"; exit 1; }
echo ok
