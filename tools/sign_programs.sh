#!/usr/bin/env bash
# Signs Windows programs in place with a code-signing certificate:
#   KIT_SIGN_PKCS12         the certificate and its key, a PKCS#12 file
#   KIT_SIGN_PASSWORD_FILE  a file that holds that file's password on its one
#                           line (a line end, LF or CRLF, is not part of it)
#   KIT_SIGN_TIMESTAMP_URL  optional: an RFC 3161 timestamp server
# usage: tools/sign_programs.sh [--quiet] program.exe...
#        tools/sign_programs.sh --check   only checks the settings (./kit does
#                                         before it builds): a bad one is named
#                                         in one line, exit code 2
# --quiet leaves out the closing line that names the programs signed (a
# release names them where they end up).
# Every program is signed into a temporary folder beside it first; then the
# programs are set aside and the signed ones moved into place. Any failure
# puts every program back as it was. The password is read once, here; the
# tools get it from a private file that is removed afterwards, never on a
# command line.
set -euo pipefail

mode=""
case "${1:-}" in --check | --quiet) mode="${1#--}"; shift ;; esac
programs=("$@")
folders=()    # a temporary folder beside each program
set_aside=()  # programs moved into their folder, by index
private=""    # the folder of the password as the tools read it

fail() {
    printf '[kit] cannot sign: %s\n' "$*" >&2
    [ "$mode" != check ] || exit 2
    exit 1
}

# On any failure every program set aside is put back; the temporary folders
# go, unless a program that could not be put back is still in one.
cleanup() {
    local status=$? i kept=false
    for i in "${!set_aside[@]}"; do
        if ! mv -f -- "${set_aside[i]}" "${programs[i]}"; then
            printf '[kit] could not put %s back: the unsigned program is %s\n' "${programs[i]}" "${set_aside[i]}" >&2
            kept=true
        fi
    done
    $kept || [ "${#folders[@]}" -eq 0 ] || rm -rf -- "${folders[@]}"
    [ -z "$private" ] || rm -rf -- "$private"
    if [ "$status" -ne 0 ] && ! $kept && [ "$mode" != check ]; then
        printf '[kit] signing failed, nothing changed\n' >&2
    fi
}
trap cleanup EXIT

pkcs12="${KIT_SIGN_PKCS12:?}"
password_file="${KIT_SIGN_PASSWORD_FILE:-}"
[ -f "$pkcs12" ] && [ -r "$pkcs12" ] || fail "cannot read the certificate file $pkcs12 (KIT_SIGN_PKCS12)"
[ -n "$password_file" ] || fail "KIT_SIGN_PASSWORD_FILE must name the file that holds the certificate's password"
[ -f "$password_file" ] && [ -r "$password_file" ] ||
    fail "cannot read the password file $password_file (KIT_SIGN_PASSWORD_FILE)"

# The password: the file's one line without its line end (LF, CRLF or CR).
password="$(cat -- "$password_file" && printf .)" || fail "cannot read the password file $password_file"
password="${password%.}"
password="${password%$'\n'}"
password="${password%$'\r'}"
case "$password" in
*$'\n'* | *$'\r'*) fail "the password file $password_file holds more than one line; put the password alone on one line" ;;
'') fail "the password file $password_file is empty; put the certificate's password in it" ;;
esac
umask 077
private="$(mktemp -d)"
printf '%s' "$password" >"$private/password"
unset password

# osslsigncode signs with any certificate; Windows then refuses the signature.
# -legacy also reads files protected the older way (RC2), as many exports are.
# Before the kit's tools are installed, what openssl reads is checked when signing.
[ "$mode" != check ] || command -v openssl >/dev/null || exit 0
certificate="$(openssl pkcs12 -legacy -in "$pkcs12" -passin "file:$private/password" -nokeys -clcerts 2>/dev/null)" ||
    fail "cannot open $pkcs12: wrong password, or not a PKCS#12 file"
usage="$(openssl x509 -noout -ext extendedKeyUsage <<<"$certificate" 2>/dev/null)" || usage=""
grep -q 'Code Signing' <<<"$usage" || fail "the certificate in $pkcs12 is not for code signing (no Code Signing extended key usage)"
[ "$mode" != check ] || exit 0

timestamp=()
[ -z "${KIT_SIGN_TIMESTAMP_URL:-}" ] || timestamp=(-ts "$KIT_SIGN_TIMESTAMP_URL")

for program in "${programs[@]}"; do
    # Beside the program, so that every move below is a rename.
    folder="$(mktemp -d "$(dirname -- "$program")/.signing.XXXXXX")" || fail "cannot make a folder beside $program"
    folders+=("$folder")
    output="$(osslsigncode sign -pkcs12 "$pkcs12" -readpass "$private/password" -h sha256 "${timestamp[@]}" \
        -in "$program" -out "$folder/signed" 2>&1)" || {
        printf '%s\n' "$output" >&2
        fail "$program"
    }
    chmod --reference="$program" "$folder/signed"
done
for i in "${!programs[@]}"; do
    mv -- "${programs[i]}" "${folders[i]}/unsigned" || fail "cannot move ${programs[i]} aside"
    set_aside[i]="${folders[i]}/unsigned"
done
for i in "${!programs[@]}"; do
    mv -- "${folders[i]}/signed" "${programs[i]}" || fail "cannot move the signed ${programs[i]} into place"
done
set_aside=()
[ "$mode" = quiet ] || printf '[kit] signed (SHA-256): %s\n' "${programs[*]}" >&2
