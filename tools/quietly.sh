#!/usr/bin/env bash
# Runs one step of a build with its output added to a log: one line says what
# it builds. When the step fails, its errors come first (the compiler's,
# linker's and CMake's error lines; where it has none, its last lines), then
# the log's name, and it ends with 1: 2 is ./kit's code for a bad argument.
# KIT_VERBOSE=1 shows the whole output as well.
# usage: quietly.sh LOG WHAT COMMAND [ARGUMENTS...]   (WHAT empty: no line)
set -uo pipefail
LOG="$1"
WHAT="$2"
shift 2
# The lines of the failed step shown: its error lines, else its last lines.
ERROR_LINES=30
TAIL_LINES=40
ERRORS=': (fatal )?error:|^CMake Error|undefined reference to|^Error:'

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
        step="$(tail -n +"$((before + 1))" "$LOG")"
        errors="$(grep -E "$ERRORS" <<<"$step" | head -n "$ERROR_LINES")"
        if [ -n "$errors" ]; then
            printf '%s\n' "$errors" >&2
        else
            tail -n "$TAIL_LINES" <<<"$step" >&2
        fi
    fi
    printf '[kit] failed (exit code %d): %s; the whole output is in %s\n' "$status" "$*" "$LOG" >&2
    exit 1
fi
