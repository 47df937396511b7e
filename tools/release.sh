#!/usr/bin/env bash
# Makes the kit that ships from built programs and the product's package:
#   DIR/Ferrolux Kit/Setup.exe, DIR/Ferrolux Kit/data/409.msi,
#   DIR/Ferrolux Kit/support/TraceRun.exe (for administrators: TraceRun /wait
#   runs Setup for deployment engines and exits with the installation's code),
#   DIR/Ferrolux Kit.zip (the folder zipped) and DIR/SHA256SUMS (all four files).
# usage: tools/release.sh [--check-arguments] PACKAGE.msi [--out DIR] [--programs FOLDER]
#   --check-arguments  only checks the arguments (./kit does before it builds)
#   DIR       where the release goes (default dist/release)
#   FOLDER    where Setup.exe and TraceRun.exe are taken from (default dist/win32, the shipped build;
#             dist/win64 makes a kit for trying under a 64-bit-only Wine)
# It builds nothing: `./kit release` builds first. With KIT_SIGN_PKCS12 set (see
# tools/sign_programs.sh) the programs and the package are signed in the release
# unless they carry a signature already, which is kept; their sources stay as
# they are. The package must be a Windows Installer database with a product
# code and a version, else nothing is written. Everything is made in a
# temporary folder inside DIR and moved into place only when complete.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
KIT_NAME="Ferrolux Kit"
SUMS=SHA256SUMS
# Setup removes versions up to this one itself: the package must be newer.
LAST_REMOVED_VERSION=2.0.4

log() { printf '[kit] %s\n' "$*" >&2; }
warn() { log "warning: $*"; }
fail() {
    log "release failed: $*"
    exit 1
}
# A bad argument is refused with 2 before anything is read or written.
refuse() {
    log "release refused: $*"
    exit 2
}
usage() { # what is wrong
    refuse "$* (usage: ./kit release PACKAGE.msi [--out DIR] [--programs FOLDER])"
}

check_only=""
[ "${1:-}" != --check-arguments ] || { check_only=1; shift; }
package=""
out="$ROOT/dist/release"
programs="$ROOT/dist/win32"
while [ $# -gt 0 ]; do
    case "$1" in
    --out) [ $# -ge 2 ] || usage "--out needs a folder"; out="$2"; shift 2 ;;
    --programs) [ $# -ge 2 ] || usage "--programs needs a folder"; programs="$2"; shift 2 ;;
    --out=*) out="${1#--out=}"; shift ;;
    --programs=*) programs="${1#--programs=}"; shift ;;
    -*) usage "unknown option '$1'" ;;
    *) [ -z "$package" ] || usage "one package only, not '$package' and '$1'"; package="$1"; shift ;;
    esac
done
[ -n "$package" ] || usage "no package named"

# What can be told without the build or msitools: a readable file that begins
# as every Windows Installer database does (a compound file), and folders that
# are folders or can be made.
[ -f "$package" ] && [ -r "$package" ] || refuse "cannot read the package $package"
[ "$(head -c 8 "$package" | od -An -tx1 | tr -d ' \n')" = d0cf11e0a1b11ae1 ] ||
    refuse "$package is not a Windows Installer package"
[ -n "$out" ] || refuse "--out names no folder (an empty name)"
[ -n "$programs" ] || refuse "--programs names no folder (an empty name)"
# DIR can be written: what is missing of it is made and removed again, and a
# folder that exists takes a folder of ours for a moment.
writable_folder() { # path
    local at="$1" made=""
    while [ ! -e "$at" ] && [ ! -L "$at" ]; do
        made="$at"
        at="$(dirname "$at")"
    done
    [ -d "$at" ] || refuse "--out $1: $([ "$at" = "$1" ] && echo "a file, not a folder" || echo "it lies below a file")"
    if [ -n "$made" ]; then
        mkdir -p "$1" 2>/dev/null || refuse "--out $1: the folder cannot be made in $at"
        local folder="$1"
        while rmdir "$folder" 2>/dev/null && [ "$folder" != "$made" ]; do folder="$(dirname "$folder")"; done
    else
        local probe
        probe="$(mktemp -d "$1/.release-check.XXXXXX" 2>/dev/null)" || refuse "--out $1: the folder cannot be written"
        rmdir "$probe"
    fi
}
writable_folder "$out"
# The shipped builds are made by the build that ./kit release runs first.
case "$(realpath -m "$programs")" in
"$ROOT/dist/win32" | "$ROOT/dist/win64") ;;
*)
    [ -d "$programs" ] || refuse "--programs $programs: no folder"
    for program in Setup.exe TraceRun.exe; do
        [ -f "$programs/$program" ] || refuse "--programs $programs: it holds no $program"
    done
    ;;
