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
START_WARMUP=3  # runs of each program before any is timed
START_ROUNDS=30 # one run of each program per round, the order alternating, so
                # that a change in the machine's load falls on both alike;
START_CAP=120   # more rounds, 30 at a time, while the budget is undecided
RUNHIDDEN_RUNS=30
KILL_STANDINS=200
KILL_CALLS=10
REMOVAL_ROUNDS=10 # trees removed by each way, the order alternating
REMOVAL_CAP=30    # more rounds, 10 at a time, while the budget is undecided
REMOVAL_SHAPES=("1000 0" "1000 15" "10000 0" "10000 15") # entries, nested folders
LINEAR_ENTRIES=100000 # flat, against 1,000 flat
LINEAR_ROUNDS=3
LINEAR_CAP=9
RD_RUNS=3
GUARD_PROCESSES=10 # processes that each judge an old folder once and then 10 times
# Time per run over the floor's, each floor built without the hardening.
SETUP_BUDGET=1.03
LAUNCHER_BUDGET=1.10
REMOVAL_BUDGET=1.6 # RemoveFolder's CPU over a plain delete loop's, on the same tree
LINEAR_BUDGET=1.25 # RemoveFolder's CPU per entry at 100,000 entries over that at 1,000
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
        split("12.71 4.30 3.18 2.78 2.57 2.45 2.36 2.31 2.26 2.23", small, " ")
        t = n <= 11 ? small[n - 1] : (n <= 16 ? 2.13 : (n <= 21 ? 2.09 : (n <= 31 ? 2.04 : 2.0)))
        h = t * sqrt(v / n)
        printf "%.3f %.3f %.3f %d\n", exp(m - h), exp(m), exp(m + h), n }'
}
# A budget holds when the whole interval lies under it and is missed when the
# whole interval lies over it; else the figure cannot tell yet.
interval_verdict() { # low high budget
    awk -v l="$1" -v h="$2" -v b="$3" 'BEGIN { print (h <= b ? "holds" : (l > b ? "MISSES" : "undecided")) }'
}

