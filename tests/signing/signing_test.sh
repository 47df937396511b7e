#!/usr/bin/env bash
# Release signing, with a certificate authority and certificates made here and
# thrown away afterwards:
# - every configuration that cannot sign fails, names the cause, and leaves
#   the programs exactly as they were, with no temporary file beside them,
#   down to a program that cannot be replaced;
# - the password file holds one line, ended as on Linux, as on Windows or not
#   at all; a second line or an empty password is refused before signing;
# - `./kit build` signs the three shipped programs so that they verify against
#   the authority and read as PE readers read them, checksums included
#   (tests/harness/check_programs.sh), fails on a wrong password with
#   dist/win32 untouched, and without a certificate says in one line that it
#   is unsigned;
# - signed programs still run under Wine as before;
# - the password shows in no output.
# usage: signing_test.sh <kit root> <64-bit build folder> <wine>
set -euo pipefail
ROOT="$1"
BUILD64="$2"
WINE="$3"
SIGN="$ROOT/tools/sign_programs.sh"
DIST32="$ROOT/dist/win32"
DIST64="$ROOT/dist/win64"
PROGRAMS=(Setup.exe Launcher.exe TraceRun.exe)

# Under the build folder: the signed programs run from here under Wine.
work="$(mktemp -d "$BUILD64/signing.XXXXXX")"
dist_may_be_signed=false
cleanup() {
    chattr -i "$work/programs/TraceRun.exe" 2>/dev/null || true
    chmod -R u+w "$work" 2>/dev/null || true
    # Leaves dist/win32 unsigned, as a build without a certificate makes it.
    if $dist_may_be_signed; then env -u KIT_SIGN_PKCS12 "$ROOT/kit" build >/dev/null 2>&1 || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}

# --- the throwaway authority and certificates ---------------------------------
source "$ROOT/tests/support/throwaway_ca.sh"
throwaway_ca "$work"
password="$(head -n1 "$work/password")"
printf 'not-the-password\n' >"$work/wrong-password"
printf '%s\r\n' "$password" >"$work/crlf-password"
printf '%s' "$password" >"$work/bare-password"
printf '%s\nsecond line\n' "$password" >"$work/two-line-password"
: >"$work/empty-password"
printf '\r\n' >"$work/blank-password"
printf 'not a certificate\n' >"$work/garbage.p12"
certificate code codeSigning
certificate server serverAuth

verify() { osslsigncode verify -CAfile "$work/ca.pem" -in "$1" 2>&1; }
carries_signature() {
    local out
    out="$(verify "$1")" || true
    ! grep -q 'No signature found' <<<"$out"
}
expect_no_password() { # output what
    if grep -qF "$password" <<<"$1"; then fail "$2 shows the password"; fi
}
expect_unchanged() { # folder originals what
    for name in "${PROGRAMS[@]}"; do
        cmp -s "$2/$name" "$1/$name" || fail "$3 changed $name"
    done
    local entry
    for entry in "$1"/* "$1"/.[!.]*; do
        [ -e "$entry" ] || continue
        case "${entry##*/}" in
        Setup.exe | Launcher.exe | TraceRun.exe) ;;
        *) fail "$3 left ${entry##*/} beside the programs" ;;
        esac
    done
}

