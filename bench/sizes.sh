#!/usr/bin/env bash
# Sizes of the shipped 32-bit programs against their budgets.
#   bench/sizes.sh DIST            prints "name bytes budget" for each program
#   bench/sizes.sh --check DIST    prints the sizes, fails when one exceeds its budget
# A signature appended to a program does not count: its size is taken up to
# the certificate table, where the signature begins.
set -euo pipefail

# name budget-in-bytes
BUDGETS=(
    "Setup.exe 57344"
    "Launcher.exe 40960"
    "TraceRun.exe 65536"
)

check=0
if [ "${1:-}" = --check ]; then check=1; shift; fi
dist="${1:?usage: sizes.sh [--check] DIST}"

unsigned_size() { # exe -> bytes without an appended signature
    local offset
    offset="$(i686-w64-mingw32-objdump -p "$1" | awk '$1 == "Entry" && $2 == "4" { print $3 }')"
    if [ -n "$offset" ] && [ "$((16#$offset))" -ne 0 ]; then
        echo "$((16#$offset))"
    else
        stat -c %s "$1"
    fi
}

over=0
for row in "${BUDGETS[@]}"; do
    read -r name budget <<<"$row"
    exe="$dist/$name"
    [ -f "$exe" ] || { echo "$name missing in $dist"; over=1; continue; }
    size="$(unsigned_size "$exe")"
    verdict=ok
    if [ "$size" -gt "$budget" ]; then verdict=OVER; over=1; fi
    printf '%-13s %7d bytes  budget %6d  %s\n' "$name" "$size" "$budget" "$verdict"
done
[ "$check" = 0 ] || [ "$over" = 0 ]
