#!/usr/bin/env bash
# The demo's sample output in docs/deploying.md is what the demo prints: a
# real run on the msi machine (in the fresh prefix WINEPREFIX) gives the same
# heading lines, exit code lines, Launcher lines and table rows as the page,
# process numbers aside. Setup's own trace lines, which list the processes
# running, are not compared.
# usage: demo_doc_test.sh <kit root> <wine> <build>
set -euo pipefail
ROOT="$1"
PAGE="$ROOT/docs/deploying.md"
fail() {
    echo "FAIL: $*"
    exit 1
}

# The lines compared, from the demo's output on standard input.
compared() {
    awk '/^== (Sample machine|Running):/ { print; next }
         /^-- the installation.s exit code/ { on = 1 }
         /^-- the package.s log ends/ { on = 0 }
         on' | sed -E 's/PID:? [0-9]+/PID n/g'
}
page="$(awk '/^    == Sample machine: Ferrolux 2.0.4/ { on = 1 }
             on && !/^    / && !/^$/ { exit }
             on { sub(/^    /, ""); print }' "$PAGE" | compared)"
[ -n "$page" ] || fail "no sample of the msi machine in $PAGE"
real="$("$ROOT/tools/demo.sh" "$ROOT" "$2" msi "$3" 2>&1 | compared)"
[ "$real" = "$page" ] || fail "the page's sample differs from a real run (< page, > run):
$(diff <(printf '%s\n' "$page") <(printf '%s\n' "$real"))"
echo "the sample of the msi machine in docs/deploying.md is what the demo prints ($(wc -l <<<"$page") lines)"
