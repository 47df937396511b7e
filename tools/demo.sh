#!/usr/bin/env bash
# Runs Setup under Wine on one sample machine (the fresh prefix in WINEPREFIX,
# made by ./kit demo) with Wine's own package engine and the real packages:
#   fresh   nothing installed
#   msi     Ferrolux 2.0.4 installed from its package, its tray program running
#   legacy  Ferrolux 2.0.3 as the script installer left it, its tray program running
# The kit lies in "C:\Ferrolux Kit" with the 2.1.0 package as data\409.msi.
# Setup runs through TraceRun; a table shows the machine before and after.
#   demo.sh ROOT WINE MACHINE [BUILD]   BUILD: win32 (shipped) or win64 (default)
set -euo pipefail
ROOT="$1"
WINE="$2"
MACHINE="$3"
BUILD="${4:-win64}"
PROGRAMS="$ROOT/dist/$BUILD"
HELPERS="$ROOT/build/$BUILD/testbin"

winpath() { printf 'Z:%s' "${1//\//\\}"; }
quiet() { "$@" >/dev/null 2>&1; }
state() { "$WINE" "$HELPERS/MachineState.exe" "$@" | tr -d '\r'; }

kit="$WINEPREFIX/drive_c/Ferrolux Kit"
mkdir -p "$kit/data"
cp "$PROGRAMS/Setup.exe" "$kit/"
cp "$HELPERS/packages/Ferrolux-2.1.0.msi" "$kit/data/409.msi"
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
echo "== Running: \"C:\\Ferrolux Kit\\Setup.exe\" /qn /l*v C:\\install.log   (through TraceRun, dist/$BUILD)"
set +e
"$WINE" "$PROGRAMS/TraceRun.exe" 'C:\Ferrolux Kit\Setup.exe' /qn /l*v 'C:\install.log' |
    tr -d '\r' | sed 's/^/   /'
code=${PIPESTATUS[0]}
set -e
echo "-- Setup exit code: $code; waiting for the installation it opened"
state wait
after="$(state show)"

echo "-- the machine before and after:"
printf '   %-20s %-44s %s\n' "" "before" "after"
paste <(printf '%s\n' "$before") <(printf '%s\n' "$after" | cut -f2) |
    awk -F'\t' '{ printf "   %-20s %-44s %s\n", $1, $2, $3 }'
log="$WINEPREFIX/drive_c/install.log"
if [ -f "$log" ]; then
    echo "-- the package's log ends: $(grep -a 'INSTALL. Return value' "$log" | tail -1 | tr -d '\r')"
fi
