#!/usr/bin/env bash
# A build step's output goes to the log only: one line says what is built; a
# step that fails shows its own last lines (not those of earlier steps) and
# the log's name, and passes its exit code on; KIT_VERBOSE=1 shows it all.
# usage: quiet_build_test.sh <kit root>
set -euo pipefail
QUIETLY="$1/tools/quietly.sh"
fail() {
    echo "FAIL: $*"
    exit 1
}
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
log="$work/build.log"

rc=0
shown="$("$QUIETLY" "$log" "building one" bash -c 'seq 1 500; echo one done >&2' 2>&1)" || rc=$?
[ "$rc" -eq 0 ] || fail "a step that worked ended with $rc"
[ "$shown" = "[kit] building one (output in $log)" ] || fail "a step that worked showed: $shown"

rc=0
shown="$("$QUIETLY" "$log" "" bash -c 'seq 1000 1100; echo "no such file" >&2; exit 3' 2>&1)" || rc=$?
[ "$rc" -eq 3 ] || fail "a failed step ended with $rc, not its 3"
grep -qx "no such file" <<<"$shown" || fail "a failed step did not show its error: $shown"
grep -qx 1100 <<<"$shown" && ! grep -qx 1000 <<<"$shown" || fail "a failed step did not show only its last lines: $shown"
grep -q "one done\|^500$" <<<"$shown" && fail "a failed step showed an earlier step's lines: $shown"
grep -q "^\[kit\] failed (exit code 3): .*the whole output is in $log$" <<<"$shown" || fail "no line names the log: $shown"
for line in 500 "one done" 1000 "no such file"; do
    grep -qx "$line" "$log" || fail "the log lacks '$line'"
done

shown="$(KIT_VERBOSE=1 "$QUIETLY" "$log" "" bash -c 'seq 1 300' 2>&1)"
[ "$(wc -l <<<"$shown")" -eq 300 ] || fail "KIT_VERBOSE=1 did not show the whole output"
echo "build steps are quiet, and a failed one shows its last lines"
