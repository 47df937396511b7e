#!/usr/bin/env bash
# A changed machine is named whole: every line that differs beyond the
# allowed changes is an observation of the run (none is dropped before the
# judging), and a row of the results names the first ones with "and N more",
# the file it names holding them all.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/changes.sh"
allowed_changes() { echo '^reg HKCU\\Console\|'; }
failed=0
fail() { echo "FAILED: $*" >&2; failed=1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
printf '%s\n' 'file f 644 3 aaa - ./drive_c/kept' 'file f 644 3 bbb - ./drive_c/gone' \
    'reg HKCU\Console|"A"=dword:1' >"$work/before"
{
    printf '%s\n' 'file f 644 3 aaa - ./drive_c/kept' 'reg HKCU\Console|"A"=dword:2'
    for i in 1 2 3 4 5 6; do echo "file f 644 1 c$i - ./drive_c/planted$i"; done
    echo 'reg HKLM\Software\Run|"Tray"="x|y"'
} >"$work/after"

changes="$(differences "$work/before" "$work/after" any)"
want="removed: file f 644 3 bbb - ./drive_c/gone"
for i in 1 2 3 4 5 6; do want+=$'\n'"added or changed: file f 644 1 c$i - ./drive_c/planted$i"; done
want+=$'\n''added or changed: reg HKLM\Software\Run|"Tray"="x|y"'
[ "$changes" = "$want" ] || fail "the differences were not every changed line beyond the allowed ones:"$'\n'"$changes"

cell="$(observations_cell "$work/all.txt" shown/all.txt <<<"$changes")"
[ "$cell" = "$(head -5 <<<"$want" | paste -sd';');and 3 more (all in shown/all.txt)" ] ||
    fail "the row does not name the first five and how many more: $cell"
[ "$(cat "$work/all.txt" 2>/dev/null)" = "$want" ] || fail "the run's own file does not hold every change"

short="$(tail -2 <<<"$want")"
cell="$(observations_cell "$work/short.txt" <<<"$short")"
[ "$cell" = 'added or changed: file f 644 1 c6 - ./drive_c/planted6;added or changed: reg HKLM\Software\Run\|"Tray"="x\|y"' ] ||
    fail "a short list is not named whole, its table separators escaped: $cell"
[ ! -e "$work/short.txt" ] || fail "a row that names everything has a file of its own"

[ $failed -eq 0 ] && echo "every change named"
exit $failed