# --- configurations that cannot sign ------------------------------------------
mkdir "$work/originals" "$work/programs"
for name in "${PROGRAMS[@]}"; do cp "$DIST32/$name" "$work/originals/"; done
# certificate | password file | timestamp server | the error names
cases=(
    "missing.p12|password||cannot read the certificate file"
    "garbage.p12|password||wrong password, or not a PKCS#12 file"
    "code.p12|wrong-password||wrong password"
    "code.p12|missing-password||cannot read the password file"
    "server.p12|password||not for code signing"
    "code.p12|two-line-password||holds more than one line"
    "code.p12|empty-password||is empty"
    "code.p12|blank-password||is empty"
    "code.p12|password|http://127.0.0.1:9/tsa|http://127.0.0.1:9/tsa"
)
for c in "${cases[@]}"; do
    IFS='|' read -r p12 password_file url cause <<<"$c"
    cp -p "$work/originals/"* "$work/programs/"
    rc=0
    output="$(KIT_SIGN_PKCS12="$work/$p12" KIT_SIGN_PASSWORD_FILE="$work/$password_file" KIT_SIGN_TIMESTAMP_URL="$url" \
        "$SIGN" "${PROGRAMS[@]/#/$work/programs/}" 2>&1)" || rc=$?
    [ "$rc" -ne 0 ] || fail "$c: signing succeeded"
    grep -qF "$cause" <<<"$output" || fail "$c: the error does not say '$cause': $output"
    grep -qx '\[kit\] signing failed, nothing changed' <<<"$output" || fail "$c: no 'nothing changed' line: $output"
    expect_no_password "$output" "$c"
    expect_unchanged "$work/programs" "$work/originals" "$c"
done
# All or none: the last program cannot be signed, so the first two stay unsigned.
cp -p "$work/originals/"* "$work/programs/"
printf 'not a program\n' >"$work/programs/TraceRun.exe"
cp "$work/programs/TraceRun.exe" "$work/originals/"
if KIT_SIGN_PKCS12="$work/code.p12" KIT_SIGN_PASSWORD_FILE="$work/password" \
    "$SIGN" "${PROGRAMS[@]/#/$work/programs/}" >/dev/null 2>&1; then
    fail "a program that cannot be signed did not fail the signing"
fi
expect_unchanged "$work/programs" "$work/originals" "a program that cannot be signed"
cp "$DIST32/TraceRun.exe" "$work/originals/"

# All or none when the last program cannot be replaced: an immutable file
# (where the file system allows it; else, for a user other than root, a folder
# that cannot be written).
cp -p "$work/originals/"* "$work/programs/"
if chattr +i "$work/programs/TraceRun.exe" 2>/dev/null; then
    blocked="an immutable TraceRun.exe"
elif [ "$(id -u)" -ne 0 ]; then
    chmod a-w "$work/programs"
    blocked="a folder that cannot be written"
else
    blocked=""
    echo "skipped: a program that cannot be replaced (no chattr +i here, and root writes any folder)"
fi
if [ -n "$blocked" ]; then
    rc=0
    output="$(KIT_SIGN_PKCS12="$work/code.p12" KIT_SIGN_PASSWORD_FILE="$work/password" \
        "$SIGN" "${PROGRAMS[@]/#/$work/programs/}" 2>&1)" || rc=$?
    chattr -i "$work/programs/TraceRun.exe" 2>/dev/null || true
    chmod u+w "$work/programs"
    [ "$rc" -ne 0 ] || fail "$blocked: signing succeeded"
    grep -qx '\[kit\] signing failed, nothing changed' <<<"$output" || fail "$blocked: no 'nothing changed' line: $output"
    expect_unchanged "$work/programs" "$work/originals" "$blocked"
fi

# A password file written on Windows, or without a line end, signs.
for password_file in crlf-password bare-password; do
    cp -p "$work/originals/"* "$work/programs/"
    output="$(KIT_SIGN_PKCS12="$work/code.p12" KIT_SIGN_PASSWORD_FILE="$work/$password_file" \
        "$SIGN" "${PROGRAMS[@]/#/$work/programs/}" 2>&1)" || fail "$password_file: signing failed: $output"
    for name in "${PROGRAMS[@]}"; do
        verify "$work/programs/$name" >/dev/null || fail "$password_file: $name does not verify"
    done
done

# --- ./kit build ---------------------------------------------------------------
kit_build() { # environment... -> output in $output, exit code in $rc
    rc=0
    output="$(env -u KIT_SIGN_PKCS12 -u KIT_SIGN_PASSWORD_FILE -u KIT_SIGN_TIMESTAMP_URL "$@" "$ROOT/kit" build 2>&1)" || rc=$?
    expect_no_password "$output" "./kit build $*"
}
dist_may_be_signed=true
kit_build KIT_SIGN_PKCS12="$work/code.p12" KIT_SIGN_PASSWORD_FILE="$work/wrong-password"
[ "$rc" -ne 0 ] || fail "a build with a wrong password succeeded"
expect_unchanged "$DIST32" "$work/originals" "a build with a wrong password"

kit_build KIT_SIGN_PKCS12="$work/code.p12" KIT_SIGN_PASSWORD_FILE="$work/password"
[ "$rc" -eq 0 ] || fail "the signed build failed: $output"
for name in "${PROGRAMS[@]}"; do
    verified="$(verify "$DIST32/$name")" || fail "$name does not verify against the authority: $verified"
    grep -q 'Message digest algorithm *: SHA256' <<<"$verified" || fail "$name is not signed with SHA-256"
done
read_as_others_do="$(bash "$ROOT/tests/harness/check_programs.sh" --read "${PROGRAMS[@]/#/$DIST32/}")" ||
    fail "the signed programs: $read_as_others_do"

# An unsigned build after a signed one links the programs anew.
kit_build
[ "$rc" -eq 0 ] || fail "the unsigned build failed: $output"
[ "$(grep -c '^\[kit\] unsigned build' <<<"$output")" -eq 1 ] || fail "the unsigned build does not say so in one line: $output"
for name in "${PROGRAMS[@]}"; do
    if carries_signature "$DIST32/$name"; then fail "$name is still signed after an unsigned build"; fi
done
dist_may_be_signed=false

# --- signed programs run as before --------------------------------------------
# The 64-bit build is the one that runs here; signed the same way.
mkdir "$work/signed" "$work/kit"
for name in "${PROGRAMS[@]}"; do cp "$DIST64/$name" "$work/signed/"; done
KIT_SIGN_PKCS12="$work/code.p12" KIT_SIGN_PASSWORD_FILE="$work/password" "$SIGN" "${PROGRAMS[@]/#/$work/signed/}" 2>/dev/null
# A file of the build or programs' folder by its drive (no drive reaches /).
source "$ROOT/tests/support/kit_drives.sh"
winpath() { kit_winpath "$ROOT" "$1"; }
run() { # expected-first-line program... -> "exit code, lines"
    local out code=0
    out="$("$WINE" "$@" 2>/dev/null | tr -d '\r')" || code=$?
    printf 'exit %s\n%s\n' "$code" "$out"
}
expect_same_run() { # what expected-start unsigned-output signed-output
    grep -q "$2" <<<"$3" || fail "$1 did not run as expected unsigned: $3"
    [ "$3" == "$4" ] || fail "$1 runs differently when signed: $3 // $4"
}
traceRun="$(winpath "$DIST64/TraceRun.exe")"
chatter="$(winpath "$BUILD64/testbin/Chatter.exe")"
expect_same_run TraceRun 'first line' "$(run "$traceRun" "$chatter" 7)" \
    "$(run "$(winpath "$work/signed/TraceRun.exe")" "$chatter" 7)"
expect_same_run Launcher 'nCmdShow' "$(run "$traceRun" "$(winpath "$DIST64/Launcher.exe")")" \
    "$(run "$traceRun" "$(winpath "$work/signed/Launcher.exe")")"
# Setup names its own folder: both run from the same place.
cp "$DIST64/Setup.exe" "$work/kit/"
unsigned_setup="$(run "$traceRun" "$(winpath "$work/kit/Setup.exe")")"
cp "$work/signed/Setup.exe" "$work/kit/"
expect_same_run Setup 'Start MSIStarter' "$unsigned_setup" "$(run "$traceRun" "$(winpath "$work/kit/Setup.exe")")"
echo "signing works"
