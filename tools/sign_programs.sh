#!/usr/bin/env bash
# Signs Windows programs in place with a code-signing certificate:
#   KIT_SIGN_PKCS12         the certificate and its key, a PKCS#12 file
#   KIT_SIGN_PASSWORD_FILE  a file whose first line is that file's password
#   KIT_SIGN_TIMESTAMP_URL  optional: an RFC 3161 timestamp server
# usage: tools/sign_programs.sh program.exe...
# Every program is signed into a temporary folder beside it first; the programs
# are replaced only when all of them were signed, so a failure leaves them as
# they were. The password is only ever read from its file by the tools.
set -euo pipefail

fail() {
    printf '[kit] signing failed: %s\n' "$*" >&2
    exit 1
}

pkcs12="${KIT_SIGN_PKCS12:?}"
password_file="${KIT_SIGN_PASSWORD_FILE:-}"
[ -f "$pkcs12" ] && [ -r "$pkcs12" ] || fail "cannot read the certificate file $pkcs12 (KIT_SIGN_PKCS12)"
[ -n "$password_file" ] || fail "KIT_SIGN_PASSWORD_FILE must name the file that holds the certificate's password"
[ -f "$password_file" ] && [ -r "$password_file" ] ||
    fail "cannot read the password file $password_file (KIT_SIGN_PASSWORD_FILE)"

# osslsigncode signs with any certificate; Windows then refuses the signature.
# -legacy also reads files protected the older way (RC2), as many exports are.
certificate="$(openssl pkcs12 -legacy -in "$pkcs12" -passin "file:$password_file" -nokeys -clcerts 2>/dev/null)" ||
    fail "cannot open $pkcs12: wrong password, or not a PKCS#12 file"
usage="$(openssl x509 -noout -ext extendedKeyUsage <<<"$certificate" 2>/dev/null)" || usage=""
grep -q 'Code Signing' <<<"$usage" || fail "the certificate in $pkcs12 is not for code signing (no Code Signing extended key usage)"

timestamp=()
[ -z "${KIT_SIGN_TIMESTAMP_URL:-}" ] || timestamp=(-ts "$KIT_SIGN_TIMESTAMP_URL")

programs=("$@")
temporaries=()
folders=()
trap 'rm -rf "${folders[@]}"' EXIT
for program in "${programs[@]}"; do
    # Beside the program, so that the final move is a rename.
    folder="$(mktemp -d "$(dirname "$program")/.signing.XXXXXX")"
    folders+=("$folder")
    signed="$folder/$(basename "$program")"
    temporaries+=("$signed")
    output="$(osslsigncode sign -pkcs12 "$pkcs12" -readpass "$password_file" -h sha256 "${timestamp[@]}" \
        -in "$program" -out "$signed" 2>&1)" || {
        printf '%s\n' "$output" >&2
        fail "$program"
    }
    chmod --reference="$program" "$signed"
done
for i in "${!programs[@]}"; do
    mv -f "${temporaries[i]}" "${programs[i]}"
done
printf '[kit] signed (SHA-256): %s\n' "${programs[*]}" >&2
