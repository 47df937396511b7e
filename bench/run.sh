#!/usr/bin/env bash
# Times and sizes of the shipped programs against their floors; prints one
# table and writes it to bench/results.md. Called by ./kit bench with a warm
# Wine prefix in WINEPREFIX.
#   bench/run.sh ROOT WINE TIMED [emulated]
# TIMED names the build whose programs are timed (win64 or win32); sizes are
# always those of the shipped 32-bit programs. "emulated": this machine runs
# 32-bit programs only through an emulator, so the 64-bit build is timed.
set -euo pipefail
ROOT="$1"
WINE="$2"
TIMED="$3"
WHY_64="${4:-}"
BENCH="$ROOT/bench"
DIST="$ROOT/dist/$TIMED"
BIN="$ROOT/build/$TIMED/benchbin"
EMPTY32="$ROOT/build/win32/benchbin/Empty.exe"
STAGE="$WINEPREFIX/drive_c/bench"

# How many times each figure is taken.
SETUP_WARMUP=3  # runs of each program before any is timed
SETUP_ROUNDS=30 # one run of each program per round, the order alternating, so
                # that a change in the machine's load falls on both alike;
SETUP_CAP=120   # more rounds, 30 at a time, while the budget is undecided
RUNHIDDEN_RUNS=30
KILL_STANDINS=200
KILL_CALLS=10
REMOVE_ROUNDS=20 # trees removed by each way, the order alternating
REMOVE_CAP=60    # more rounds, 20 at a time, while the budget is undecided
SETUP_BUDGET=1.05 # Setup's time per run over its floor's
REMOVE_BUDGET=0.6 # RemoveFolder's time over rd /s /q's, on the same tree
GUARD_PROCESSES=10 # processes that each judge an old folder once and then 10 times
# Libraries that a run with no earlier version to remove must not load.
UNNEEDED_LIBRARIES=(ole32.dll oleaut32.dll psapi.dll)

note() { printf '[bench] %s\n' "$*" >&2; }
# Wine starts in the current folder where a drive reaches it: the build folder.
cd "$ROOT/build"
# A file of the build or programs' folder by its drive (no drive reaches /).
source "$ROOT/tests/support/kit_drives.sh"
winpath() { kit_winpath "$ROOT" "$1"; }

# "min median max" of the numbers on stdin, one a line.
stats() {
    sort -g | awk '{ v[NR] = $1 } END {
        if (NR == 0) exit 1
        m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
        print v[1], m, v[NR] }'
}
fmt() { awk -v x="$1" -v f="$2" 'BEGIN { printf f, x }'; }
verdict() { # value budget -> holds/misses
    awk -v v="$1" -v b="$2" 'BEGIN { print (v <= b ? "holds" : "MISSES") }'
}

# The ratio of paired runs ("a b" a line, a and b timed in one round): the
# geometric mean of a/b and the 95 % interval of that mean, as
# "low mean high pairs".
ratio_interval() {
    awk '$1 > 0 && $2 > 0 { l = log($1 / $2); s += l; q += l * l; n++ } END {
        if (n < 2) exit 1
        m = s / n; v = (q - n * m * m) / (n - 1); if (v < 0) v = 0
        t = n <= 20 ? 2.09 : (n <= 30 ? 2.05 : 2.0)
        h = t * sqrt(v / n)
        printf "%.3f %.3f %.3f %d\n", exp(m - h), exp(m), exp(m + h), n }'
}
# A budget holds when the whole interval lies under it and is missed when the
# whole interval lies over it; else the figure cannot tell yet.
interval_verdict() { # low high budget
    awk -v l="$1" -v h="$2" -v b="$3" 'BEGIN { print (h <= b ? "holds" : (l > b ? "MISSES" : "undecided")) }'
}

ROWS=()
row() { ROWS+=("| $1 | $2 | $3 | $4 | $5 | $6 |"); }

