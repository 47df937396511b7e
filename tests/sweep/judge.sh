#!/usr/bin/env bash
# Whether a broken run of the sweep is one that a list of this folder names
# (prescribed.txt: what the failure handling prescribes; known_faults.txt:
# faults found and not yet mended).
#
#   judge.sh LIST MACHINE FUNCTION K < observations
#
# The observations are what the run's checks saw, one a line. Prints the
# reason of the first row of LIST whose machines, function and call match
# (call k of the function failing) and that allows every observation; exits
# 1, printing nothing, when none does. No row excuses a crash, a fault the
# checked build raised or a run that did not end: those always break.
#
# LIST: one row a line, fields separated by tabs: machines (* matches any
# text, | separates), failed function, call number (* for every call), the
# observations the run may show (as the checks word them, separated by ;),
# why it is so.
set -euo pipefail
[ $# -eq 4 ] || { echo "usage: judge.sh LIST MACHINE FUNCTION K < observations" >&2; exit 2; }
OBSERVED="$(cat)" awk -v m="$2" -v f="$3" -v k="$4" -F'\t+' '
    BEGIN { n = split(ENVIRON["OBSERVED"], observed, "\n") }
    !/^#/ && NF >= 5 {
        pattern = "^(" $1 ")$"; gsub(/\*/, ".*", pattern)
        if (!(m ~ pattern && $2 == f && ($3 == "*" || $3 == k))) next
        delete allowed
        split($4, listed, ";")
        for (i in listed) allowed[listed[i]] = 1
        excused = 1
        for (i = 1; i <= n; i++) {
            if (observed[i] == "") continue
            if (observed[i] ~ /^(crashed|raised exception|did not end within)/ || !(observed[i] in allowed)) {
                excused = 0
                break
            }
        }
        if (excused) { print $5; found = 1; exit }
    }
    END { exit found ? 0 : 1 }' "$1"
