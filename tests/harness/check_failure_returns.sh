#!/usr/bin/env bash
# Checks the table of failure returns (failure_returns.txt) against programs:
# every function a program imports has a row, and each row's x86 argument
# bytes are those of its stdcall name in the 32-bit import libraries
# (__imp__Name@bytes; no "@" for the C runtime's cdecl functions). A row
# whose bytes are "-" names a variable or what only 64-bit programs import.
#   check_failure_returns.sh TABLE OBJDUMP PROGRAM...
set -euo pipefail
table="$1"
objdump="$2"
shift 2

imports="$(for program in "$@"; do
    "$objdump" -p "$program" | awk -v p="$(basename "$program")" \
        '/^\tDLL Name:/ {dll=1; next} dll && NF==3 && $1 ~ /^[0-9a-f]+$/ {print "import", $3, p}'
done)"
libs=/usr/i686-w64-mingw32/lib
# The archives' symbol index names every __imp__ symbol; reading it as text is
# much quicker than listing each member.
stdcall="$(for lib in kernel32 advapi32 user32 shell32 shlwapi ole32 oleaut32 psapi msi setupapi ntdll msvcrt; do
    grep -aoE '__imp__[A-Za-z_0-9]+(@[0-9]+)?' "$libs/lib$lib.a"
done | awk '{ n = substr($0, 8); b = 0
    if (n ~ /@[0-9]+$/) { b = n; sub(/.*@/, "", b); sub(/@[0-9]+$/, "", n) }
    print "library", n, b }')"

awk -v table="$table" '
    FILENAME == table { if ($0 !~ /^#/ && NF >= 4) {
            if ($1 in kind) problems = problems "\n  two rows for " $1
            kind[$1] = $2; bytes[$1] = $4; order[++rows] = $1 }
        next }
    $1 == "library" { if (!($2 in library)) library[$2] = $3; next }
    $1 == "import" && !($2 in kind) { problems = problems "\n  " $3 " imports " $2 ", which has no row" }
    END {
        if (rows == 0) problems = problems "\n  no rows"
        for (i = 1; i <= rows; ++i) {
            n = order[i]
            if (kind[n] == "data" || bytes[n] == "-") continue
            if (!(n in library)) problems = problems "\n  " n " is in no import library"
            else if (library[n] != bytes[n])
                problems = problems "\n  " n " takes " library[n] " argument bytes, not " bytes[n]
        }
        if (problems != "") { print "FAIL: the table of failure returns " table ":" problems > "/dev/stderr"; exit 1 }
        print "every import has its failure row"
    }' "$table" - <<<"$imports
$stdcall"
