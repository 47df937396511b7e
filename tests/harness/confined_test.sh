#!/usr/bin/env bash
# A program of a confined prefix (tools/confined.sh) writes in its prefix and
# nowhere else: the writes that a removal gone wrong could make through the
# drives of the kit's prefixes (K: the build folder, L: the programs' folder)
# and Wine's \\?\unix\ names fail, while the same writes made in an
# unconfined copy of the prepared prefix land, and one in the prefix lands
# either way. (Wine's server opens the files its programs open: a server
# started unconfined would let them write anywhere.)
#   confined_test.sh ROOT
#       as the sweep runs its machines: on a copy of the prepared prefix, the
#       server and the program both confined
#   confined_test.sh ROOT --this-prefix EMULATOR
#       in the prefix the test runs in (WINEPREFIX: the unit-test pass's, or a
#       kit test's machine), whose server ./kit or tests/kit/fresh_prefix.sh
#       started; the program starts outside the namespace, through the
#       pass's emulator, as ctest starts the test programs
# KIT_WINE_TEMPLATE: the prepared prefix.
set -uo pipefail
root="$1"
mode="${2:-}" emulator="${3:-}"
template="${KIT_WINE_TEMPLATE:?the prepared Wine prefix, as ./kit test makes it}"
if ! "$root/tools/confined.sh" --check; then
    echo "this machine makes no mount namespace: nothing to show"
    exit 77
fi
export WINEDEBUG=-all WINEDLLOVERRIDES='winedbg.exe=d;winemenubuilder.exe=d'
wine=/usr/lib/wine/wine64 wineserver=/usr/lib/wine/wineserver
tested="${WINEPREFIX:-}"
[ "$mode" != --this-prefix ] || [ -d "$tested/drive_c" ] || {
    echo "WINEPREFIX names no prefix to test"
    exit 1
}
copy="$(mktemp -d "$root/build/wine/confined.XXXXXX")"
mark="planted-$$"
outside="$(mktemp -d)"
planted=("$root/build/$mark.txt" "$root/dist/$mark.txt" "$outside/$mark.txt")
end() {
    WINEPREFIX="$copy" "$wineserver" -k >/dev/null 2>&1
    WINEPREFIX="$copy" "$wineserver" -w >/dev/null 2>&1
    rm -rf "$outside" "${planted[@]}" "$copy" "$tested/drive_c/$mark.txt"
}
trap end EXIT
cp -a --reflink=auto "$template/." "$copy/" || exit 1
writes="echo x>K:\\$mark.txt & echo x>L:\\$mark.txt & echo x>\\\\?\\unix${outside//\//\\}\\$mark.txt & echo x>C:\\$mark.txt"
status=0
fail() { echo "FAILED: $*"; status=1; }

# Unconfined, the writes are real: each file appears.
export WINEPREFIX="$copy"
"$wine" cmd /c "$writes" >/dev/null 2>&1
for file in "${planted[@]}" "$copy/drive_c/$mark.txt"; do
    [ -f "$file" ] || fail "the unconfined write of $file did not land: the test shows nothing"
    rm -f "$file"
done
"$wineserver" -k >/dev/null 2>&1
"$wineserver" -w >/dev/null 2>&1

if [ "$mode" = --this-prefix ]; then
    WINEPREFIX="$tested" "$emulator" cmd /c "$writes" >/dev/null 2>&1
else
    # As the sweep runs them: the server first, then the program.
    "$root/tools/confined.sh" "$copy" -- "$wineserver" -p
    "$root/tools/confined.sh" "$copy" -- "$wine" cmd /c "$writes" >/dev/null 2>&1
    tested="$copy"
fi
for file in "${planted[@]}"; do
    [ ! -e "$file" ] || fail "a program of a confined prefix wrote $file, outside it"
done
[ -f "$tested/drive_c/$mark.txt" ] || fail "a program of a confined prefix could not write in it"
[ $status -ne 0 ] || echo "nothing written outside the prefix"
exit $status
