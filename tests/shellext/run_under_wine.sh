#!/usr/bin/env bash
# Runs the shell extension's test host under wine64 in a fresh temporary prefix, after checking
# the library's exports, icon group and imports with objdump; then, in the same prefix, the
# Windows platform tests when their folder is given. Fails when wine is missing.
# Usage: run_under_wine.sh <shell extension build folder> [<platform test build folder>]
set -euo pipefail
built="$(cd "${1:?build folder}" && pwd)"
dll="$built/mediqor_peekview_shellext.dll"
fail() { echo "FAILED: $*"; exit 1; }
# Debian's wine64 package keeps its loader in /usr/lib/wine; the wine package adds /usr/bin.
PATH="$PATH:/usr/lib/wine"
wine=$(command -v wine64 || command -v wine) || fail "wine64 is not installed"
objdump=x86_64-w64-mingw32-objdump

# Exports: exactly the five entry points.
exports=$("$objdump" -p "$dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
          sed -n 's/^\s*\[\s*[0-9]*\] \(\w*\)$/\1/p' | sort | tr '\n' ' ')
[ "$exports" = "DllCanUnloadNow DllGetClassObject DllMain DllRegisterServer DllUnregisterServer " ] ||
  fail "exports are '$exports'"
# Imports: system DLLs only (no libstdc++, libgcc or winpthread beside the library).
imports=$("$objdump" -p "$dll" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
for name in $imports; do
  case "$name" in
    kernel32.dll | msvcrt.dll | ole32.dll | user32.dll | advapi32.dll | shell32.dll | api-ms-win-*) ;;
    *) fail "the library imports $name" ;;
  esac
done
# The icon group 100 with six images, the 256 px one stored as PNG.
python3 "$(dirname "$0")/check_icon_group.py" "$dll" || fail "icon group 100"

# The install layout: the library, and the stand-in companion in its subfolder.
work=$(mktemp -d)
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
mkdir -p "$work/Program Files/Mediqor/Mediqor-Peekview"
cp "$dll" "$work/Program Files/Mediqor/"
cp "$built/fake_companion.exe" "$work/Program Files/Mediqor/Mediqor-Peekview/Mediqor-Peekview.exe"
cp "$built/shellext_host.exe" "$work/"
# The first start of a new prefix sets it up (slow); wineboot bounds it.
timeout 240 "$wine" wineboot -i >/dev/null 2>&1 || true
cd "$work"
winpath() { local p="Z:${1//\//\\}"; echo "$p"; }
timeout 240 "$wine" shellext_host.exe "$(winpath "$work/Program Files/Mediqor")"
# The library below a path longer than 520 units.
deep="$work/long"
for i in 1 2 3 4 5 6 7 8 9 10; do deep="$deep/install folder $i with a long name for the path test"; done
mkdir -p "$deep/Mediqor-Peekview"
cp "$dll" "$deep/"
cp "$built/fake_companion.exe" "$deep/Mediqor-Peekview/Mediqor-Peekview.exe"
timeout 240 "$wine" shellext_host.exe "$(winpath "$deep")" --long-path

# The platform layer's Windows tests, in the same prefix.
if [ -n "${2:-}" ]; then
  tests="$(cd "$2" && pwd)"
  export MQ_WIN_CHILD="$(winpath "$tests/win_child.exe")"
  timeout 600 "$wine" "$(winpath "$tests/mq_platform_win_tests.exe")"
fi
