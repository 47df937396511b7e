#!/usr/bin/env bash
# A build step's output goes to the log only: one line says what is built; a
# step that fails shows its compiler's error lines first (not the progress
# before them, nor an earlier step's), or without such lines its own last
# lines, then the log's name, and ends with 1 whatever its code (2 is a bad
# argument's); KIT_VERBOSE=1 shows it all.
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
[ "$rc" -eq 1 ] || fail "a failed step ended with $rc, not 1"
grep -qx "no such file" <<<"$shown" || fail "a failed step did not show its error: $shown"
grep -qx 1100 <<<"$shown" && ! grep -qx 1000 <<<"$shown" || fail "a failed step did not show only its last lines: $shown"
grep -q "one done\|^500$" <<<"$shown" && fail "a failed step showed an earlier step's lines: $shown"
grep -q "^\[kit\] failed (exit code 3): .*the whole output is in $log$" <<<"$shown" || fail "no line names the log: $shown"
for line in 500 "one done" 1000 "no such file"; do
    grep -qx "$line" "$log" || fail "the log lacks '$line'"
done

# A compiler's failure, as make reports it with exit code 2: its error lines
# alone, then the log's name.
compile() {
    for n in $(seq 1 35); do echo "[ $n%] Built target part$n"; done
    echo "/src/setup/SetupApp.cpp: In function 'int f()':"
    echo "/src/setup/SetupApp.cpp:12:5: error: 'g' was not declared in this scope"
    echo "    12 |     g();"
    echo "/usr/bin/ld: a.o: undefined reference to \`h'"
    echo "collect2: error: ld returned 1 exit status"
    echo "gmake[2]: *** [setup/CMakeFiles/Setup.dir/build.make:76: Setup.exe] Error 1"
    echo "gmake: *** [Makefile:146: all] Error 2"
    exit 2
}
export -f compile
rc=0
shown="$("$QUIETLY" "$log" "building win32" bash -c compile 2>&1)" || rc=$?
[ "$rc" -eq 1 ] || fail "a failed build ended with $rc, not 1"
expected="[kit] building win32 (output in $log)
/src/setup/SetupApp.cpp:12:5: error: 'g' was not declared in this scope
/usr/bin/ld: a.o: undefined reference to \`h'
collect2: error: ld returned 1 exit status
[kit] failed (exit code 2): bash -c compile; the whole output is in $log"
[ "$shown" = "$expected" ] || fail "a failed build showed (< expected, > shown):
$(diff <(printf '%s\n' "$expected") <(printf '%s\n' "$shown"))"

shown="$(KIT_VERBOSE=1 "$QUIETLY" "$log" "" bash -c 'seq 1 300' 2>&1)"
[ "$(wc -l <<<"$shown")" -eq 300 ] || fail "KIT_VERBOSE=1 did not show the whole output"
echo "build steps are quiet, and a failed one shows its errors first"
