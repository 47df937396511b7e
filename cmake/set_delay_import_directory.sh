#!/usr/bin/env bash
# Points a program's delay-import directory (data directory 13 of its PE
# header) at the descriptors that the delay-import libraries put into it, and
# sets the header's checksum anew: this linker (GNU ld 2.40) leaves the entry
# empty. The directory is what the standard linkers write: the descriptors
# side by side (their sections sort together), then the all-zero descriptor
# that closes them (setup/DelayedImports.cpp), its size counting that one too.
# The link map gives their addresses. A program this cannot finish is removed,
# however it fails: the link then fails, and no half-made program is left to
# be tested or shipped.
#   set_delay_import_directory.sh PROGRAM MAP
set -euo pipefail
program="$1"
map="$2"
finished=false
trap '$finished || rm -f "$program"' EXIT
fail() { echo "set_delay_import_directory.sh: $program: $*" >&2; exit 1; }

base="$(awk '$2 ~ /^_+image_base__$/ { print $1; exit }' "$map")"
mapfile -t descriptors < <(awk '$2 ~ /_DELAY_IMPORT_DESCRIPTOR_/ { print $1 }' "$map" | sort -u)
closing="$(awk '$2 ~ /^_*kitDelayImportEnd$/ { print $1; exit }' "$map")"
[ -n "$base" ] && [ ${#descriptors[@]} -gt 0 ] || fail "no delay-import descriptor in $map"
size=32 # an IMAGE_DELAYLOAD_DESCRIPTOR
first=$((descriptors[0]))
for i in "${!descriptors[@]}"; do
    [ $((descriptors[i])) -eq $((first + i * size)) ] || fail "the descriptors do not lie side by side"
done
[ -n "$closing" ] && [ $((closing)) -eq $((first + ${#descriptors[@]} * size)) ] ||
    fail "the all-zero descriptor does not follow the last one"

header=$(od -An -tu4 -j60 -N4 "$program" | tr -d ' ')
case "$(od -An -tx2 -j$((header + 24)) -N2 "$program" | tr -d ' ')" in
010b) directories=$((header + 24 + 96)) ;;
020b) directories=$((header + 24 + 112)) ;;
*) fail "not a PE program" ;;
esac
le32() { printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)); }
write32() { # offset value
    printf "$(le32 "$2")" | dd of="$program" bs=1 seek="$1" conv=notrunc status=none
}
write32 $((directories + 13 * 8)) $((first - base))
write32 $((directories + 13 * 8 + 4)) $(((${#descriptors[@]} + 1) * size))

# The PE checksum: the file's 16-bit words, the checksum field counted as
# zero, added with their carries folded back in, plus the file's length.
checksum_at=$((header + 24 + 64))
length=$(stat -c %s "$program")
checksum=$(od -An -v -tu2 "$program" | awk -v skip=$((checksum_at / 2)) -v bytes="$length" '
    { for (i = 1; i <= NF; i++) {
          if (word != skip && word != skip + 1) { sum += $i; sum = sum % 65536 + int(sum / 65536) }
          word++ } }
    END { sum = sum % 65536 + int(sum / 65536); printf "%d", sum + bytes }')
write32 "$checksum_at" "$checksum"
finished=true