# ---- Sizes --------------------------------------------------------------
sizes() {
    local empty; empty="$(stat -c %s "$EMPTY32")"
    local name size budget
    while read -r name size budget; do
        row "$name size (32-bit, unsigned) / empty program ($empty B)" "–" \
            "$(awk -v s="$size" -v e="$empty" 'BEGIN { printf "%.2f (%d B)", s / e, s }')" "–" \
            "$budget B" \
            "$(verdict "$size" "$budget"): $(awk -v s="$size" -v b="$budget" 'BEGIN { printf "%.0f%% of budget", 100 * s / b }')"
    done < <("$BENCH/sizes.sh" "$ROOT/dist/win32" | awk '$3 == "bytes" { print $1, $2, $5 }')
}

# ---- Setup against the program that only opens the package -------------
# Both lie in a folder of their own with data\409.msi beside them; the
# package's opener is the empty program, so the shell's work is all that
# follows the open.
stage_setup() {
    rm -rf "$STAGE"
    mkdir -p "$STAGE/setup/data" "$STAGE/floor/data"
    cp "$DIST/Setup.exe" "$STAGE/setup/"
    cp "$BIN/OpenPackage.exe" "$STAGE/floor/"
    cp "$BIN/Empty.exe" "$STAGE/"
    : >"$STAGE/setup/data/409.msi"
    : >"$STAGE/floor/data/409.msi"
    "$WINE" reg add 'HKCR\Msi.Package\shell\Open\command' /ve /d '"C:\bench\Empty.exe" "%1" %*' /f >/dev/null 2>&1
}

# Run times in seconds of the command with the given index (0 or 1) in a
# hyperfine JSON export, one a line.
json_times() { # file index
    awk -v want="$2" '
        /"command":/ { index_++ }
        /"times": \[/ { inside = 1; next }
        inside && /\]/ { inside = 0 }
        inside && index_ == want + 1 { gsub(/[ ,]/, ""); print }' "$1"
}

setup_cost() {
    stage_setup
    local setup="$WINE 'C:\\bench\\setup\\Setup.exe'"
    local floor="$WINE 'C:\\bench\\floor\\OpenPackage.exe'"
    local work; work="$(mktemp -d)"
    hyperfine -N --style none --warmup "$SETUP_WARMUP" --runs 2 "$setup" "$floor" >/dev/null
    local round=0 lo mean hi pairs decided=undecided
    while [ "$round" -lt "$SETUP_CAP" ] && [ "$decided" = undecided ]; do
        for _ in $(seq "$SETUP_ROUNDS"); do
            round=$((round + 1))
            local first="$setup" second="$floor" a=setup b=floor
            if [ $((round % 2)) = 0 ]; then first="$floor" second="$setup" a=floor b=setup; fi
            hyperfine -N --style none --runs 1 \
                --export-json "$work/round.json" "$first" "$second" >/dev/null
            json_times "$work/round.json" 0 >"$work/$a.now"
            json_times "$work/round.json" 1 >"$work/$b.now"
            cat "$work/setup.now" >>"$work/setup"
            cat "$work/floor.now" >>"$work/floor"
            paste -d' ' "$work/setup.now" "$work/floor.now" >>"$work/pairs"
        done
        read -r lo mean hi pairs < <(ratio_interval <"$work/pairs")
        decided="$(interval_verdict "$lo" "$hi" "$SETUP_BUDGET")"
    done
    read -r smin smed smax < <(stats <"$work/setup")
    read -r fmin fmed fmax < <(stats <"$work/floor")
    rm -rf "$work"
    row "Setup / floor program, time per run: geometric mean of the paired ratios, its 95 % interval ($pairs pairs)" \
        "$lo" "$mean" "$hi" "≤ $SETUP_BUDGET" "$decided (the interval)"
    row "Setup.exe, time per run" "$(fmt "$smin" '%.3f s')" "$(fmt "$smed" '%.3f s')" "$(fmt "$smax" '%.3f s')" "–" "–"
    row "floor program (ShellExecuteW of the package only), time per run" \
        "$(fmt "$fmin" '%.3f s')" "$(fmt "$fmed" '%.3f s')" "$(fmt "$fmax" '%.3f s')" "–" "–"
}

