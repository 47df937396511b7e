#!/usr/bin/env bash
# Runs Setup under Wine on one sample machine (the fresh prefix in WINEPREFIX,
# made by ./kit demo) with Wine's own package engine and the real packages:
#   fresh   nothing installed
#   msi     Ferrolux 2.0.4 installed from its package, its tray program running
#   legacy  Ferrolux 2.0.3 as the script installer left it, its tray program running
# The kit lies in "C:\Ferrolux Kit" with the 2.1.0 package as data\409.msi, or
# is copied there from a release folder (a fifth argument, as ./kit release made it).
# Setup runs through TraceRun /wait, which ends once the installation Setup
# opened has ended, with its exit code; what the packages' Launcher runs send to
# the debugger output is read meanwhile; a table shows the machine before and after.
#   demo.sh ROOT WINE MACHINE [BUILD [KIT]]   BUILD: win32 (shipped) or win64 (default)
set -euo pipefail
ROOT="$1"
WINE="$2"
MACHINE="$3"
BUILD="${4:-win64}"
RELEASE_KIT="${5:-}"
PROGRAMS="$ROOT/dist/$BUILD"
HELPERS="$ROOT/build/$BUILD/testbin"

# A file of the build or programs' folder by its drive (no drive reaches /).
source "$ROOT/tests/support/kit_drives.sh"
winpath() { kit_winpath "$ROOT" "$1"; }
[ -z "$RELEASE_KIT" ] || RELEASE_KIT="$(realpath "$RELEASE_KIT")"
# Wine starts a program in the folder it is started from; the checkout has no
# drive in the kit's prefixes, and from there Wine would warn on every start.
cd "$WINEPREFIX/drive_c"
quiet() { "$@" >/dev/null 2>&1; }
state() { "$WINE" "$HELPERS/MachineState.exe" "$@" | tr -d '\r'; }

kit="$WINEPREFIX/drive_c/Ferrolux Kit"
mkdir -p "$kit/data"
# Where the programs and the package run come from, as the story names them.
shown() { local path="${1#"$ROOT/"}"; echo "${path%/}"; }
if [ -z "$RELEASE_KIT" ]; then
    origin="Setup.exe and TraceRun.exe of $(shown "$PROGRAMS"), the 2.1.0 test package as data\\409.msi"
    cp "$PROGRAMS/Setup.exe" "$kit/"
    cp "$HELPERS/packages/Ferrolux-2.1.0.msi" "$kit/data/409.msi"
else
    # ./kit demo has seen that the folder holds a kit.
    # Setup runs through the TraceRun of its own size, under the Wine chosen for it.
    format() { x86_64-w64-mingw32-objdump -f "$1" | sed -n 's/.*file format //p'; }
    if [ "$(format "$RELEASE_KIT/Setup.exe")" != "$(format "$PROGRAMS/Setup.exe")" ]; then
        echo "[kit] ./kit demo: the demo runs $PROGRAMS here ($(format "$PROGRAMS/Setup.exe")), the kit's Setup.exe is" \
            "$(format "$RELEASE_KIT/Setup.exe"); a kit that runs here: ./kit release PACKAGE.msi --programs ${PROGRAMS#"$ROOT/"}" >&2
        exit 2
    fi
    echo "== Kit: $RELEASE_KIT"
    origin="Setup.exe and data\\409.msi of the kit $(shown "$RELEASE_KIT"), TraceRun.exe of $(shown "$PROGRAMS")"
    cp "$RELEASE_KIT/Setup.exe" "$kit/"
    cp "$RELEASE_KIT/data/409.msi" "$kit/data/409.msi"
fi
# The opener of .msi packages as Windows has it (Wine's own drops the arguments).
quiet "$WINE" reg add 'HKCR\Msi.Package\shell\Open\command' /ve \
    /d 'C:\windows\system32\msiexec.exe /i "%1" %*' /f

start_tray() { # Windows path of FerroluxApp.exe
    "$WINE" "$1" >/dev/null 2>&1 &
    for _ in $(seq 100); do
        state show | grep -q '^tray program	running' && return 0
        sleep 0.2
    done
}

case "$MACHINE" in
fresh)
    echo "== Sample machine: no Ferrolux installed"
    ;;
msi)
    echo "== Sample machine: Ferrolux 2.0.4 installed from its package, its tray program running"
    quiet "$WINE" msiexec /i "$(winpath "$HELPERS/packages/Ferrolux-2.0.4.msi")" /qn
    start_tray 'C:\Program Files (x86)\Orvane\Ferrolux\FerroluxApp.exe'
    ;;
legacy)
    echo "== Sample machine: Ferrolux 2.0.3 as the script installer left it, its tray program running"
    state legacy
    start_tray 'C:\Program Files (x86)\Orvane Utility\Ferrolux\FerroluxApp.exe'
    ;;
