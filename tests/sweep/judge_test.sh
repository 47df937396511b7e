#!/usr/bin/env bash
# The sweep's judging of broken runs against the committed list of prescribed
# runs: a prescribed call excuses only what its row names, never an end other
# than exit code 0, a fault the checked build raised, a missing report or an
# error of the injector.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
failed=0

# case: expected verdict (excused|broken), machine, function, call, observations (one a line)
check() {
    local want="$1" machine="$2" function="$3" k="$4" observations="$5" got reason
    if reason="$("$here/judge.sh" "$here/prescribed.txt" "$machine" "$function" "$k" <<<"$observations")"; then
        got=excused
    else
        got=broken
    fi
    if [ "$got" != "$want" ]; then
        echo "FAILED: $machine $function:$k judged $got, not $want; observations:" >&2
        sed 's/^/    /' <<<"$observations" >&2
        failed=1
    elif [ "$got" = excused ] && [ -z "$reason" ]; then
        echo "FAILED: $machine $function:$k excused without a reason" >&2
        failed=1
    fi
}

not_opened='the package was not opened'
tray_left='the tray program was left running'
crash='crashed: exception 0xC0000005 at 0x00401234, unhandled'
run_key='added or changed: reg HKLM\Software\Microsoft\Windows\CurrentVersion\Run|"FerroluxAppTray"="\"C:\\Ferrolux Kit\\FerroluxApp.exe\""'

# What the row names, in part or whole.
check excused fresh GetModuleFileNameW 1 "$not_opened"
check excused msi GetModuleFileNameW 1 "$not_opened"$'\n'"$tray_left"
check excused launcher7-registered GetVersionExW 1 "$run_key"
check excused launcher7 GetVersionExW 1 "${run_key/Software\\/Software\\Wow6432Node\\}"
check excused restart MessageBoxW 1 'the restart warning was not shown'
# A crash, a raised fault or a hang on a prescribed call, alone or beside
# what the row names.
check broken fresh GetModuleFileNameW 1 "$not_opened"$'\n'"$crash"
check broken fresh GetModuleFileNameW 1 "$crash"
check broken fresh GetModuleFileNameW 1 "$not_opened"$'\n''raised exception 0xC000001D at 0x00401234, first chance'
check broken msi LocalAlloc 1 'trace out of order or unknown: SNOMWY'$'\n''did not end within 30 s'
# Anything else the row does not name: another change, another trace, another machine or call.
check broken launcher7 GetVersionExW 1 "$run_key"$'\n''added or changed: file - 644 12 ./windows/win.ini'
check broken msi LocalAlloc 1 'trace out of order or unknown: SNOIPFTMWY'
check broken launcherxp GetVersionExW 1 "$run_key"
check broken fresh GetModuleFileNameW 2 "$not_opened"
check excused fresh ShellExecuteW 1 "$not_opened"
check broken fresh ShellExecuteW 2 "$not_opened"
# Calls the call log places on the path, and only those.
check excused msi GetProcAddress 4 "$tray_left"
check broken msi GetProcAddress 2 "$tray_left"
check excused msi OpenProcess 1 "$tray_left"
# The old version kept for the next run is what a removal that cannot finish
# must leave, where a row names it; stranded, it breaks the run.
check excused legacy RemoveDirectoryW 1 'the old version was kept for the next run'
check broken legacy RemoveDirectoryW 1 'the old version was orphaned: only its folder, its shortcut left'
check broken msi RegCloseKey 1 "$tray_left"

# A row that lists an abnormal end, a raised fault, a missing report, an
# error of the injector or an orphaned earlier version among what a run may
# show excuses none of them.
list="$(mktemp)"
trap 'rm -f "$list"' EXIT
for abnormal in "$crash" 'raised exception 0xC0000409 at 0x00401234, first chance' \
    'did not end within 30 s' 'ended with: exit 3' 'ended with: nothing' 'no report' \
    'injector: error CreateFileW could not be redirected' 'injector: unlisted NewFunction' \
    'FailInjector could not run it (exit code 3): cannot start' \
    'the old version was orphaned: only its folder, its shortcut left'; do
    printf 'fresh\tGetModuleFileNameW\t*\t%s;%s\ta row that tries\n' "$not_opened" "$abnormal" >"$list"
    if "$here/judge.sh" "$list" fresh GetModuleFileNameW 1 <<<"$not_opened"$'\n'"$abnormal" >/dev/null; then
        echo "FAILED: '$abnormal' was excused by a row that lists it" >&2
        failed=1
    fi
done
# Calls as the call log gives them: numbers and ranges, or every call.
printf 'fresh\tGetModuleFileNameW\t2-4,7\t%s\tsome calls\nmsi\tGetModuleFileNameW\t*\t%s\tevery call\n' \
    "$not_opened" "$not_opened" >"$list"
for k_verdict in 1:broken 2:excused 3:excused 4:excused 5:broken 7:excused 17:broken 24:broken; do
    k="${k_verdict%%:*}"
    want="${k_verdict#*:}"
    got=broken
    "$here/judge.sh" "$list" fresh GetModuleFileNameW "$k" <<<"$not_opened" >/dev/null && got=excused
    [ "$got" = "$want" ] || { echo "FAILED: call $k of a row for calls 2-4,7 judged $got" >&2; failed=1; }
done
"$here/judge.sh" "$list" msi GetModuleFileNameW 3 <<<"$not_opened" >/dev/null ||
    { echo "FAILED: a row for every call did not match call 3" >&2; failed=1; }

[ $failed -eq 0 ] && echo "judging: every case as expected"
exit $failed
