#!/usr/bin/env bash
# Points a program's delay-import directory (data directory 13 of its PE
# header) at the descriptors that the delay-import libraries put into it: this
# linker (GNU ld 2.40) leaves the entry empty. Windows' loader never reads it;
# what finds a program's imports through its header does: the fault injector
# and the tests' import slots. The descriptors lie side by side (their
# sections sort together); the link map gives their addresses.
#   set_delay_import_directory.sh PROGRAM MAP
set -euo pipefail
program="$1"
map="$2"
fail() { echo "set_delay_import_directory.sh: $program: $*" >&2; exit 1; }

base="$(awk '$2 ~ /^_+image_base__$/ { print $1; exit }' "$map")"
mapfile -t descriptors < <(awk '$2 ~ /_DELAY_IMPORT_DESCRIPTOR_/ { print $1 }' "$map" | sort -u)
[ -n "$base" ] && [ ${#descriptors[@]} -gt 0 ] || fail "no delay-import descriptor in $map"
size=32 # an IMAGE_DELAYLOAD_DESCRIPTOR
first=$((descriptors[0]))
for i in "${!descriptors[@]}"; do
    [ $((descriptors[i])) -eq $((first + i * size)) ] || fail "the descriptors do not lie side by side"
done

header=$(od -An -tu4 -j60 -N4 "$program" | tr -d ' ')
case "$(od -An -tx2 -j$((header + 24)) -N2 "$program" | tr -d ' ')" in
010b) directories=$((header + 24 + 96)) ;;
020b) directories=$((header + 24 + 112)) ;;
*) fail "not a PE program" ;;
esac
le32() { printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)); }
printf "$(le32 $((first - base)))$(le32 $((${#descriptors[@]} * size)))" |
    dd of="$program" bs=1 seek=$((directories + 13 * 8)) conv=notrunc status=none
