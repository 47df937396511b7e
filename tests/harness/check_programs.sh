#!/usr/bin/env bash
# Checks the shipped programs: 32-bit GUI executables with the manifests the
# kit needs, and no version resource in Launcher.
set -euo pipefail
dist="$1"
fail() { echo "FAIL: $*"; exit 1; }

rsrc() { # exe -> raw bytes of the resource section
    local out; out="$(mktemp)"
    i686-w64-mingw32-objcopy -O binary --only-section=.rsrc "$1" "$out"
    cat "$out"; rm -f "$out"
}

check_program() { # exe level
    local exe="$dist/$1"
    [ -f "$exe" ] || fail "$1 missing"
    local header; header="$(i686-w64-mingw32-objdump -p "$exe")"
    grep -q 'file format pei-i386' <<<"$header" || fail "$1 is not an i386 program"
    grep -Eq 'Subsystem\s+00000002' <<<"$header" || fail "$1 is not a GUI program"
    if grep -q 'DLL Name: lib' <<<"$header"; then fail "$1 needs a runtime DLL"; fi
    rsrc "$exe" | grep -aq "level=\"$2\"" || fail "$1 manifest lacks level=$2"
}

check_program Setup.exe requireAdministrator
rsrc "$dist/Setup.exe" | grep -aq '<dpiAware' || fail "Setup.exe is not DPI-aware"
check_program Launcher.exe asInvoker
# A version resource holds the UTF-16 key VS_VERSION_INFO.
if rsrc "$dist/Launcher.exe" | iconv -f UTF-16LE -t UTF-8 -c 2>/dev/null | grep -aq VS_VERSION_INFO; then
    fail "Launcher.exe has a version resource"
fi
echo "programs are as shipped"
