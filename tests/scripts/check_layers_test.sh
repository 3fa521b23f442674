#!/usr/bin/env bash
# The layer check passes on the real tree and fails, naming the line, on a planted upward include.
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
echo ok
