#!/usr/bin/env bash
# ./kit's arguments: each bad one is refused at once (before any lock is
# waited for, anything installed or built), exit code 2, with one line that
# names it; help prints every command and ends with 0; good arguments pass the
# check.
# The refusals run against a lock file this test holds: a run that got past
# its checks would wait for it and overrun the time allowed.
# usage: kit_arguments_test.sh <kit root>
set -euo pipefail
ROOT="$1"
fail() {
    echo "FAIL: $*"
    exit 1
}
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
lock="$work/kit-lock"
exec 8>>"$lock"
flock 8
printf 'not a package\n' >"$work/notes.msi"
head -c 8 /dev/zero >"$work/zeros.msi"
printf '\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1' >"$work/package.msi"
touch "$work/file"
mkdir "$work/not a kit"
mkdir -p "$work/kit/data"
touch "$work/kit/Setup.exe" "$work/kit/data/409.msi"

# Generous: a refusal takes a fraction of a second, a build or a wait minutes.
ALLOWED_SECONDS=10

# arguments (tab-separated) | the line (a fixed text it holds)
cases=(
    "foo|unknown command 'foo'"
    "--bogus|unknown command '--bogus'"
    "test	RemoveFolder|'RemoveFolder' is no option; the tests whose names match it run with: ./kit test -R RemoveFolder"
    "test	-r	RemoveFolder|unknown option '-r' (did you mean -R?)"
    "test	--bogus|unknown option '--bogus'"
    "test	-R|-R needs a value"
    "test	-j	0|-j takes a positive number of tests at a time, not '0'"
    "test	-jfour|unknown option '-jfour'"
    "build	now|./kit build takes no arguments, not 'now'"
    "bench	--fast|./kit bench takes no arguments, not '--fast'"
    "fuzz	abc|a positive whole number, not 'abc'"
    "fuzz	0|a positive whole number, not '0'"
    "fuzz	-5|a positive whole number, not '-5'"
    "fuzz	5	6|takes one number of seconds, not '5 6'"
    "demo	frsh|unknown sample machine 'frsh' (fresh, msi or legacy)"
    "demo	fresh	--quick|unknown option '--quick'"
    "demo	--kit|--kit needs a folder"
    "demo	--kit	$work/not a kit|no kit in $work/not a kit"
    "sweep	frsh|unknown machine 'frsh'"
    "release|release refused: no package named"
    "release	--bogus|release refused: unknown option '--bogus'"
    "release	/nonexistent/Ferrolux.msi|release refused: cannot read the package /nonexistent/Ferrolux.msi"
    "release	$work|release refused: cannot read the package $work"
    "release	$work/notes.msi|release refused: $work/notes.msi is not a Windows Installer package"
    "release	$work/zeros.msi|release refused: $work/zeros.msi is not a Windows Installer package"
    "release	$work/package.msi	--out|release refused: --out needs a folder"
    "release	$work/package.msi	--out	$work/file|release refused: --out $work/file: a file, not a folder"
    "release	$work/package.msi	--out	$work/file/new|release refused: --out $work/file/new: it lies below a file"
    "release	$work/package.msi	--programs	$work/none|release refused: --programs $work/none: no folder"
    "release	$work/package.msi	$work/package.msi|release refused: one package only"
    "windows-bundle	--bogus|windows-bundle refused: unknown argument '--bogus'"
    "windows-bundle	--out|windows-bundle refused: --out needs a folder"
    "windows-bundle	--out	$work/file|windows-bundle refused: --out $work/file: a file, not a folder"
)
for c in "${cases[@]}"; do
    IFS='|' read -r argline expected <<<"$c"
    IFS=$'\t' read -ra args <<<"$argline"
    started=$(date +%s%N)
    rc=0
    output="$(KIT_LOCK_FILE="$lock" timeout 60 "$ROOT/kit" "${args[@]}" 2>&1)" || rc=$?
    took=$((($(date +%s%N) - started) / 1000000))
    what="./kit ${args[*]}"
    [ "$rc" -eq 2 ] || fail "$what ended with $rc, not 2, after $took ms: $output"
    [ "$took" -lt $((ALLOWED_SECONDS * 1000)) ] || fail "$what took $took ms to be refused"
    [ "$(wc -l <<<"$output")" -eq 1 ] || fail "$what printed more than one line: $output"
    [[ "$output" == "[kit] "*"$expected"* ]] || fail "$what: the line does not say '$expected': $output"
done

# Help, asked for in every way, on the standard output; no command at all
# prints it as a refusal.
for argline in help -h --help "build	--help" "test	-R	x	-h" "release	--help"; do
    IFS=$'\t' read -ra args <<<"$argline"
    rc=0
    help="$(KIT_LOCK_FILE="$lock" timeout 60 "$ROOT/kit" "${args[@]}" 2>/dev/null)" || rc=$?
    [ "$rc" -eq 0 ] || fail "./kit ${args[*]} ended with $rc"
    for line in "  build " "  test [OPTIONS]" "-R REGEX" "-E REGEX" "-L REGEX" "-j N" "-N " \
        "  demo [--kit FOLDER] [fresh|msi|legacy]" "  release PACKAGE.msi [--out DIR] [--programs FOLDER]" \
        "  fuzz [SECONDS]" "  bench " "  sweep [--slice] [--crash] [MACHINE...]" "  windows-bundle [--out DIR]" "  help " "KIT_VERBOSE=1"; do
        grep -qF -- "$line" <<<"$help" || fail "./kit ${args[*]} leaves out '$line': $help"
    done
done
rc=0
KIT_LOCK_FILE="$lock" timeout 60 "$ROOT/kit" >/dev/null 2>"$work/bare" || rc=$?
[ "$rc" -eq 2 ] && grep -qF "usage: ./kit COMMAND" "$work/bare" || fail "./kit alone ended with $rc: $(cat "$work/bare")"

# Good arguments pass the check (it returns, and the command would go on).
for argline in "test" "test	-R	RemoveFolder	-E	Slow	-j	4	--output-on-failure" "test	-j8	-N	-V	-L	x	-LE	y" \
    "fuzz	5" "demo" "demo	msi	legacy" "demo	--kit	$work/kit	fresh" "sweep	--slice	fresh	msi" "sweep	--crash	legacy" "build" \
    "release	$work/package.msi	--out	$work/new/release	--programs	$ROOT/dist/win64"; do
    IFS=$'\t' read -ra args <<<"$argline"
    rc=0
    output="$(ROOT="$ROOT" bash -c 'source "$ROOT/tools/kit_arguments.sh"; check_arguments "$@"' check "${args[@]}" 2>&1)" || rc=$?
    [ "$rc" -eq 0 ] && [ -z "$output" ] || fail "./kit ${args[*]} was refused ($rc): $output"
done
echo "./kit refuses ${#cases[@]} bad inputs at once, each in one line, and prints its help"
