#!/usr/bin/env bash
# Runs a kit test (the rest of the command line: emulator, test program and its
# arguments) in a fresh copy of the Wine prefix that ./kit test prepared, with
# a server of its own for the run. Real package-engine runs leave installer
# state behind, so no two kit tests share a machine. The server runs confined
# to the copy (tools/confined.sh): the machine's programs write nowhere else.
# The copy is deleted afterwards. Listing the tests needs no machine.
set -euo pipefail
case " $* " in *" --gtest_list_tests "*) exec "$@" ;; esac

# The template is whole when its marker names the way 32-bit programs run in
# this run (./kit writes it last, and off makes the same template as none).
template="${KIT_WINE_TEMPLATE:-}"
way="${KIT_WINE32:-}"
way="${way/#off/none}"
if [ -z "$way" ] || [ "$(cat "$template/.kit-ready" 2>/dev/null)" != "$way" ]; then
    echo "no prepared Wine prefix in KIT_WINE_TEMPLATE for this run: run the kit tests through ./kit test" >&2
    exit 1
fi
wineserver=/usr/lib/wine/wineserver
prefix="$(mktemp -d "$(dirname "$template")/kit-test.XXXXXX")"
cleanup() {
    WINEPREFIX="$prefix" "$wineserver" -k >/dev/null 2>&1 || true
    rm -rf "$prefix"
}
trap cleanup EXIT
cp -a "$template/." "$prefix/"
export WINEPREFIX="$prefix"
WINESERVER="$wineserver" "$(dirname "$0")/../../tools/confined.sh" --server
"$@"
