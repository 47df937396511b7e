#!/usr/bin/env bash
# The release script on the kit's real 2.1.0 package and on made-up ones, into
# a folder whose path holds spaces and '&':
# - the folder (Setup.exe, data\409.msi, support\TraceRun.exe), the zip and
#   SHA256SUMS are laid out, the sums check and the zip holds the folder; the
#   table names each file and the package;
# - signed: both programs and the package verify against a throwaway authority,
#   the programs read as PE readers read them (tests/harness/check_programs.sh),
#   a package signed already keeps its signature; the release names the files
#   it signed where they lie in DIR;
# - the package's Launcher.exe: one that is not this build's 32-bit one, or is
#   unsigned, is refused by a signed release and warned about by an unsigned one;
# - a package of another platform, language or an old version is warned about
#   by name, and the release is still made;
# - a file that is no package, a program whose header checksum is not the
#   file's, or one without its manifest, stops it with a message and writes
#   nothing;
# - a release stopped before its move leaves the earlier one as it was;
# - dist/win32 and the package given never change.
# It runs the script directly: it builds nothing.
# usage: release_test.sh <kit root> <folder of the built packages> <their platform>
set -euo pipefail
export LC_ALL=C
ROOT="$1"
PACKAGES="$2"
PLATFORM="$3"
RELEASE="$ROOT/tools/release.sh"
REAL="$PACKAGES/Ferrolux-2.1.0.msi"
KIT="Ferrolux Kit"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}
out="$work/out & about/releases"
dist_before="$(sha256sum "$ROOT"/dist/win32/*)"
real_before="$(sha256sum <"$REAL")"

release() { # arguments... -> $output (both streams), $rc
    rc=0
    output="$(env -u KIT_SIGN_PKCS12 -u KIT_SIGN_PASSWORD_FILE -u KIT_SIGN_TIMESTAMP_URL "${signing[@]}" \
        "$RELEASE" "$@" 2>&1)" || rc=$?
}
signing=()
warnings() { grep '^\[kit\] warning:' <<<"$output" || true; }
expect_release_of() { # package what
    cmp -s "$1" "$out/$KIT/data/409.msi" || fail "$2: data/409.msi is not the package"
    cmp -s "$ROOT/dist/win32/Setup.exe" "$out/$KIT/Setup.exe" || fail "$2: Setup.exe is not dist/win32's"
    cmp -s "$ROOT/dist/win32/TraceRun.exe" "$out/$KIT/support/TraceRun.exe" ||
        fail "$2: support/TraceRun.exe is not dist/win32's"
    local sums
    sums="$(cd "$out" && sha256sum -c SHA256SUMS 2>&1)" || fail "$2: the sums do not check: $sums"
    [ "$(grep -c ': OK$' <<<"$sums")" -eq 4 ] || fail "$2: SHA256SUMS does not cover the four files: $sums"
    # Only what the release is: no temporary folder left beside it.
    [ "$(cd "$out" && ls -A | sort | tr '\n' '|')" = "$KIT|$KIT.zip|SHA256SUMS|" ] ||
        fail "$2: $out holds $(ls -A "$out")"
}

# --- the real package ------------------------------------------------------------
expected_warnings=""
[ "$PLATFORM" = x86 ] || expected_warnings="[kit] warning: the package's platform is $PLATFORM, not x86
[kit] warning: the package's Launcher.exe is not a 32-bit Windows program (pei-x86-64)"
release "$REAL" --out "$out"
[ "$rc" -eq 0 ] || fail "the release of the real package failed: $output"
expect_release_of "$REAL" "the real package"
[ "$(warnings)" = "$expected_warnings" ] || fail "the real package's warnings: $(warnings)"
listing="$(unzip -Z1 "$out/$KIT.zip" | sort | tr '\n' '|')"
[ "$listing" = "$KIT/|$KIT/Setup.exe|$KIT/data/|$KIT/data/409.msi|$KIT/support/|$KIT/support/TraceRun.exe|" ] ||
    fail "the zip holds: $listing"
