#!/usr/bin/env bash
# Makes the bundle that checks the kit on a disposable Windows machine:
#   DIR/WindowsChecks.zip holding WindowsChecks/README.txt and, for each build,
#   WindowsChecks/win32/ (the shipped 32-bit programs) and WindowsChecks/win64/:
#   WindowsChecks.exe, Setup.exe, Launcher.exe, TraceRun.exe, the test
#   programs it runs (TrayStandIn.exe, the driver stand-in) and packages/ (the
#   test packages 2.0.4, 2.1.0 and the failing 2.1.0 of that build's size).
# usage: tools/windows_bundle.sh [--check-arguments] [--out DIR]
#   --check-arguments  only checks the arguments (./kit does before it builds)
#   DIR  where the zip goes (default dist/windows-checks)
# It builds nothing: `./kit windows-bundle` builds first. Setup.exe,
# Launcher.exe and TraceRun.exe are taken from dist/, as built and signed there. The zip is
# made aside and moved into place only when complete.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUNDLE=WindowsChecks

log() { printf '[kit] %s\n' "$*" >&2; }
fail() {
    log "windows-bundle failed: $*"
    exit 1
}
refuse() {
    log "windows-bundle refused: $* (usage: ./kit windows-bundle [--out DIR])"
    exit 2
}

check_only=""
[ "${1:-}" != --check-arguments ] || { check_only=1; shift; }
out="$ROOT/dist/windows-checks"
while [ $# -gt 0 ]; do
    case "$1" in
    --out) [ $# -ge 2 ] || refuse "--out needs a folder"; out="$2"; shift 2 ;;
    --out=*) out="${1#--out=}"; shift ;;
    *) refuse "unknown argument '$1'" ;;
    esac
done
[ -n "$out" ] || refuse "--out names no folder (an empty name)"
[ ! -e "$out" ] || [ -d "$out" ] || refuse "--out $out: a file, not a folder"
[ -z "$check_only" ] || exit 0

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
folder="$work/$BUNDLE"
for build in win32 win64; do
    checks="$ROOT/build/$build/windows-checks"
    [ -f "$checks/WindowsChecks.exe" ] || fail "no $checks/WindowsChecks.exe: build with ./kit build"
    mkdir -p "$folder/$build"
    cp -R "$checks/." "$folder/$build/"
    for program in Setup.exe Launcher.exe TraceRun.exe; do
        [ -f "$ROOT/dist/$build/$program" ] || fail "no dist/$build/$program"
        cp "$ROOT/dist/$build/$program" "$folder/$build/"
    done
    for package in 2.0.4 2.1.0 2.1.0-fails; do
        [ -f "$folder/$build/packages/Ferrolux-$package.msi" ] || fail "no test package $package in $checks"
    done
done
cp "$ROOT/tools/windows_bundle_readme.txt" "$folder/README.txt"
# Windows' own tools read the page as it is written there.
sed -i 's/$/\r/' "$folder/README.txt"

mkdir -p "$out"
(cd "$work" && zip -q -r -X "$work/$BUNDLE.zip" "$BUNDLE")
mv "$work/$BUNDLE.zip" "$out/$BUNDLE.zip"
log "windows bundle: $out/$BUNDLE.zip"
