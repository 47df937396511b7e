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
# Kits of each size: a Setup.exe with a PE header's machine field.
pe_program() { # file machine-bytes
    { printf 'MZ'; head -c 58 /dev/zero; printf '\x40\0\0\0PE\0\0'; printf "$2"; head -c 18 /dev/zero; } >"$1"
}
for size in 32 64; do
    mkdir -p "$work/kit$size/data"
    touch "$work/kit$size/data/409.msi"
done
pe_program "$work/kit32/Setup.exe" '\x4c\x01'
pe_program "$work/kit64/Setup.exe" '\x64\x86'
# Signing settings, with a throwaway certificate.
source "$ROOT/tests/support/throwaway_ca.sh"
throwaway_ca "$work"
certificate code codeSigning
printf 'not-the-password\n' >"$work/wrong-password"
printf 'one\ntwo\n' >"$work/two-line-password"

# Generous: a refusal takes a fraction of a second, a build or a wait minutes.
ALLOWED_SECONDS=10

# arguments (tab-separated; <empty> is an empty one) | the line (a fixed text
# it holds) | environment (blank-separated)
cases=(
    "foo|unknown command 'foo'"
    "--bogus|unknown command '--bogus'"
    "test	RemoveFolder|'RemoveFolder' is no option; the tests whose names match it run with: ./kit test -R RemoveFolder"
    "test	-r	RemoveFolder|unknown option '-r' (did you mean -R?)"
    "test	--bogus|unknown option '--bogus'"
    "test	-R|-R needs a value"
    "test	-j	0|-j takes a number of tests at a time from 1 to 9999, not '0'"
    "test	-jfour|unknown option '-jfour'"
    "build	now|./kit build takes no arguments, not 'now'"
    "bench	--fast|./kit bench takes no arguments, not '--fast'"
    "fuzz	abc|a whole number from 1 to 9999999, not 'abc'"
    "fuzz	0|a whole number from 1 to 9999999, not '0'"
    "fuzz	-5|a whole number from 1 to 9999999, not '-5'"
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
    # Every limit is named; --opt=VALUE is taken or refused with the form that works.
    "test	-j	10000|-j takes a number of tests at a time from 1 to 9999, not '10000'"
    "test	-R=RemoveFolder|'-R=RemoveFolder': ctest takes the value after a blank: -R RemoveFolder"
    "fuzz	99999999|a whole number from 1 to 9999999, not '99999999'"
    "sweep	fresh	--bogus|./kit sweep: unknown option '--bogus' (--slice, --crash)"
    "demo	--kit=$work/not a kit|no kit in $work/not a kit"
    "release	$work/package.msi	--out=$work/file|release refused: --out $work/file: a file, not a folder"
    # What the build would only find out later: a folder that cannot be
    # written, an empty name, programs missing.
    "release	$work/package.msi	--out	<empty>|release refused: --out names no folder (an empty name)"
    "release	$work/package.msi	--out	/proc/kit-release|release refused: --out /proc/kit-release: the folder cannot be made in /proc"
    "release	$work/package.msi	--programs	$work/kit|release refused: --programs $work/kit: it holds no TraceRun.exe"
    # A kit of the other size than the build the demo runs.
    "demo	--kit	$work/kit32	msi|./kit demo: the kit in $work/kit32 is 32-bit, the demo runs the win64 build here; a kit that runs here: ./kit release PACKAGE.msi --programs dist/win64|KIT_WINE32=off"
    "demo	fresh	--kit	$work/kit64|./kit demo: the kit in $work/kit64 is 64-bit, the demo runs the win32 build here|KIT_WINE32=wine32"
    # The signing settings, for the build and the release that sign.
    "build|cannot sign: cannot read the certificate file $work/missing.p12 (KIT_SIGN_PKCS12)|KIT_SIGN_PKCS12=$work/missing.p12 KIT_SIGN_PASSWORD_FILE=$work/password"
    "build|cannot sign: KIT_SIGN_PASSWORD_FILE must name the file|KIT_SIGN_PKCS12=$work/code.p12"
    "build|cannot sign: cannot read the password file $work/none|KIT_SIGN_PKCS12=$work/code.p12 KIT_SIGN_PASSWORD_FILE=$work/none"
    "build|cannot sign: the password file $work/two-line-password holds more than one line|KIT_SIGN_PKCS12=$work/code.p12 KIT_SIGN_PASSWORD_FILE=$work/two-line-password"
    "release	$work/package.msi|cannot sign: cannot open $work/code.p12: wrong password|KIT_SIGN_PKCS12=$work/code.p12 KIT_SIGN_PASSWORD_FILE=$work/wrong-password"
    "windows-bundle	--bogus|windows-bundle refused: unknown argument '--bogus'"
    "windows-bundle	--out|windows-bundle refused: --out needs a folder"
    "windows-bundle	--out	$work/file|windows-bundle refused: --out $work/file: a file, not a folder"
    "windows-bundle	--out=$work/file|windows-bundle refused: --out $work/file: a file, not a folder"
    "windows-bundle	--out=|windows-bundle refused: --out names no folder"
)
# An immutable folder, where the file system has them.
mkdir "$work/immutable"
trap 'chattr -i "$work/immutable" 2>/dev/null || true; rm -rf "$work"' EXIT
if chattr +i "$work/immutable" 2>/dev/null; then
    cases+=("release	$work/package.msi	--out	$work/immutable|release refused: --out $work/immutable: the folder cannot be written")
else
    echo "skipped: an immutable --out folder (no chattr +i here)"
fi
for c in "${cases[@]}"; do
    IFS='|' read -r argline expected environment <<<"$c"
    IFS=$'\t' read -ra args <<<"$argline"
    args=("${args[@]/#<empty>/}")
    read -ra environment <<<"$environment"
    started=$(date +%s%N)
    rc=0
    output="$(env -u KIT_SIGN_PKCS12 -u KIT_SIGN_PASSWORD_FILE -u KIT_WINE32 "${environment[@]}" \
        KIT_LOCK_FILE="$lock" timeout 60 "$ROOT/kit" "${args[@]}" 2>&1)" || rc=$?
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
    "fuzz	5" "fuzz	9999999" "demo" "demo	msi	legacy" "demo	--kit	$work/kit	fresh" "demo	fresh	--kit=$work/kit" \
    "sweep	--slice	fresh	msi" "sweep	--crash	legacy" "sweep	fresh	--slice" "build" \
    "release	$work/package.msi	--out	$work/new/release	--programs	$ROOT/dist/win64" \
    "release	$work/package.msi	--out=$work/new/release	--programs=$ROOT/dist/win32"; do
    IFS=$'\t' read -ra args <<<"$argline"
    rc=0
    output="$(env -u KIT_SIGN_PKCS12 ROOT="$ROOT" bash -c 'source "$ROOT/tools/kit_arguments.sh"; check_arguments "$@"' check "${args[@]}" 2>&1)" || rc=$?
    [ "$rc" -eq 0 ] && [ -z "$output" ] || fail "./kit ${args[*]} was refused ($rc): $output"
    # The folder --out names was made to see that it can be, and removed again.
    [ ! -e "$work/new" ] || fail "./kit ${args[*]} left $work/new behind"
done
# Good signing settings pass.
output="$(KIT_SIGN_PKCS12="$work/code.p12" KIT_SIGN_PASSWORD_FILE="$work/password" ROOT="$ROOT" \
    bash -c 'source "$ROOT/tools/kit_arguments.sh"; check_arguments build' 2>&1)" ||
    fail "good signing settings were refused: $output"
echo "./kit refuses ${#cases[@]} bad inputs at once, each in one line, and prints its help"
