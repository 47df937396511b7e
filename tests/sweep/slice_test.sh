#!/usr/bin/env bash
# A slice of the sweep, and nothing of it left running: sweep.sh with the
# given arguments must pass, and afterwards no process of the sweep's
# prefixes (their servers, desktops and programs) may still run. With
# "--stopped" first, the sweep is stopped (SIGTERM) while its first run is on
# instead, and must leave nothing running all the same.
#   slice_test.sh [--stopped] ROOT BUILD RESULTS SWEEP-OPTIONS...
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
stopped=0
if [ "${1:-}" = --stopped ]; then
    stopped=1
    shift
fi
work="$1/build/wine/sweep-$2-$(basename "$3" .md)"
left() { grep -lasF "WINEPREFIX=$work/" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3 | paste -sd' '; }
status=0
if [ $stopped -eq 1 ]; then
    rm -rf "$work"
    bash "$here/sweep.sh" "$@" 2>/dev/null &
    sweep=$!
    for _ in $(seq 600); do
        [ -e "$work/run0.report" ] || [ -e "$work/injector0.out" ] && break
        kill -0 "$sweep" 2>/dev/null || break
        sleep 0.1
    done
    [ -n "$(left)" ] || { echo "FAILED: no process of the sweep ran before it was stopped"; status=1; }
    if ! kill -0 "$sweep" 2>/dev/null; then
        wait "$sweep"
        rc=$?
        [ $rc -ne 77 ] || exit 77
        echo "FAILED: the sweep ended (exit code $rc) before it could be stopped"
        exit 1
    fi
    kill -TERM "$sweep"
    wait "$sweep"
else
    bash "$here/sweep.sh" "$@" || status=$?
    [ $status -ne 77 ] || exit 77
fi
sleep 1
pids="$(left)"
if [ -n "$pids" ]; then
    echo "FAILED: still running in the sweep's prefixes:"
    ps -o pid=,args= -p "${pids// /,}"
    kill -9 $pids 2>/dev/null
    status=1
fi
exit $status