mkdir "$work/unzipped"
(cd "$work/unzipped" && unzip -q "$out/$KIT.zip")
diff -r "$work/unzipped/$KIT" "$out/$KIT" >/dev/null || fail "the zip does not hold the folder as it is"
for row in "$KIT/Setup.exe .* unsigned\$" "$KIT/data/409.msi .* unsigned\$" \
    "$KIT/support/TraceRun.exe .* unsigned\$" "$KIT.zip " \
    "^package: Orvane Ferrolux 2.1.0, product code {71872D32-F7AE-4B08-AC1C-FE601D45B20B}, platform $PLATFORM, languages 1033\$"; do
    grep -q -- "$row" <<<"$output" || fail "the table has no line '$row': $output"
done
sum="$(sha256sum <"$out/$KIT/data/409.msi" | cut -d' ' -f1)"
grep -q "$KIT/data/409.msi *$(stat -c %s "$REAL")  $sum  unsigned" <<<"$output" ||
    fail "the table does not give the package's size and sum: $output"

# --- signed ----------------------------------------------------------------------
source "$ROOT/tests/support/throwaway_ca.sh"
mkdir "$work/ca"
throwaway_ca "$work/ca"
certificate code codeSigning
certificate other codeSigning
signing=(KIT_SIGN_PKCS12="$work/ca/code.p12" KIT_SIGN_PASSWORD_FILE="$work/ca/password")
# Packages made from the kit's package source with a Launcher.exe given.
mkdir "$work/stage"
printf 'tray\n' >"$work/stage/FerroluxApp.exe"
printf 'notes\n' >"$work/stage/notes.txt"
make_package() { # package version platform language Launcher.exe
    cp "$5" "$work/stage/Launcher.exe"
    sed "s/Language=\"1033\"/Language=\"$4\"/" "$ROOT/tests/kit/packages/Ferrolux.wxs" >"$work/stage/package.wxs"
    (cd "$work/stage" && wixl -a "$3" -I "$ROOT/packaging" -D ProductCode=71872D32-F7AE-4B08-AC1C-FE601D45B20B -D Version="$2" \
        -D NotesComponent=69611A6E-0D02-4BC8-94C9-2FB777C6DDAA -D NotesName=notes.txt -D NotesSource=notes.txt \
        -D TrayProgram=FerroluxApp.exe -o "$1" package.wxs)
    # wixl writes 1033 as the package's language whatever the product's; the summary is set apart.
    [ "$4" = 1033 ] || msibuild "$1" -s "Orvane Ferrolux $2" Orvane "Intel;$4"
}
# The packagers' Launcher.exe is the signed build's.
osslsigncode sign -pkcs12 "$work/ca/code.p12" -readpass "$work/ca/password" -h sha256 \
    -in "$ROOT/dist/win32/Launcher.exe" -out "$work/Launcher-signed.exe" >/dev/null 2>&1
make_package "$work/signed Launcher.msi" 2.1.0 x86 1033 "$work/Launcher-signed.exe"
release "$work/signed Launcher.msi" --out "$out"
[ "$rc" -eq 0 ] || fail "the signed release failed: $output"
# It names what it signed where it lies now, not where it was made.
grep -qxF "[kit] signed (SHA-256): $out/$KIT/Setup.exe, $out/$KIT/data/409.msi, $out/$KIT/support/TraceRun.exe" <<<"$output" ||
    fail "the signed release does not name the files it signed in $out: $output"
for file in Setup.exe data/409.msi support/TraceRun.exe; do
    verified="$(osslsigncode verify -CAfile "$work/ca/ca.pem" -in "$out/$KIT/$file" 2>&1)" ||
        fail "$file does not verify against the authority: $verified"
    grep -q 'Subject: /CN=Throwaway code' <<<"$verified" || fail "$file is not signed with the certificate given"
    grep -q "$KIT/$file .* signed\$" <<<"$output" || fail "the table does not show $file signed: $output"
