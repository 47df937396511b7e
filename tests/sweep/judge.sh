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
# 1, printing nothing, when none does. No row excuses an end other than exit
# code 0 (a crash, a run that did not end, any other exit code), a fault the
# checked build raised, a missing report, an error of the injector or an
# earlier version orphaned: those always break, whatever a row lists.
#
# LIST: one row a line, fields separated by tabs: machines (* matches any
# text, | separates), failed functions (| separates), calls (numbers and
# ranges separated by commas, "1-3,7", as the baseline run's call log places
# them; * for every call, with the row's reason saying why every call behaves
# the same), the observations the run may show (as the checks word them,
# separated by ;), why it is so.
set -euo pipefail
[ $# -eq 4 ] || { echo "usage: judge.sh LIST MACHINE FUNCTION K < observations" >&2; exit 2; }
OBSERVED="$(cat)" awk -v m="$2" -v f="$3" -v k="$4" -F'\t+' '
    BEGIN { n = split(ENVIRON["OBSERVED"], observed, "\n") }
    function covers(calls,    parts, i, range) {
        if (calls == "*") return 1
        split(calls, parts, ",")
        for (i in parts) {
            if (split(parts[i], range, "-") == 2) {
                if (k + 0 >= range[1] + 0 && k + 0 <= range[2] + 0) return 1
            } else if (parts[i] == k) return 1
        }
        return 0
    }
    !/^#/ && NF >= 5 {
        pattern = "^(" $1 ")$"; gsub(/\*/, ".*", pattern)
        if (!(m ~ pattern && f ~ ("^(" $2 ")$") && covers($3))) next
        delete allowed
        split($4, listed, ";")
        for (i in listed) allowed[listed[i]] = 1
        excused = 1
        for (i = 1; i <= n; i++) {
            if (observed[i] == "") continue
            if (observed[i] ~ /^(crashed|raised |did not end within|ended with|no report|injector: |FailInjector could not run|the old version was orphaned)/ ||
                !(observed[i] in allowed)) {
                excused = 0
                break
            }
        }
        if (excused) { print $5; found = 1; exit }
    }
    END { exit found ? 0 : 1 }' "$1"
