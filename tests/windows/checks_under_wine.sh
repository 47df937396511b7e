#!/usr/bin/env bash
# Runs WindowsChecks.exe under Wine (the emulator given) and holds it to what
# a run under Wine must show: every check passed or skipped with a reason, at
# least one passed, and the closing count agreeing with the lines.
set -uo pipefail
emulator="$1" checks="$2"
output="$(mktemp)"
trap 'rm -f "$output"' EXIT
"$emulator" "$checks" >"$output" 2>&1
status=$?
tr -d '\r' <"$output" | tee "$output.lines"
mv "$output.lines" "$output"
fail() { echo "checks_under_wine: $*" >&2; exit 1; }
[ "$status" -eq 0 ] || fail "WindowsChecks ended with $status"
passed="$(grep -c '^PASS  ' "$output")"
skipped="$(grep -c '^SKIP  ' "$output")"
! grep -q '^FAIL  ' "$output" || fail "a check failed"
grep -q "^$passed passed, 0 failed, $skipped skipped$" "$output" || fail "no closing count of $passed passed and $skipped skipped"
[ "$passed" -gt 0 ] || fail "no check passed"
! grep -E '^SKIP  ' "$output" | grep -qvE '^SKIP  .+ -- .+  \[[0-9]+ s\]$' || fail "a check was skipped without its reason"