# Calls ROUND with each round's number, ROUNDS times at a time up to CAP
# rounds while the interval of the pairs that PAIRS prints is undecided
# against BUDGET (one batch where the budget is "–"). Leaves the figure in
# LOW MEAN HIGH PAIRS, and in LIMIT and VERDICT the budget's and the
# verdict's cells.
decide_in_rounds() { # rounds cap budget round-function pairs-function
    local round=0 decided=undecided
    while [ "$round" -lt "$2" ] && [ "$decided" = undecided ]; do
        for _ in $(seq "$1"); do
            round=$((round + 1))
            "$4" "$round"
        done
        read -r LOW MEAN HIGH PAIRS < <("$5" | ratio_interval)
        decided="–"
        [ "$3" = "–" ] || decided="$(interval_verdict "$LOW" "$HIGH" "$3")"
    done
    LIMIT="–"
    VERDICT="–"
    [ "$3" = "–" ] || { LIMIT="≤ $3"; VERDICT="$decided (the interval)"; }
}
# The row of a ratio decided so, its label ending in the number of pairs.
ratio_row() { # label
    row "$1: geometric mean of the paired ratios, its 95 % interval ($PAIRS pairs)" \
        "$LOW" "$MEAN" "$HIGH" "$LIMIT" "$VERDICT"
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

# ---- Starts against their floors ----------------------------------------
# Setup and both builds of its floor lie in folders of their own with
# data\409.msi beside them; the package's opener is the empty program, so the
# shell's work is all that follows the open. Launcher and its floor lie in a
# folder of their own.
stage_programs() {
    rm -rf "$STAGE"
    mkdir -p "$STAGE/setup/data" "$STAGE/floor/data" "$STAGE/hardened/data" "$STAGE/launcher"
    cp "$DIST/Setup.exe" "$STAGE/setup/"
    cp "$BIN/OpenPackage.exe" "$STAGE/floor/"
    cp "$BIN/OpenPackageHardened.exe" "$STAGE/hardened/"
    cp "$BIN/Empty.exe" "$STAGE/"
    cp "$DIST/Launcher.exe" "$BIN/SchedulerFloor.exe" "$STAGE/launcher/"
    local folder
    for folder in setup floor hardened; do : >"$STAGE/$folder/data/409.msi"; done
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

# One program against its floor in paired rounds, START_ROUNDS at a time up
# to START_CAP while the budget is undecided (one batch where it has none,
# "–"): three rows, the ratio with its interval and verdict, and the times
# of each.
paired_start() { # budget "ratio label" "program label" "floor label" program floor
    local program="$WINE '$5'" floor="$WINE '$6'"
    local work; work="$(mktemp -d)"
    hyperfine -N --style none --warmup "$START_WARMUP" --runs 2 "$program" "$floor" >/dev/null
    start_round() {
        local first="$program" second="$floor" a=program b=floor
        if [ $(($1 % 2)) = 0 ]; then first="$floor" second="$program" a=floor b=program; fi
        hyperfine -N --style none --runs 1 \
            --export-json "$work/round.json" "$first" "$second" >/dev/null
        json_times "$work/round.json" 0 >"$work/$a.now"
        json_times "$work/round.json" 1 >"$work/$b.now"
        cat "$work/program.now" >>"$work/program"
        cat "$work/floor.now" >>"$work/floor"
        paste -d' ' "$work/program.now" "$work/floor.now" >>"$work/pairs"
    }
    start_pairs() { cat "$work/pairs"; }
    decide_in_rounds "$START_ROUNDS" "$START_CAP" "$1" start_round start_pairs
    read -r smin smed smax < <(stats <"$work/program")
    read -r fmin fmed fmax < <(stats <"$work/floor")
    rm -rf "$work"
    ratio_row "$2"
    row "$3, time per run" "$(fmt "$smin" '%.3f s')" "$(fmt "$smed" '%.3f s')" "$(fmt "$smax" '%.3f s')" "–" "–"
    row "$4, time per run" "$(fmt "$fmin" '%.3f s')" "$(fmt "$fmed" '%.3f s')" "$(fmt "$fmax" '%.3f s')" "–" "–"
}

setup_cost() {
    paired_start "$SETUP_BUDGET" "Setup / floor program (unhardened), time per run" "Setup.exe" \
        "floor program (ShellExecuteW of the package only, unhardened)" \
        'C:\bench\setup\Setup.exe' 'C:\bench\floor\OpenPackage.exe'
}

# The same floor built both ways: what the hardening's start-up costs.
hardening_cost() {
    paired_start "–" "the floor program hardened as Setup is / unhardened, time per run" \
        "floor program, hardened" "floor program, unhardened" \
        'C:\bench\hardened\OpenPackageHardened.exe' 'C:\bench\floor\OpenPackage.exe'
}

launcher_cost() {
    paired_start "$LAUNCHER_BUDGET" "Launcher without arguments / its floor (unhardened), time per run" \
        "Launcher.exe (its two scheduler requests)" \
        "floor program (the same two requests, each on its own worker and connection, unhardened)" \
        'C:\bench\launcher\Launcher.exe' 'C:\bench\launcher\SchedulerFloor.exe'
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

# ---- RemoveFolder against a plain delete loop -----------------------------
# Each tree is made anew from Linux for every removal (bench/removal_runs.py),
# in C:\bench\tree. A removal's CPU is that of its process and of the
# prefix's wineserver, which does much of the work of every file call.
TREE="$STAGE/tree"
TREE_WIN='C:\bench\tree'
runs() { /usr/bin/python3 "$BENCH/removal_runs.py" "$@"; }
removal_run() { # way entries depth -> "wall cpu server" (ms)
    runs make "$TREE" "$2" "$3"
    case "$1" in
    removal) runs time "$WINEPREFIX" "$TREE" "$WINE" "$BIN/RemoveTree.exe" "$TREE_WIN" ;;
    loop) runs time "$WINEPREFIX" "$TREE" "$WINE" "$BIN/DeleteLoop.exe" "$TREE_WIN" ;;
    own) runs time "$WINEPREFIX" "$TREE" "$WINE" "$BIN/DeleteLoop.exe" /own "$TREE_WIN" ;;
    rd) runs time "$WINEPREFIX" "$TREE" "$WINE" cmd /c rd /s /q "$TREE_WIN" ;;
    esac
}
# Columns of the runs' lines: "wall cpu server" -> CPU per entry, or wall, one a line.
cpu_per_entry() { awk -v n="$1" '{ print ($2 + $3) / n }'; }
walls() { awk '{ print $1 }'; }
shape_name() { # entries depth
    awk -v e="$1" -v d="$2" 'BEGIN {
        s = e ""; g = ""
        while (length(s) > 3) { g = "," substr(s, length(s) - 2) g; s = substr(s, 1, length(s) - 3) }
        printf "%s entries %s", s g, (d == 0 ? "flat" : d " deep") }'
}
way_rows() { # label entries runs-file
    ms_row "$1, CPU per entry (process + wineserver)" "$(cpu_per_entry "$2" <"$3" | stats)" "–" "–"
    ms_row "$1, wall time of the whole tree" "$(walls <"$3" | stats)" "–" "–"
}