done
(cd "$out" && sha256sum -c --quiet SHA256SUMS) || fail "the sums of the signed release do not check"
read_as_others_do="$(bash "$ROOT/tests/harness/check_programs.sh" --read "$out/$KIT/Setup.exe" "$out/$KIT/support/TraceRun.exe")" ||
    fail "the signed programs: $read_as_others_do"
grep -qF "$(head -n1 "$work/ca/password")" <<<"$output" && fail "the signed release shows the password"
signed_release="$(cd "$out" && sha256sum "$KIT/Setup.exe" "$KIT/data/409.msi" "$KIT/support/TraceRun.exe" "$KIT.zip" SHA256SUMS)"

# A signed release refuses a package whose Launcher.exe is not the signed
# 32-bit build; an unsigned release warns. Launcher.exe | what is said
make_package "$work/other Launcher.msi" 2.1.0 x86 1033 "$ROOT/dist/win32/TraceRun.exe"
make_package "$work/64-bit Launcher.msi" 2.1.0 x86 1033 "$ROOT/dist/win64/Launcher.exe"
cases=(
    "$REAL|the package's Launcher.exe is $([ "$PLATFORM" = x86 ] && echo unsigned || echo "not a 32-bit Windows program (pei-x86-64)")"
    "$work/other Launcher.msi|the package's Launcher.exe is not dist/win32/Launcher.exe of this build"
    "$work/64-bit Launcher.msi|the package's Launcher.exe is not a 32-bit Windows program (pei-x86-64)"
)
for c in "${cases[@]}"; do
    IFS='|' read -r package problem <<<"$c"
    release "$package" --out "$out"
    [ "$rc" -eq 1 ] || fail "$package: a signed release ended with $rc, not 1: $output"
    [ "$(grep -v '^\[kit\] warning:' <<<"$output")" = "[kit] release failed: $problem (a signed release ships only the signed 32-bit Launcher.exe of dist/win32)" ] ||
        fail "$package: the signed release did not refuse with '$problem': $output"
    [ "$(cd "$out" && sha256sum "$KIT/Setup.exe" "$KIT/data/409.msi" "$KIT/support/TraceRun.exe" "$KIT.zip" SHA256SUMS)" = "$signed_release" ] ||
        fail "$package: a refused release changed the earlier one"
    [ "$package" = "$REAL" ] && continue
    signing=()
    release "$package" --out "$work/unsigned"
    signing=(KIT_SIGN_PKCS12="$work/ca/code.p12" KIT_SIGN_PASSWORD_FILE="$work/ca/password")
    [ "$rc" -eq 0 ] && [ "$(warnings)" = "[kit] warning: $problem" ] ||
        fail "$package: the unsigned release did not warn '$problem' alone ($rc): $output"
done

# A package signed already keeps its signature.
osslsigncode sign -pkcs12 "$work/ca/other.p12" -readpass "$work/ca/password" -h sha256 \
    -in "$work/signed Launcher.msi" -out "$work/presigned.msi" >/dev/null 2>&1
release "$work/presigned.msi" --out "$out"
[ "$rc" -eq 0 ] || fail "the release of a signed package failed: $output"
cmp -s "$work/presigned.msi" "$out/$KIT/data/409.msi" || fail "the package's own signature was not kept"
osslsigncode verify -CAfile "$work/ca/ca.pem" -in "$out/$KIT/Setup.exe" >/dev/null 2>&1 ||
    fail "Setup.exe is unsigned beside a signed package"
signing=()

