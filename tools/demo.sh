#!/usr/bin/env bash
# Runs the kit under Wine on a sample machine (the prefix in WINEPREFIX, made
# by ./kit demo): Ferrolux is not installed, the kit lies in "C:\Ferrolux Kit"
# with its package in data\409.msi, and a recorder stands in as the program
# that opens .msi packages, so the demo can show what Setup opened.
set -euo pipefail
ROOT="$1"
WINE="$2"

winpath() { printf 'Z:%s' "${1//\//\\}"; }

kit="$WINEPREFIX/drive_c/Ferrolux Kit"
mkdir -p "$kit/data"
cp "$ROOT/dist/win64/Setup.exe" "$kit/"
printf 'sample package\n' >"$kit/data/409.msi"

recorder="$(winpath "$ROOT/build/win64/testbin/Recorder.exe")"
"$WINE" reg add 'HKCR\Msi.Package\shell\Open\command' /ve /d "\"$recorder\" /i \"%1\" %*" /f >/dev/null 2>&1
opened="$WINEPREFIX/drive_c/opened.txt"
rm -f "$opened"
export KIT_RECORDER_LOG='C:\opened.txt'

echo "== Sample machine: no earlier Ferrolux installed"
echo "== Running: \"C:\\Ferrolux Kit\\Setup.exe\" /l*v install.log   (through TraceRun)"
echo "-- trace lines:"
set +e
"$WINE" "$ROOT/dist/win64/TraceRun.exe" 'C:\Ferrolux Kit\Setup.exe' /l*v install.log
code=$?
set -e
echo "-- Setup exit code: $code"
for _ in $(seq 50); do [ -s "$opened" ] && break; sleep 0.2; done
echo "-- what Setup opened (the .msi opener's command line, then its working folder):"
if [ -s "$opened" ]; then tr '\t' '\n' <"$opened" | sed 's/^/   /'; else echo "   nothing"; fi
