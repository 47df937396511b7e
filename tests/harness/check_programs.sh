#!/usr/bin/env bash
# Checks the shipped programs: 32-bit executables (Setup and Launcher GUI
# programs, TraceRun a console one), each with the manifest the kit needs (its
# execution level and the Windows versions Vista to 11), Setup's and
# TraceRun's version information of the kit's version, none in Launcher, all
# three marked as aware of Remote Desktop session hosts, built with stack
# protection, importing nothing that Windows XP lacks, and read by the common
# PE readers as they are.
#   check_programs.sh DIST VERSION   the shipped programs in DIST
#   check_programs.sh --read EXE...  only how the PE readers read these programs
set -euo pipefail
export LC_ALL=C
fail() { echo "FAIL: $*"; exit 1; }

# How others read a program: Python's pefile (behind many scanning tools)
# loads it without a warning, LLVM's reader lists every library of its
# delay-import table (it counts the descriptors by the directory's size), and
# the header's checksum is the file's. Setup's table names COM, automation and
# the process status library (setup/DelayedImports.h): a directory left empty
# lists none to either reader. Debian's python3-pefile serves Debian's own
# python3, not one found first on the PATH.
check_read() { # exe
    local name="${1##*/}" report listed
    report="$(/usr/bin/python3 - "$1" <<'PYTHON'
import sys
import pefile

pe = pefile.PE(sys.argv[1])
for warning in pe.get_warnings():
    print("warning", warning)
if pe.OPTIONAL_HEADER.CheckSum != pe.generate_checksum():
    print("checksum 0x%X stored, 0x%X computed" % (pe.OPTIONAL_HEADER.CheckSum, pe.generate_checksum()))
for library in getattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT", []):
    print("delayed", library.dll.decode().lower())
PYTHON
)" || fail "pefile cannot read $name"
    ! grep -q '^warning' <<<"$report" || fail "pefile warns about $name: $(grep '^warning' <<<"$report" | head -3)"
    ! grep -q '^checksum' <<<"$report" || fail "$name: $(grep '^checksum' <<<"$report")"
    listed="$(llvm-readobj --coff-imports "$1" | awk '/^DelayImport \{/ { d = 1; next } d && $1 == "Name:" { print tolower($2); d = 0 }' | sort)"
    [ "$listed" = "$(sed -n 's/^delayed //p' <<<"$report" | sort)" ] ||
        fail "llvm-readobj lists the delayed libraries of $name as '$(echo $listed)', its table names '$(sed -n 's/^delayed //p' <<<"$report" | sort | tr '\n' ' ')'"
    [ "$name" != Setup.exe ] || [ "$(echo $listed)" = "msi.dll ole32.dll oleaut32.dll psapi.dll" ] ||
        fail "Setup.exe delay-loads '$(echo $listed)', not msi, ole32, oleaut32 and psapi"
}

if [ "${1:-}" = --read ]; then
    shift
    for exe in "$@"; do check_read "$exe"; done
    echo "programs read as they are: $*"
    exit 0
fi
dist="$1"
version="$2"
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"

rsrc() { # exe -> raw bytes of the resource section
    local out; out="$(mktemp)"
    i686-w64-mingw32-objcopy -O binary --only-section=.rsrc "$1" "$out"
    cat "$out"; rm -f "$out"
}