*)
    echo "unknown sample machine: $MACHINE (fresh, msi or legacy)" >&2
    exit 2
    ;;
esac

before="$(state show)"
# Launcher runs as the package engine's child, not under TraceRun: its lines
# are read from the debug-output buffer until the installation has ended.
launcher_lines="$(mktemp)"
"$WINE" "$HELPERS/MachineState.exe" listen >"$launcher_lines" 2>/dev/null &
listener=$!
for _ in $(seq 100); do
    grep -q '^listening' "$launcher_lines" && break
    sleep 0.1
done
echo "== Running: TraceRun /wait \"C:\\Ferrolux Kit\\Setup.exe\" /qn /l*v C:\\install.log   ($origin)"
# The shell sees the low 8 bits of an exit code: the code is read from
# TraceRun's last line, which gives it whole. Each line is read as it comes:
# when Setup opens the new package, the Launcher lines so far are those of the
# earlier package's removal.
traced="$(mktemp)"
removal_lines="$(mktemp)"
echo 0 >"$removal_lines"
set +e
"$WINE" "$PROGRAMS/TraceRun.exe" /wait 'C:\Ferrolux Kit\Setup.exe' /qn /l*v 'C:\install.log' |
    while IFS= read -r line; do
        line="${line%$'\r'}"
        [[ "$line" != *"Try to launch "* ]] || echo "$(($(wc -l <"$launcher_lines") - 1))" >"$removal_lines"
        printf '%s\n' "$line" >>"$traced"
        printf '   %s\n' "$line"
    done
code=${PIPESTATUS[0]}
set -e
result="$(sed -n 's/^TraceRun: the installation ended with //p' "$traced")"
repair="$(sed -n 's/^TraceRun: msiexec.exe (PID \([0-9]*\)) ended with 1605$/\1/p' "$traced" | head -n 1)"
rm -f "$traced"
if [ -n "$result" ]; then
    echo "-- the installation's exit code, from TraceRun /wait: $result"
else
    echo "-- TraceRun /wait exit code: $code; no installation ended (its last line says why)"
fi
# Setup's first package-engine run repairs the installed package (msiexec
# /fv), the second uninstalls it; Wine's engine fails every repair.
[ -z "$repair" ] || echo "-- 1605 from msiexec (PID $repair) is Wine's: its package engine fails every repair (msiexec /fv, Setup's first run, before the uninstallation); Setup goes on whatever it ends with"
state stop >/dev/null || true
wait "$listener" || true
echo "-- Launcher, run by the package engine (its debug output meanwhile):"
removed="$(cat "$removal_lines")"
tail -n +2 "$launcher_lines" | tr -d '\r' | awk -v removed="$removed" '
    { printf "   %-40s %s\n", (NR <= removed ? "removing the installed package:" : "installing data\\409.msi:"), $0 }'
rm -f "$launcher_lines" "$removal_lines"
after="$(state show)"

echo "-- the machine before and after:"
paste <(printf '%s\n' "$before") <(printf '%s\n' "$after" | cut -f2) |
    awk -F'\t' '{ label[NR] = $1; was[NR] = $2; is[NR] = $3
                   if (length($1) > w1) w1 = length($1)
                   if (length($2) > w2) w2 = length($2) }
                 END { row = "   %-" w1 "s  %-" w2 "s  %s\n"
                       printf row, "", "before", "after"
                       for (i = 1; i <= NR; i++) printf row, label[i], was[i], is[i] }'
# What stays by design.
stays() { awk -F'\t' -v label="$1" '$1 == label && $2 != "absent" { found = 1 } END { exit !found }' <<<"$after"; }
if stays "Run Orvane Ferrolux" || stays "Run Ferrolux"; then
    echo "-- the Run values Orvane Ferrolux and Ferrolux stay by design: Setup deletes them only before Vista;" \
        "on Vista and later it removes the earlier installer's logon task Ferrolux instead"
fi
log="$WINEPREFIX/drive_c/install.log"
if [ -f "$log" ]; then
    echo "-- the package's log ends: $(grep -a 'INSTALL. Return value' "$log" | tail -1 | tr -d '\r')"
fi

# One line for ./kit demo's summary: what was installed before and after.
if [ -n "${KIT_DEMO_SUMMARY:-}" ]; then
    installed() { sed -n 's/^uninstall entries\t//p'; }
    printf '%s\t%s\t%s\t%s\n' "$MACHINE" "$(installed <<<"$before")" "$(installed <<<"$after")" \
        "${result:-none (TraceRun ended with $code)}" >>"$KIT_DEMO_SUMMARY"
fi