# --- the page's samples ---------------------------------------------------------------
# docs/releasing.md shows an unsigned and a signed release of the 32-bit test
# package: a real release prints the same table rows (file and signature), the
# same lines about signatures and warnings, and the same package line. Sizes
# and sums change with every build. The 64-bit pass, which always runs, checks it.
sample_lines() { # the lines compared, from a release's output on standard input
    sed -nE -e 's/^  (Ferrolux Kit[^ ]*( [^ ]+)*) +[0-9]+  [0-9a-f]{64}  (.*)$/\1 \3/p' \
        -e '/^\[kit\] (kept the signature|unsigned release|warning)/p' -e '/^package: /p'
}
page_sample() { # the n-th sample of a release on the page
    awk -v n="$1" '/^    \$ .*release [^ ]*\.msi/ { count++; on = count == n; next }
                   on && !/^    / { on = 0 }
                   on { sub(/^    /, ""); print }' "$ROOT/docs/releasing.md" | sample_lines
}
expect_page_sample() { # n what
    local page real
    page="$(page_sample "$1")"
    real="$(sample_lines <<<"$output")"
    [ -n "$page" ] || fail "docs/releasing.md has no sample $1 ($2)"
    [ "$page" = "$real" ] || fail "docs/releasing.md's $2 differs from a real one (< page, > release):
$(diff <(printf '%s\n' "$page") <(printf '%s\n' "$real"))"
}
if [ "$PLATFORM" = x64 ]; then
    DOC_PACKAGE="$ROOT/build/win32/testbin/packages/Ferrolux-2.1.0.msi"
    release "$DOC_PACKAGE" --out "$work/sample"
    [ "$rc" -eq 0 ] || fail "the unsigned sample release failed: $output"
    expect_page_sample 1 "unsigned release"
    # A signed build: all three programs signed, the package made with its Launcher.
    mkdir "$work/signed build"
    for program in Setup.exe Launcher.exe TraceRun.exe; do
        osslsigncode sign -pkcs12 "$work/ca/code.p12" -readpass "$work/ca/password" -h sha256 \
            -in "$ROOT/dist/win32/$program" -out "$work/signed build/$program" >/dev/null 2>&1
    done
    make_package "$work/Ferrolux-2.1.0.msi" 2.1.0 x86 1033 "$work/signed build/Launcher.exe"
    signing=(KIT_SIGN_PKCS12="$work/ca/code.p12" KIT_SIGN_PASSWORD_FILE="$work/ca/password")
    release "$work/Ferrolux-2.1.0.msi" --programs "$work/signed build" --out "$work/sample"
    signing=()
    [ "$rc" -eq 0 ] || fail "the signed sample release failed: $output"
    expect_page_sample 2 "signed release"
fi

# --- packages that are warned about -------------------------------------------------
# Built from the kit's package source: version | platform | language | warning.
cases=(
    "2.1.0|x64|1033|the package's platform is x64, not x86"
    "2.0.3|x86|1033|the package's version 2.0.3 is not above 2.0.4"
    "2.0.4|x86|1033|the package's version 2.0.4 is not above 2.0.4"
    "2.1.0|x86|1031|the package's languages (1031) do not include 1033, the 409 of data\\409.msi"
)
for c in "${cases[@]}"; do
    IFS='|' read -r version arch language warning <<<"$c"
    package="$work/Ferrolux $version $arch & $language.msi"
    make_package "$package" "$version" "$arch" "$language" "$ROOT/dist/win32/Launcher.exe"
    release "$package" --out "$out"
    [ "$rc" -eq 0 ] || fail "$c: the release was not made: $output"
    [ "$(warnings)" = "[kit] warning: $warning" ] || fail "$c: the warnings are not '$warning': $(warnings)"
    expect_release_of "$package" "$c"
done
previous="$(cd "$out" && sha256sum "$KIT/Setup.exe" "$KIT/data/409.msi" "$KIT/support/TraceRun.exe" "$KIT.zip" SHA256SUMS)"

# --- no release --------------------------------------------------------------------
printf 'not a package\n' >"$work/text.msi"
for property in ProductCode ProductVersion; do
    cp "$REAL" "$work/no $property.msi"
    msibuild "$work/no $property.msi" -q "DELETE FROM \`Property\` WHERE \`Property\` = '$property'"
