#!/usr/bin/env bash
# Checks the shipped programs: 32-bit executables (Setup and Launcher GUI
# programs with the manifests the kit needs, no version resource in Launcher),
# all three marked as aware of Remote Desktop session hosts, built with stack
# protection and importing nothing that Windows XP lacks.
set -euo pipefail
dist="$1"
fail() { echo "FAIL: $*"; exit 1; }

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
    # The runtime's check of the stack cookies is linked only where they are
    # used, and it carries its message.
    grep -aqF '*** stack smashing detected ***' "$exe" || fail "$1 has no stack protection"
    local newer
    newer="$(imported_names "$exe" | grep -Ex "$(IFS='|'; echo "${NOT_ON_XP[*]}")" || true)"
    [ -z "$newer" ] || fail "$1 imports what Windows XP lacks: $(echo $newer)"
}

check_program() { # exe level
    check_common "$1" 2
    rsrc "$dist/$1" | grep -aq "level=\"$2\"" || fail "$1 manifest lacks level=$2"
}

check_program Setup.exe requireAdministrator
rsrc "$dist/Setup.exe" | grep -aq '<dpiAware' || fail "Setup.exe is not DPI-aware"
# COM, automation and the process status library are loaded on first call
# (setup/DelayedImports.h): through the delay-import directory, not at start.
setup_header="$(i686-w64-mingw32-objdump -p "$dist/Setup.exe")"
if grep -Eqi 'DLL Name: (ole32|oleaut32|psapi)\.dll' <<<"$setup_header"; then
    fail "Setup.exe loads COM or the process status library at start"
fi
awk '/Delay Import Directory/ { found = $4 !~ /^0+$/ } END { exit !found }' <<<"$setup_header" ||
    fail "Setup.exe has no delay-import directory"
check_program Launcher.exe asInvoker
# A version resource holds the UTF-16 key VS_VERSION_INFO.
if rsrc "$dist/Launcher.exe" | iconv -f UTF-16LE -t UTF-8 -c 2>/dev/null | grep -aq VS_VERSION_INFO; then
    fail "Launcher.exe has a version resource"
fi
check_common TraceRun.exe 3
echo "programs are as shipped"
