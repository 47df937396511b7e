#!/usr/bin/env bash
# The check of how PE readers read a program (check_programs.sh --read) stops
# a Setup whose delay-import directory or checksum is wrong: copies of a
# built Setup, each with one such fault and otherwise sound (the checksum set
# anew where the fault is elsewhere), each fail with their fault named; the
# unchanged copy passes.
#   check_programs_test.sh SETUP_EXE
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
setup="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# fault: what is changed, and what the check must say
CASES=(
    "empty-directory|delay-loads '', not msi, ole32"
    "size-without-closing-entry|llvm-readobj lists"
    "no-closing-entry|pefile warns"
    "checksum-off-by-one|stored"
)

make_copy() { # fault out
    /usr/bin/python3 - "$setup" "$1" "$2" <<'PYTHON'
import sys
import pefile

source, fault, out = sys.argv[1:]
pe = pefile.PE(source)
directory = pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT"]]
if fault == "empty-directory":
    directory.VirtualAddress, directory.Size = 0, 0
elif fault == "size-without-closing-entry":
    directory.Size -= 32
data = pe.write()
if fault == "no-closing-entry":  # what follows the descriptors in its place
    end = pe.get_offset_from_rva(directory.VirtualAddress + directory.Size - 32)
    data[end : end + 32] = data[end + 32 : end + 64]
pe = pefile.PE(data=data)
pe.OPTIONAL_HEADER.CheckSum = pe.generate_checksum() ^ (fault == "checksum-off-by-one")
pe.write(out)
PYTHON
}

mkdir "$work/sound"
make_copy none "$work/sound/Setup.exe"
bash "$HERE/check_programs.sh" --read "$work/sound/Setup.exe" >/dev/null ||
    fail "the unchanged Setup.exe does not pass: $(bash "$HERE/check_programs.sh" --read "$work/sound/Setup.exe")"
for row in "${CASES[@]}"; do
    IFS='|' read -r fault said <<<"$row"
    mkdir "$work/$fault"
    make_copy "$fault" "$work/$fault/Setup.exe"
    if out="$(bash "$HERE/check_programs.sh" --read "$work/$fault/Setup.exe")"; then
        fail "a Setup.exe with $fault passes"
    fi
    grep -qF "$said" <<<"$out" || fail "a Setup.exe with $fault fails with '$out', not '$said'"
done
echo "a wrong delay-import directory or checksum is found: ${#CASES[@]} faults"