removal_cost() { # entries depth
    local work shape
    work="$(mktemp -d)"
    shape="$(shape_name "$1" "$2")"
    removal_run removal "$1" "$2" >/dev/null # warm-up
    removal_run loop "$1" "$2" >/dev/null
    removal_round() {
        local way
        for way in $([ $(($1 % 2)) = 1 ] && echo removal loop || echo loop removal); do
            removal_run "$way" "$entries" "$depth" >>"$work/$way"
        done
    }
    removal_pairs() { paste -d' ' <(cpu_per_entry 1 <"$work/removal") <(cpu_per_entry 1 <"$work/loop"); }
    local entries="$1" depth="$2"
    decide_in_rounds "$REMOVAL_ROUNDS" "$REMOVAL_CAP" "$REMOVAL_BUDGET" removal_round removal_pairs
    ratio_row "RemoveFolder / plain delete loop, CPU (process + wineserver), $shape, every tenth file read-only"
    way_rows "RemoveFolder, $shape" "$1" "$work/removal"
    way_rows "plain delete loop, $shape" "$1" "$work/loop"
    rm -rf "$work"
}

# RemoveFolder's CPU per entry on one flat folder of LINEAR_ENTRIES against
# that on 1,000 flat, each round one of each; the loop on the large tree as
# context.
linear_cost() {
    local work shape
    work="$(mktemp -d)"
    shape="$(shape_name "$LINEAR_ENTRIES" 0)"
    linear_round() {
        removal_run removal "$LINEAR_ENTRIES" 0 >>"$work/large"
        removal_run removal 1000 0 >>"$work/small"
        removal_run loop "$LINEAR_ENTRIES" 0 >>"$work/loop"
    }
    linear_pairs() {
        paste -d' ' <(cpu_per_entry "$LINEAR_ENTRIES" <"$work/large") <(cpu_per_entry 1000 <"$work/small")
    }
    decide_in_rounds "$LINEAR_ROUNDS" "$LINEAR_CAP" "$LINEAR_BUDGET" linear_round linear_pairs
    ratio_row "RemoveFolder, CPU per entry (process + wineserver), $shape / 1,000 entries flat"
    way_rows "RemoveFolder, $shape" "$LINEAR_ENTRIES" "$work/large"
    way_rows "plain delete loop, $shape" "$LINEAR_ENTRIES" "$work/loop"
    rm -rf "$work"
}

# How much of the removal's cost is the work each entry needs: the loop that
# also writes every entry's owner and access rules, as the removal must,
# against the plain loop, and the removal against it (what its protections
# add). Context, without a budget.
writes_context() { # entries depth
    local work shape entries="$1" depth="$2"
    work="$(mktemp -d)"
    shape="$(shape_name "$1" "$2")"
    writes_round() {
        local ways=(loop own removal) i
        for i in 0 1 2; do
            local way="${ways[$(( ($1 + i) % 3 ))]}"
            removal_run "$way" "$entries" "$depth" >>"$work/$way"
        done
    }
    writes_pairs() { paste -d' ' <(cpu_per_entry 1 <"$work/own") <(cpu_per_entry 1 <"$work/loop"); }
    decide_in_rounds "$REMOVAL_ROUNDS" "$REMOVAL_ROUNDS" "–" writes_round writes_pairs
    ratio_row "delete loop writing each entry's owner and access rules / plain delete loop, CPU (process + wineserver), $shape"
    way_rows "delete loop writing each entry's owner and access rules, $shape" "$1" "$work/own"
    protections_pairs() { paste -d' ' <(cpu_per_entry 1 <"$work/removal") <(cpu_per_entry 1 <"$work/own"); }
    read -r LOW MEAN HIGH PAIRS < <(protections_pairs | ratio_interval)
    ratio_row "RemoveFolder / delete loop writing each entry's owner and access rules, CPU (process + wineserver), $shape"
    rm -rf "$work"
}

# cmd's rd /s /q, the removal's earlier reference, as context only.
rd_context() {
    local work; work="$(mktemp -d)"
    for _ in $(seq "$RD_RUNS"); do removal_run rd 1000 0 >>"$work/rd"; done
    way_rows "cmd /c rd /s /q, $(shape_name 1000 0) ($RD_RUNS runs)" 1000 "$work/rd"
    rm -rf "$work"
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
stage_programs
note "Setup against its floor ($START_ROUNDS rounds at a time, up to $START_CAP)"
setup_cost
note "the hardening's cost on the floor program"
hardening_cost
note "Launcher against its floor"
launcher_cost
note "libraries Setup loads"
setup_libraries
note "RunHiddenAndWait"
run_hidden
note "KillProcessByName"
kill_by_name
note "IsRemovableFolder ($GUARD_PROCESSES processes)"
guard
for shape in "${REMOVAL_SHAPES[@]}"; do
    note "RemoveFolder against a plain delete loop, $(shape_name $shape) ($REMOVAL_ROUNDS rounds at a time, up to $REMOVAL_CAP)"
    removal_cost $shape
done
note "RemoveFolder on $(shape_name "$LINEAR_ENTRIES" 0) against 1,000 flat ($LINEAR_ROUNDS rounds at a time, up to $LINEAR_CAP)"
linear_cost
for shape in "1000 0" "10000 0"; do
    note "the work each entry needs, $(shape_name $shape) ($REMOVAL_ROUNDS rounds)"
    writes_context $shape
done
note "rd /s /q, as context"
rd_context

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
