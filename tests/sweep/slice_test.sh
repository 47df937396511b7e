#!/usr/bin/env bash
# A slice of the sweep, and nothing of it left running: sweep.sh with the
# given arguments must pass, and afterwards no process of the sweep's
# prefixes (their servers, desktops and programs) may still run.
#   slice_test.sh ROOT BUILD RESULTS SWEEP-OPTIONS...
# With "--stopped" first, ./kit sweep is stopped as a user stops it instead:
# a TERM to ./kit once its first run is on, then an INT to its process group
# as soon as a Wine process of it runs (while it lays out the machine). Each stop must end ./kit, leave nothing of
# the sweep running and the results as they were (or marked incomplete).
# ./kit sweeps the build of the 32-bit pass wherever that pass runs: the
# other pass leaves this to it.
#   slice_test.sh --stopped ROOT BUILD RESULTS SWEEP-OPTIONS...
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
stopped=0
if [ "${1:-}" = --stopped ]; then
    stopped=1
    shift
fi
root="$1" build="$2" results="$3"
swept="$build"
if [ $stopped -eq 1 ]; then
    swept=win64
    [ "${KIT_WINE32:-}" != wine32 ] || swept=win32
    if [ "$swept" != "$build" ]; then
        echo "./kit sweeps the $swept build here: stopped in the pass of that build"
        exit 77
    fi
fi
work="$root/build/wine/sweep-$swept-$(basename "$results" .md)"
left() { grep -lasF "WINEPREFIX=$work/" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3 | paste -sd' '; }
status=0
fail() { echo "FAILED: $*"; status=1; }

# Starts ./kit sweep in a process group of its own, waits until the sweep
# has got as far as the condition says, stops it with the signal (to ./kit
# or to its group) and checks what the stop left.
stop_kit() { # signal group|kit condition what
    local signal="$1" whom="$2" condition="$3" what="$4"
    rm -rf "$work"
    local before="the results of an earlier sweep, $what"
    printf '%s\n' "$before" >"$results"
    # With job control, as in a terminal: a group of its own, and INT not
    # ignored (a background command of a script ignores it).
    set -m
    KIT_SWEEP_RESULTS="$results" "$root/kit" sweep "${@:5}" >"$results.log" 2>&1 &
    local kit=$!
    set +m
    # However long a loaded machine takes to get there.
    until eval "$condition"; do
        kill -0 "$kit" 2>/dev/null || break
        sleep 0.1
    done
    if ! kill -0 "$kit" 2>/dev/null; then
        local rc=0
        wait "$kit" || rc=$?
        fail "./kit sweep ended (exit code $rc) before it was stopped $what: $(tail -3 "$results.log")"
        return
    fi
    local pgid
    pgid="$(ps -o pgid= -p "$kit" | tr -d ' ')"
    if [ "$pgid" = "$(ps -o pgid= -p $$ | tr -d ' ')" ]; then
        fail "./kit did not get a process group of its own"
        kill -TERM "$kit"
        wait "$kit"
        return
    fi
    if [ "$whom" = group ]; then kill -"$signal" -- "-$pgid"; else kill -"$signal" "$kit"; fi
    local rc=0
    wait "$kit" || rc=$?
    [ $rc -ne 0 ] || fail "./kit sweep stopped $what ended with exit code 0"
    local pids
    pids="$(left)"
    if [ -n "$pids" ]; then
        fail "still running in the sweep's prefixes after ./kit ended, stopped $what:"
        ps -o pid=,args= -p "${pids// /,}"
        kill -9 $pids 2>/dev/null
    fi
    pids="$(ps -eo pid=,pgid=,args= | awk -v group="$pgid" '$2 == group')"
    if [ -n "$pids" ]; then
        fail "still running in ./kit's process group, stopped $what: $pids"
        kill -TERM -- "-$pgid" 2>/dev/null
    fi
    case "$(cat "$results")" in
    "$before" | "$before"$'\n\n'Incomplete:*) ;;
    *) fail "the results, stopped $what, are neither those before nor marked incomplete: $(head -3 "$results")" ;;
    esac
    echo "stopped $what: ./kit ended with $rc"
}

if [ $stopped -eq 1 ]; then
    stop_kit TERM kit '[ -e "$work/injector0.out" ] && [ -n "$(left)" ]' "in its first run (TERM to ./kit)" "${@:4}"
    stop_kit INT group '[ -n "$(left)" ]' "at its first Wine process (INT to its process group)" "${@:4}"
    exit $status
fi
bash "$here/sweep.sh" "$@" || status=$?
[ $status -ne 77 ] || exit 77
sleep 1
pids="$(left)"
if [ -n "$pids" ]; then
    echo "FAILED: still running in the sweep's prefixes:"
    ps -o pid=,args= -p "${pids// /,}"
    kill -9 $pids 2>/dev/null
    status=1
fi
exit $status
