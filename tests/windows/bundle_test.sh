#!/usr/bin/env bash
# ./kit windows-bundle's script on the builds of this run: the zip holds, for
# both builds, WindowsChecks.exe with the programs, test programs and test
# packages it runs, and the README; Setup.exe is dist's own; a bad argument is
# refused before anything is made.
set -euo pipefail
ROOT="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "bundle_test: $*" >&2; exit 1; }

rc=0
"$ROOT/tools/windows_bundle.sh" --out "$work/out" --bogus 2>/dev/null || rc=$?
[ "$rc" -eq 2 ] || fail "a bad argument ended with $rc, not 2"
[ ! -e "$work/out" ] || fail "a refused run made its folder"

"$ROOT/tools/windows_bundle.sh" --out "$work/out"
zip="$work/out/WindowsChecks.zip"
[ -f "$zip" ] || fail "no zip"
listing="$(unzip -Z1 "$zip")"
for build in win32 win64; do
    for file in WindowsChecks.exe Setup.exe Launcher.exe TraceRun.exe TrayStandIn.exe AmpvioStandIn.sys \
        packages/Ferrolux-2.0.4.msi packages/Ferrolux-2.1.0.msi packages/Ferrolux-2.1.0-fails.msi; do
        grep -qx "WindowsChecks/$build/$file" <<<"$listing" || fail "no $build/$file in the zip: $listing"
    done
done
grep -qx WindowsChecks/README.txt <<<"$listing" || fail "no README.txt"
unzip -q "$zip" -d "$work/x"
cmp -s "$work/x/WindowsChecks/win32/Setup.exe" "$ROOT/dist/win32/Setup.exe" || fail "win32/Setup.exe is not dist's"
grep -q 'disposable' "$work/x/WindowsChecks/README.txt" || fail "the README does not say where to run it"
# A program of the test support, self-contained: it imports no runtime DLL of
# the toolchain's.
for build in win32 win64; do
    ! x86_64-w64-mingw32-objdump -p "$work/x/WindowsChecks/$build/WindowsChecks.exe" |
        grep -iE 'DLL Name: (libstdc\+\+|libgcc|libwinpthread)' || fail "$build/WindowsChecks.exe needs a runtime DLL"
done
echo "the bundle holds both builds' checks, programs and packages, and its README"