esac
[ -z "$check_only" ] || exit 0

# --- the package ----------------------------------------------------------------
for program in Setup.exe TraceRun.exe; do
    [ -f "$programs/$program" ] || fail "no $program in $programs (build first: ./kit build)"
done

# Text read from the package is shown, never run; control characters are dropped.
printable() { tr -d '[:cntrl:]'; }

properties="$(msiinfo export "$package" Property 2>/dev/null)" ||
    fail "$package is not a Windows Installer package (it has no Property table msiinfo can read)"
property() { # name
    awk -F'\t' -v name="$1" 'NR > 3 && $1 == name { print $2; exit }' <<<"$properties" | printable
}
product_code="$(property ProductCode)"
version="$(property ProductVersion)"
product_name="$(property ProductName)"
[ -n "$product_code" ] || fail "$package has no ProductCode"
[ -n "$version" ] || fail "$package has no ProductVersion"
[[ "$product_code" =~ ^\{[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\}$ ]] ||
    fail "the ProductCode of $package, '$product_code', is not an upper-case GUID in braces"
[[ "$version" =~ ^[0-9]{1,5}(\.[0-9]{1,5}){0,3}$ ]] ||
    fail "the ProductVersion of $package, '$version', is not a version (major.minor.build)"

# The summary's template is "platform;language,language...".
template="$(msiinfo suminfo "$package" 2>/dev/null | sed -n 's/^Template: //p' | printable)"
platform="${template%%;*}"
languages="${template#*;}"
[ "$template" != "$languages" ] || languages=""
[ "$platform" != Intel ] || platform=x86

# Windows Installer compares the first three fields of a version, as numbers.
is_above() { # version reference
    local -a a b
    IFS=. read -ra a <<<"$1"
    IFS=. read -ra b <<<"$2"
    local i
    for i in 0 1 2; do
        [ "$((10#${a[i]:-0}))" -eq "$((10#${b[i]:-0}))" ] || { [ "$((10#${a[i]:-0}))" -gt "$((10#${b[i]:-0}))" ]; return; }
    done
    return 1
}

[ "$platform" = x86 ] || warn "the package's platform is ${platform:-not given}, not x86"
[[ ",$languages," == *,1033,* ]] ||
    warn "the package's languages (${languages:-none given}) do not include 1033, the 409 of data\\409.msi"
is_above "$version" "$LAST_REMOVED_VERSION" || warn "the package's version $version is not above $LAST_REMOVED_VERSION"
file_format() { x86_64-w64-mingw32-objdump -f "$1" 2>/dev/null | sed -n 's/.*file format //p'; }
setup_format="$(file_format "$programs/Setup.exe")"
[ "$setup_format" = pei-i386 ] || warn "$programs/Setup.exe is not a 32-bit Windows program (${setup_format:-unknown format})"
# What Windows and the files' properties read of the programs: the manifest
# (execution level, the Windows versions Vista to 11) and the version
# information of this kit's version.
kit_version="$(sed -n 's/^project(FerroluxKit VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")"
for checked in "Setup.exe requireAdministrator Ferrolux Setup" "TraceRun.exe asInvoker Ferrolux TraceRun"; do
    read -r program level description <<<"$checked"
    problems="$(/usr/bin/python3 "$ROOT/tools/check_resources.py" "$programs/$program" "$level" "$description" "$kit_version")" ||
        fail "$(head -n 1 <<<"$problems")"
done

# --- the Launcher inside the package ---------------------------------------------
# The package runs its own Launcher.exe: it must be the shipped 32-bit build
# of these programs, and signed when the release is. A signed release refuses
# one that is not; an unsigned one warns.
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
launcher_problem() {
    if [ -n "${KIT_SIGN_PKCS12:-}" ]; then fail "$* (a signed release ships only the signed 32-bit Launcher.exe of $SHIPPED)"; fi
    warn "$*"
}
# A program as built, for comparison: without its signature, link time and checksum.
as_built() { # program copy
    osslsigncode remove-signature -in "$1" -out "$2" >/dev/null 2>&1 || cp "$1" "$2"
    local header
    header=$((0x$(od -An -tx4 -j 60 -N 4 "$2" | tr -d ' ')))
    printf '\0\0\0\0' | dd of="$2" bs=1 seek=$((header + 8)) conv=notrunc status=none
    printf '\0\0\0\0' | dd of="$2" bs=1 seek=$((header + 88)) conv=notrunc status=none
}
SHIPPED="${programs#"$ROOT/"}"
msiextract -C "$scratch/package" "$package" >/dev/null 2>&1 || true
launcher="$(find "$scratch/package" -type f -iname Launcher.exe -print -quit 2>/dev/null)"
if [ -z "$launcher" ]; then
    launcher_problem "the package holds no Launcher.exe"