# The libraries a program loads in one run, one a line, as Wine's loader
# reports them for that program's own process (not the package's opener).
loaded_libraries() { # staged program
    WINEDEBUG=+pid,+loaddll "$WINE" "$1" 2>&1 >/dev/null | awk '
        /:trace:loaddll:.* Loaded L"/ {
            split($0, f, ":"); pid = f[1]
            name = $0; sub(/.* Loaded L"/, "", name); sub(/".*/, "", name)
            n = split(name, parts, /\\/); name = tolower(parts[n])
            if (first == "") first = pid
            if (pid == first && !(name in seen)) { seen[name] = 1; print name }
        }' | sort
}

# What Setup loads, on the same machine as the timed runs, beyond what its
# floor loads: on this run none of the libraries it only needs for an earlier
# version.
setup_libraries() {
    local setup floor extra unneeded=() name
    setup="$(loaded_libraries 'C:\bench\setup\Setup.exe')"
    floor="$(loaded_libraries 'C:\bench\floor\OpenPackage.exe')"
    [ -n "$setup" ] && [ -n "$floor" ] || { note "Wine's loader trace named no library"; exit 1; }
    extra="$(comm -23 <(echo "$setup") <(echo "$floor") | grep -vxi 'setup.exe' | paste -sd ' ')"
    for name in "${UNNEEDED_LIBRARIES[@]}"; do
        grep -qx "$name" <<<"$setup" && unneeded+=("$name")
    done
    row "libraries Setup.exe loads beyond the floor program's, no earlier version (Wine's loader trace; $(wc -l <<<"$setup") in all)" \
        "–" "${extra:-none}" "–" "none of ${UNNEEDED_LIBRARIES[*]}" \
        "$([ ${#unneeded[@]} -eq 0 ] && echo holds || echo "MISSES: loads ${unneeded[*]}")"
}

# ---- Setup's operations, driven in process ------------------------------
driver() { "$WINE" "$BIN/BenchDriver.exe" "$@"; }
figure() { # output name -> "min median max"
    awk -v n="$2" '$1 == n { print $2, $3, $4 }' <<<"$1"
}
ms_row() { # label "min median max" budget result
    local lo mid hi; read -r lo mid hi <<<"$2"
    row "$1" "$(fmt "$lo" '%.3f ms')" "$(fmt "$mid" '%.3f ms')" "$(fmt "$hi" '%.3f ms')" "$3" "$4"
}

run_hidden() {
    local out; out="$(driver runhidden "$RUNHIDDEN_RUNS" "$(winpath "$BIN/Empty.exe")")"
    local late; late="$(figure "$out" runhidden_late)"
    local lo mid hi; read -r lo mid hi <<<"$late"
    ms_row "RunHiddenAndWait on a program that ends at once: its end to the return ($RUNHIDDEN_RUNS runs)" \
        "$late" "< 100 ms (one slice)" "$(awk -v h="$hi" 'BEGIN { print (h < 100 ? "holds, max included" : "MISSES") }')"
    ms_row "RunHiddenAndWait on that program, whole call" "$(figure "$out" runhidden_call)" "–" "–"
}

kill_by_name() {
    note "starting $KILL_STANDINS stand-in processes"
    local out; out="$(driver kill "$KILL_STANDINS" "$KILL_CALLS")"
    local listed; listed="$(awk '$1 == "listed" { print $2 }' <<<"$out")"
    ms_row "KillProcessByName with $KILL_STANDINS extra stand-ins ($listed processes listed), per call ($KILL_CALLS calls)" \
        "$(figure "$out" kill_per_call)" "–" "–"
    ms_row "KillProcessByName, per process examined" "$(figure "$out" kill_per_process)" "–" "–"
}