# Functions that came after Windows XP (kernel32, advapi32, shell32,
# msvcrt) and that this toolchain or our code might reach for; a program that
# imports one by name does not start on XP. Where a newer function helps, it
# is looked up at run time (GetProcAddress) instead.
NOT_ON_XP=(
    GetTickCount64 WaitForDebugEventEx InitializeCriticalSectionEx 'InitOnce[A-Za-z]*'
    'Create(Event|Mutex|Semaphore|WaitableTimer)Ex[AW]' 'Fls(Alloc|Free|GetValue|SetValue)'
    '[A-Za-z]*SRWLock[A-Za-z]*' '[A-Za-z]*ConditionVariable[A-Za-z]*'
    GetFileInformationByHandleEx SetFileInformationByHandle 'GetFinalPathNameByHandle[AW]'
    'CreateSymbolicLink[AW]' 'QueryFullProcessImageName[AW]' GetErrorMode '[GS]etThreadErrorMode'
    CancelIoEx GetQueuedCompletionStatusEx '[A-Za-z]*Threadpool[A-Za-z]*'
    GetSystemTimePreciseAsFileTime SetDefaultDllDirectories AddDllDirectory RemoveDllDirectory
    SetSearchPathMode '(GetLocaleInfo|CompareString|LCMapString|GetUserDefaultLocaleName)Ex'
    LocaleNameToLCID 'RegDeleteTree[AW]' 'RegGetValue[AW]' 'RegSetKeyValue[AW]' 'RegDeleteKeyEx[AW]'
    SHGetKnownFolderPath strnlen wcsnlen '[a-z_]+_s'
)

# Names a program imports, one a line.
imported_names() { # exe
    i686-w64-mingw32-objdump -p "$1" | awk '/^\tDLL Name:/ {dll=1; next} dll && NF==3 && $1 ~ /^[0-9a-f]+$/ {print $3}'
}

check_common() { # exe subsystem
    local exe="$dist/$1"
    [ -f "$exe" ] || fail "$1 missing"
    local header; header="$(i686-w64-mingw32-objdump -p "$exe")"
    grep -q 'file format pei-i386' <<<"$header" || fail "$1 is not an i386 program"
    grep -Eq "Subsystem\s+0000000$2" <<<"$header" || fail "$1 has not subsystem $2"
    if grep -q 'DLL Name: lib' <<<"$header"; then fail "$1 needs a runtime DLL"; fi
    grep -q 'TERMINAL_SERVICE_AWARE' <<<"$header" || fail "$1 lacks the Terminal-Server-aware flag"
    # The stack cookies' check (common/StackGuard.cpp) carries its message.
    # The runtime's libssp, whose start-up takes the guard from CryptoAPI
    # (three libraries loaded into every start), is not linked.
    grep -aqF '*** stack smashing detected ***' "$exe" || fail "$1 has no stack protection"
    if imported_names "$exe" | grep -q '^Crypt'; then fail "$1 takes its stack guard from CryptoAPI"; fi
    local newer
    newer="$(imported_names "$exe" | grep -Ex "$(IFS='|'; echo "${NOT_ON_XP[*]}")" || true)"
    [ -z "$newer" ] || fail "$1 imports what Windows XP lacks: $(echo $newer)"
}

# The manifest and version information, as tools/check_resources.py reads
# them (the release reads them so too).
check_program() { # exe subsystem level description
    check_common "$1" "$2"
    local problems
    problems="$(/usr/bin/python3 "$ROOT/tools/check_resources.py" "$dist/$1" "$3" "$4" "$version")" ||
        fail "$(echo $problems)"
}

SHIPPED=(Setup.exe Launcher.exe TraceRun.exe)
# What the elevation prompt and the file's properties show: the company, the
# product, what the program is, and the kit's version; Launcher has no
# version information by design.
check_program Setup.exe 2 requireAdministrator "Ferrolux Setup"
rsrc "$dist/Setup.exe" | grep -aq '<dpiAware' || fail "Setup.exe is not DPI-aware"
# COM, automation, the process status library and the package engine's
# library are loaded on first call
# (setup/DelayedImports.h): through the delay-import directory (check_read),
# not at start.
setup_header="$(i686-w64-mingw32-objdump -p "$dist/Setup.exe")"
if grep -Eqi 'DLL Name: (ole32|oleaut32|psapi|msi)\.dll' <<<"$setup_header"; then
    fail "Setup.exe loads COM, the process status library or msi.dll at start"
fi
check_program Launcher.exe 2 asInvoker -
check_program TraceRun.exe 3 asInvoker "Ferrolux TraceRun"
for name in "${SHIPPED[@]}"; do check_read "$dist/$name"; done
echo "programs are as shipped"