done
# What is plainly no package is refused (2) before anything is read further.
# package | exit code | what the message says
cases=(
    "$work/text.msi|2|release refused: $work/text.msi is not a Windows Installer package"
    "$ROOT/dist/win32/Setup.exe|2|release refused: $ROOT/dist/win32/Setup.exe is not a Windows Installer package"
    "$work/missing.msi|2|release refused: cannot read the package $work/missing.msi"
    "$work/no ProductCode.msi|1|release failed: $work/no ProductCode.msi has no ProductCode"
    "$work/no ProductVersion.msi|1|release failed: $work/no ProductVersion.msi has no ProductVersion"
)
for c in "${cases[@]}"; do
    IFS='|' read -r bad code message <<<"$c"
    release "$bad" --out "$work/fresh & new"
    [ "$rc" -eq "$code" ] || fail "$bad: ended with $rc, not $code: $output"
    [ "$output" = "[kit] $message" ] || fail "$bad: not the one line '$message': $output"
    [ ! -e "$work/fresh & new" ] || fail "$bad: something was written"
done

# A program whose header checksum is not the file's (one byte of it changed).
mkdir "$work/programs"
cp "$ROOT/dist/win32/Setup.exe" "$ROOT/dist/win32/TraceRun.exe" "$work/programs/"
printf '\x5a' | dd of="$work/programs/Setup.exe" bs=1 conv=notrunc status=none \
    seek=$(($(od -An -tu4 -j60 -N4 "$work/programs/Setup.exe") + 24 + 64))
release "$REAL" --out "$work/fresh & new" --programs "$work/programs"
[ "$rc" -ne 0 ] || fail "a release was made of a Setup.exe whose checksum is not its own"
grep -qF "the checksum in the header of $KIT/Setup.exe is not the file's" <<<"$output" ||
    fail "no message about Setup.exe's checksum: $output"
[ -z "$(ls -A "$work/fresh & new")" ] || fail "a release of a program whose checksum is not its own left $(ls -A "$work/fresh & new")"

# A program without the manifest and version information Windows reads (its
# resources taken out).
mkdir "$work/bare programs"
cp "$ROOT/dist/win32/Setup.exe" "$work/bare programs/"
i686-w64-mingw32-objcopy --remove-section=.rsrc "$ROOT/dist/win32/TraceRun.exe" "$work/bare programs/TraceRun.exe"
release "$REAL" --out "$work/bare release" --programs "$work/bare programs"
[ "$rc" -eq 1 ] && grep -qxF "[kit] release failed: $work/bare programs/TraceRun.exe: 0 manifests, not one" <<<"$output" ||
    fail "a release was made of a TraceRun.exe without its manifest ($rc): $output"
[ ! -e "$work/bare release" ] || fail "a release of a TraceRun.exe without its manifest wrote $(ls -A "$work/bare release")"

# Stopped while it sums, the last step before the move: a sha256sum that signals
# the release once it has run.
mkdir "$work/bin"
cat >"$work/bin/sha256sum" <<EOF
#!/usr/bin/env bash
$(command -v sha256sum) "\$@"
touch "$work/stopped"
while [ ! -s "$work/pid" ]; do sleep 0.1; done
kill -TERM "\$(cat "$work/pid")"
EOF
chmod +x "$work/bin/sha256sum"
rc=0
PATH="$work/bin:$PATH" "$RELEASE" "$REAL" --out "$out" >/dev/null 2>&1 &
echo $! >"$work/pid"
wait $! || rc=$?
[ -e "$work/stopped" ] || fail "the release was not stopped while it summed"
[ "$rc" -ne 0 ] || fail "a stopped release ended with success"
[ "$(cd "$out" && sha256sum "$KIT/Setup.exe" "$KIT/data/409.msi" "$KIT/support/TraceRun.exe" "$KIT.zip" SHA256SUMS)" = "$previous" ] ||
    fail "a stopped release changed the earlier one"
[ "$(cd "$out" && ls -A | tr '\n' '|')" = "$KIT|$KIT.zip|SHA256SUMS|" ] || fail "a stopped release left $(ls -A "$out")"

[ "$(sha256sum "$ROOT"/dist/win32/*)" = "$dist_before" ] || fail "dist/win32 changed"
[ "$(sha256sum <"$REAL")" = "$real_before" ] || fail "the package given changed"
echo "releases work"