elif [ "$(file_format "$launcher")" != pei-i386 ]; then
    launcher_problem "the package's Launcher.exe is not a 32-bit Windows program ($(file_format "$launcher" || true))"
else
    if [ -f "$programs/Launcher.exe" ]; then
        as_built "$launcher" "$scratch/theirs.exe"
        as_built "$programs/Launcher.exe" "$scratch/ours.exe"
        cmp -s "$scratch/theirs.exe" "$scratch/ours.exe" ||
            launcher_problem "the package's Launcher.exe is not $SHIPPED/Launcher.exe of this build"
    fi
    [ -z "${KIT_SIGN_PKCS12:-}" ] || osslsigncode extract-signature -in "$launcher" -out "$scratch/signature" >/dev/null 2>&1 ||
        launcher_problem "the package's Launcher.exe is unsigned"
fi
rm -rf "$scratch"
trap - EXIT

# --- the release, made aside ----------------------------------------------------
mkdir -p "$out" 2>/dev/null || fail "cannot make the folder $out"
stage="$(mktemp -d "$out/.release.XXXXXX")"
trap 'rm -rf "$stage"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
kit="$stage/$KIT_NAME"
# TraceRun lies apart from Setup: a user who opens the kit sees one program to run.
mkdir -p "$kit/data" "$kit/support"
cp "$programs/Setup.exe" "$kit/Setup.exe"
cp "$programs/TraceRun.exe" "$kit/support/TraceRun.exe"
cp "$package" "$kit/data/409.msi"
files=("$KIT_NAME/Setup.exe" "$KIT_NAME/data/409.msi" "$KIT_NAME/support/TraceRun.exe")
for file in "${files[@]}"; do chmod 644 "$stage/$file"; done

# osslsigncode writes the signature it finds to a file that must not exist yet.
carries_signature() {
    rm -f "$stage/signature"
    osslsigncode extract-signature -in "$1" -out "$stage/signature" >/dev/null 2>&1
}
unsigned=()
if [ -n "${KIT_SIGN_PKCS12:-}" ]; then
    for file in "${files[@]}"; do
        if carries_signature "$stage/$file"; then
            log "kept the signature $file carries"
        else
            unsigned+=("$stage/$file")
        fi
    done
    [ "${#unsigned[@]}" -eq 0 ] || "$ROOT/tools/sign_programs.sh" --quiet "${unsigned[@]}"
else
    log "unsigned release: KIT_SIGN_PKCS12 names no code-signing certificate"
fi

# The header checksum of each program is its own, as linked and as signed.
for file in "$KIT_NAME/Setup.exe" "$KIT_NAME/support/TraceRun.exe"; do
    /usr/bin/python3 -c 'import sys, pefile
pe = pefile.PE(sys.argv[1], fast_load=True)
sys.exit(pe.OPTIONAL_HEADER.CheckSum != pe.generate_checksum())' "$stage/$file" ||
        fail "the checksum in the header of $file is not the file's"
done

(cd "$stage" && zip -q -r -X "$KIT_NAME.zip" "$KIT_NAME")
(cd "$stage" && sha256sum "${files[@]}" "$KIT_NAME.zip" >"$SUMS")
table="$(
    printf '  %-36s %10s  %-64s  %s\n' file bytes SHA-256 signature
    while read -r sum name; do
        signed=-
        case "$name" in
        *.zip) ;;
        *) if carries_signature "$stage/$name"; then signed=signed; else signed=unsigned; fi ;;
        esac
        printf '  %-36s %10s  %-64s  %s\n' "$name" "$(stat -c %s "$stage/$name")" "$sum" "$signed"
    done <"$stage/$SUMS"
)"
rm -f "$stage/signature"

# --- into place -------------------------------------------------------------------
# Renames within one folder; no signal may stop them halfway.
trap '' INT TERM
mkdir "$stage/previous"
for entry in "$KIT_NAME" "$KIT_NAME.zip" "$SUMS"; do
    [ ! -e "$out/$entry" ] || mv "$out/$entry" "$stage/previous/"
done
for entry in "$KIT_NAME" "$KIT_NAME.zip" "$SUMS"; do
    mv "$stage/$entry" "$out/"
done
rm -rf "$stage"
trap - INT TERM EXIT

if [ "${#unsigned[@]}" -gt 0 ]; then
    signed_here=()
    for file in "${unsigned[@]}"; do signed_here+=("$out/${file#"$stage/"}"); done
    log "signed (SHA-256): $(printf '%s, ' "${signed_here[@]}" | sed 's/, $//')"
fi
echo "release in $out:"
printf '%s\n' "$table"
echo "package: ${product_name:-(no name)} $version, product code $product_code, platform ${platform:-not given}, languages ${languages:-none given}"
