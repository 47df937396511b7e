#!/usr/bin/env bash
# Runs one step of a build with its output added to a log: one line says what
# it builds, and only when the step fails the log's last lines of it follow,
# with the log's name. KIT_VERBOSE=1 shows the whole output as well.
# usage: quietly.sh LOG WHAT COMMAND [ARGUMENTS...]   (WHAT empty: no line)
set -uo pipefail
LOG="$1"
WHAT="$2"
shift 2
# The lines of the failed step shown.
TAIL_LINES=40

[ -z "$WHAT" ] || printf '[kit] %s (output in %s)\n' "$WHAT" "${LOG#"$PWD/"}" >&2
mkdir -p "$(dirname "$LOG")"
printf '== %s\n' "$*" >>"$LOG"
before="$(wc -l <"$LOG")"
if [ "${KIT_VERBOSE:-}" = 1 ]; then
    "$@" 2>&1 | tee -a "$LOG"
    status=${PIPESTATUS[0]}
else
    "$@" >>"$LOG" 2>&1
    status=$?
fi
if [ "$status" -ne 0 ]; then
    if [ "${KIT_VERBOSE:-}" != 1 ]; then
        tail -n +"$((before + 1))" "$LOG" | tail -n "$TAIL_LINES" >&2
    fi
    printf '[kit] failed (exit code %d): %s; the whole output is in %s\n' "$status" "$*" "$LOG" >&2
fi
exit "$status"
