# What a run of the sweep changed on its machine, and how the results name
# it. Sourced by sweep.sh, which gives allowed_changes NAME: the machine's
# allowed-change patterns, one a line.

# Every line that differs between two snapshots beyond the allowed changes of
# a machine: "removed: LINE" or "added or changed: LINE".
differences() { # before after name
    diff "$1" "$2" | awk '/^[<>] / { print }' |
        grep -Eiv "^[<>] ($(allowed_changes "$3" | sed 's/^\^//' | paste -sd'|'))" |
        sed 's/^</removed:/; s/^>/added or changed:/' || true
}

# How many of a broken run's observations its row in the results names.
readonly NAMED_IN_ROW=5

# The cell of a broken run's row: its observations (one a line on input)
# joined by ";", the first NAMED_IN_ROW of them and "and N more" when there
# are more; every one of them is in FILE, which the cell then names.
observations_cell() { # file (shown as) < observations
    local all
    all="$(cat)"
    local count
    count="$(grep -c . <<<"$all" || true)"
    if [ "$count" -le "$NAMED_IN_ROW" ]; then
        paste -sd';' <<<"$all" | sed 's/|/\\|/g'
        return
    fi
    printf '%s\n' "$all" >"$1"
    printf '%s;and %d more (all in %s)' "$(head -n "$NAMED_IN_ROW" <<<"$all" | paste -sd';')" \
        $((count - NAMED_IN_ROW)) "${2:-$1}" | sed 's/|/\\|/g'
}