remove_folder() {
    local work; work="$(mktemp -d)"
    local rounds=0 lo mean hi pairs decided=undecided out
    while [ "$rounds" -lt "$REMOVE_CAP" ] && [ "$decided" = undecided ]; do
        out="$(driver removefolder "$REMOVE_ROUNDS" 'C:\bench\tree')"
        rounds=$((rounds + REMOVE_ROUNDS))
        awk '$1 == "removefolder_pair" { print $2, $3 }' <<<"$out" >>"$work/pairs"
        read -r lo mean hi pairs < <(ratio_interval <"$work/pairs")
        decided="$(interval_verdict "$lo" "$hi" "$REMOVE_BUDGET")"
    done
    local ours theirs
    ours="$(cut -d' ' -f1 "$work/pairs" | stats)"
    theirs="$(cut -d' ' -f2 "$work/pairs" | stats)"
    rm -rf "$work"
    row "RemoveFolder / cmd /c rd /s /q on 200 folders of 10 files, each in a process of its own: geometric mean of the paired ratios, its 95 % interval ($pairs pairs)" \
        "$lo" "$mean" "$hi" "≤ $REMOVE_BUDGET" "$decided (the interval)"
    ms_row "RemoveFolder in its process, whole tree" "$ours" "–" "–"
    ms_row "cmd /c rd /s /q, whole tree" "$theirs" "–" "–"
    ms_row "RemoveFolder in process, per entry (2,202 entries a tree; the last $REMOVE_ROUNDS rounds)" \
        "$(figure "$out" removefolder_per_entry)" "–" "–"
}

# The guard's judgement of an old folder (IsRemovableFolder), the legacy
# path's fixed cost besides the tree: the first call of a process, as each
# run of Setup makes it, and the calls after it in the same process.
guard() {
    local out first=() later=()
    for _ in $(seq "$GUARD_PROCESSES"); do
        out="$(driver guard 10 'C:\bench\old')"
        first+=("$(awk '$1 == "guard_first" { print $2 }' <<<"$out")")
        later+=("$(awk '$1 == "guard_later" { print $3 }' <<<"$out")")
    done
    ms_row "IsRemovableFolder on an old folder, first call of a process ($GUARD_PROCESSES processes): every protected folder, the known folders' list included" \
        "$(printf '%s\n' "${first[@]}" | stats)" "–" "–"
    ms_row "IsRemovableFolder, the later calls of a process (median of 10 in each)" \
        "$(printf '%s\n' "${later[@]}" | stats)" "–" "–"
}

machine() {
    local cpu; cpu="$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo 2>/dev/null || true)"
    local mem; mem="$(awk '/^MemTotal/ { printf "%.0f GB", $2 / 1048576 }' /proc/meminfo 2>/dev/null || true)"
    printf '%s, %s, %s cores, %s RAM, load %s; %s' "$(uname -srm)" "${cpu:-unknown CPU}" "$(nproc)" \
        "$mem" "$(cut -d' ' -f1-3 /proc/loadavg)" "$("$WINE" --version 2>/dev/null)"
}

note "sizes"
sizes
note "Setup against its floor ($SETUP_ROUNDS rounds at a time, up to $SETUP_CAP)"
setup_cost
note "libraries Setup loads"
setup_libraries
note "RunHiddenAndWait"
run_hidden
note "KillProcessByName"
kill_by_name
note "RemoveFolder against rd /s /q ($REMOVE_ROUNDS rounds at a time, up to $REMOVE_CAP)"
remove_folder
note "IsRemovableFolder ($GUARD_PROCESSES processes)"
guard

timed_label="64-bit build (dist/win64): this machine runs no 32-bit Windows programs yet"
[ "$WHY_64" = emulated ] &&
    timed_label="64-bit build (dist/win64): this machine runs 32-bit programs only through qemu-user, whose times say nothing about Windows"
[ "$TIMED" = win32 ] && timed_label="shipped 32-bit build (dist/win32)"
{
    echo "# Bench results"
    echo
    echo "- Date: $(date -u '+%Y-%m-%d %H:%M UTC')"
    echo "- Machine: $(machine)"
    echo "- Timed programs: $timed_label, under a warm Wine (server kept up, runs after warm-up)."
    echo "- Sizes: the shipped 32-bit programs without a signature, against an empty program built with the same flags."
    echo
    echo "| figure | min | median | max | budget | result |"
    echo "|---|---|---|---|---|---|"
    printf '%s\n' "${ROWS[@]}"
} >"$BENCH/results.md"
cat "$BENCH/results.md"
