#!/usr/bin/env bash
# ./kit itself, run from within a test run (inside that run's lock):
# - a test pass that runs no test fails the run; one that lists them (-N)
#   says it ran none;
# - a second run on a build tree whose lock is held says it waits, does
#   nothing meanwhile, and goes on once the lock is released. The run that
#   started this test holds the tree's lock, so the test holds a lock file of
#   its own and points the second run at it;
# - a process that a run leaves behind (as a Wine desktop may outlive the
#   run that started it) does not hold the run's lock.
# usage: kit_command_test.sh <kit root>
set -euo pipefail
ROOT="$1"
fail() {
    echo "FAIL: $*"
    exit 1
}
[ -n "${KIT_LOCK_HELD:-}" ] || fail "run this test through ./kit test, which holds the build tree's lock"

work="$(mktemp -d)"
second=""
cleanup() {
    [ -z "$second" ] || kill "$second" 2>/dev/null || true
    [ ! -s "$work/lingering" ] || kill "$(cat "$work/lingering")" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# --- a pass that runs no test ---------------------------------------------------
rc=0
output="$("$ROOT/kit" test -R 'no test has this name' 2>&1)" || rc=$?
[ "$rc" -ne 0 ] || fail "./kit test ran no test and succeeded: $output"
grep -q '^\[kit\] win64 pass: .*FAILED' <<<"$output" || fail "the 64-bit pass did not fail: $output"
if grep -q '^\[kit\] win[0-9]* pass: .*passed' <<<"$output"; then fail "a pass without tests passed: $output"; fi

# --- a pass that only lists the tests ---------------------------------------------
rc=0
output="$("$ROOT/kit" test -N -R 'RemoveFolder' 2>&1)" || rc=$?
[ "$rc" -eq 0 ] || fail "./kit test -N failed: $output"
grep -q '^\[kit\] win64 pass: .*, listed, none run (-N)$' <<<"$output" || fail "the 64-bit pass did not say it ran none: $output"
if grep -q '^\[kit\] win[0-9]* pass: .*passed' <<<"$output"; then fail "a pass that ran no test passed: $output"; fi

# --- one run at a time ------------------------------------------------------------
lock="$work/kit-lock"
exec 8>>"$lock"
flock 8
# The second run's first cmake leaves a process behind.
mkdir "$work/bin"
cat >"$work/bin/cmake" <<EOF
#!/usr/bin/env bash
if [ ! -e "$work/lingering" ]; then
    sleep 300 </dev/null >/dev/null 2>&1 &
    echo \$! >"$work/lingering"
fi
exec $(command -v cmake) "\$@"
EOF
chmod +x "$work/bin/cmake"
PATH="$work/bin:$PATH" KIT_LOCK_FILE="$lock" "$ROOT/kit" build >"$work/second.log" 2>&1 &
second=$!
for _ in $(seq 150); do
    grep -q 'waiting for it to end' "$work/second.log" && break
    sleep 0.2
done
grep -q '^\[kit\] another ./kit run is using .*: waiting for it to end' "$work/second.log" ||
    fail "a second run did not say that it waits: $(cat "$work/second.log")"
sleep 2
kill -0 "$second" 2>/dev/null || fail "a second run did not wait: $(cat "$work/second.log")"
[ "$(wc -l <"$work/second.log")" -eq 1 ] || fail "a second run did more than wait: $(cat "$work/second.log")"
flock -u 8
rc=0
wait "$second" || rc=$?
second=""
[ "$rc" -eq 0 ] || fail "the second run failed once the lock was free: $(cat "$work/second.log")"
grep -q '^\[kit\] programs: ' "$work/second.log" || fail "the second run did not build: $(cat "$work/second.log")"
kill -0 "$(cat "$work/lingering")" 2>/dev/null || fail "the second run left no process behind"
flock -n "$lock" true || fail "a process the second run left behind holds its lock"
echo "./kit fails a pass without tests and runs one at a time"
