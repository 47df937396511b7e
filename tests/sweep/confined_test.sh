#!/usr/bin/env bash
# A program the sweep runs confined (tools/confined.sh), with its server,
# writes in its prefix and nowhere else: the writes that a removal gone wrong
# could make through the drives of the kit's prefixes (K: the build folder,
# L: the programs' folder) and Wine's \\?\unix\ names fail, while the same
# writes made unconfined land, and one in the prefix lands either way. (Wine's
# server opens the files its programs open: a server started unconfined would
# let them write anywhere.) On a copy of the prepared prefix, with servers of
# its own.
#   confined_test.sh ROOT    (KIT_WINE_TEMPLATE: the prepared prefix)
set -uo pipefail
root="$1"
template="${KIT_WINE_TEMPLATE:?the prepared Wine prefix, as ./kit test makes it}"
if ! "$root/tools/confined.sh" --check; then
    echo "this machine makes no mount namespace: nothing to show"
    exit 77
fi
export WINEDEBUG=-all WINEDLLOVERRIDES='winedbg.exe=d;winemenubuilder.exe=d'
wine=/usr/lib/wine/wine64 wineserver=/usr/lib/wine/wineserver
prefix="$(mktemp -d "$root/build/wine/confined.XXXXXX")"
export WINEPREFIX="$prefix"
mark="planted-$$"
outside="$(mktemp -d)"
planted=("$root/build/$mark.txt" "$root/dist/$mark.txt" "$outside/$mark.txt")
end() {
    "$wineserver" -k >/dev/null 2>&1
    "$wineserver" -w >/dev/null 2>&1
    rm -rf "$outside" "${planted[@]}" "$prefix"
}
trap end EXIT
cp -a --reflink=auto "$template/." "$prefix/" || exit 1
writes="echo x>K:\\$mark.txt & echo x>L:\\$mark.txt & echo x>\\\\?\\unix${outside//\//\\}\\$mark.txt & echo x>C:\\$mark.txt"
status=0
fail() { echo "FAILED: $*"; status=1; }

# Unconfined, the writes are real: each file appears.
"$wine" cmd /c "$writes" >/dev/null 2>&1
for file in "${planted[@]}" "$prefix/drive_c/$mark.txt"; do
    [ -f "$file" ] || fail "the unconfined write of $file did not land: the test shows nothing"
    rm -f "$file"
done
"$wineserver" -k >/dev/null 2>&1
"$wineserver" -w >/dev/null 2>&1

# Confined, as the sweep runs them: the server first, then the program.
"$root/tools/confined.sh" "$prefix" -- "$wineserver" -p
"$root/tools/confined.sh" "$prefix" -- "$wine" cmd /c "$writes" >/dev/null 2>&1
for file in "${planted[@]}"; do
    [ ! -e "$file" ] || fail "a confined program wrote $file, outside its prefix"
done
[ -f "$prefix/drive_c/$mark.txt" ] || fail "a confined program could not write in its own prefix"
[ $status -ne 0 ] || echo "nothing written outside the prefix"
exit $status
