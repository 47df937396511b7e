#!/usr/bin/env bash
# The pages of the kit (README.md and docs/*.md) point at each other: every
# relative link must name a file that exists and, with #anchor, a heading of
# that page (GitHub's anchors: lower case, punctuation dropped, blanks as
# hyphens, a repeated heading numbered -1, -2, ...). Links to web addresses
# are not followed; links inside code are not links. docs/layout.md names
# every folder of the checkout and of tests/, and every part of tools/.
# usage: doc_links_test.sh <kit root>
set -euo pipefail
ROOT="$1"
cd "$ROOT"

# "line<TAB>target" for each link of a page: inline [text](target) and
# reference definitions [name]: target, outside fenced code and code spans.
links() { # page
    awk '
        /^[ \t]*(```|~~~)/ { fenced = !fenced; next }
        fenced { next }
        {
            line = $0
            gsub(/`[^`]*`/, "", line)
            if (match(line, /^[ \t]*\[[^]]+\]:[ \t]*[^ \t]+/)) {
                def = substr(line, RSTART, RLENGTH)
                sub(/^[ \t]*\[[^]]+\]:[ \t]*/, "", def)
                print NR "\t" def
            }
            while (match(line, /\]\([^)]*\)/)) {
                target = substr(line, RSTART + 2, RLENGTH - 3)
                sub(/[ \t].*$/, "", target)
                sub(/^</, "", target); sub(/>$/, "", target)
                print NR "\t" target
                line = substr(line, RSTART + RLENGTH)
            }
        }' "$1"
}

# The anchors of a page's headings, one a line.
anchors() { # page
    awk '
        /^[ \t]*(```|~~~)/ { fenced = !fenced; next }
        fenced || !/^#+[ \t]/ { next }
        {
            text = $0
            sub(/^#+[ \t]+/, "", text); sub(/[ \t]+#*[ \t]*$/, "", text)
            text = tolower(text)
            gsub(/[^a-z0-9 _-]/, "", text)
            gsub(/ /, "-", text)
            slug = text
            if (seen[text] > 0) slug = text "-" seen[text]
            seen[text]++
            print slug
        }' "$1"
}

pages=(README.md)
for page in docs/*.md; do [ -e "$page" ] && pages+=("$page"); done

broken=0
checked=0
for page in "${pages[@]}"; do
    dir="$(dirname "$page")"
    while IFS=$'\t' read -r line target; do
        case "$target" in
        *://* | mailto:* | "") continue ;;
        esac
        checked=$((checked + 1))
        path="${target%%#*}"
        anchor=""
        [ "$path" = "$target" ] || anchor="${target#*#}"
        if [ -z "$path" ]; then
            file="$page"
        else
            file="$dir/$path"
            if [ ! -e "$file" ]; then
                echo "$page:$line: $target: no file $file"
                broken=1
                continue
            fi
        fi
        [ -n "$anchor" ] || continue
        case "$file" in
        *.md) ;;
        *) continue ;; # an anchor into a source file names a line, not a heading
        esac
        if ! anchors "$file" | grep -qxF -- "$anchor"; then
            echo "$page:$line: $target: no heading with the anchor #$anchor in $file"
            broken=1
        fi
    done < <(links "$page")
done
# The layout page names every folder of the checkout, every folder of tests/
# and every part of tools/ (a file name without its extension), in code spans.
layout_names="$(grep -o '`[^`]*`' docs/layout.md | tr -d '`')"
for part in $(git ls-files | sed -n 's|^\([^/.][^/]*\)/.*|\1/|p' | sort -u) \
    $(git ls-files tests | sed -n 's|^tests/\([^/]*\)/.*|tests/\1/|p' | sort -u) \
    $(git ls-files tools | sed -n 's|^tools/\([^/]*\)$|\1|p' | grep -v '^CMakeLists.txt$' | sed 's/\.[^.]*$//' | sort -u); do
    grep -qxF -e "$part" -e "${part#tests/}" -e "$part.sh" -e "$part.cpp" <<<"$layout_names" ||
        { echo "docs/layout.md does not name $part"; broken=1; }
done
[ "$checked" -gt 0 ] || { echo "no relative link found in ${pages[*]}"; exit 1; }
[ "$broken" -eq 0 ] || exit 1
echo "every relative link of ${#pages[@]} pages names an existing file and heading ($checked links)"
