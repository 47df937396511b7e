#!/usr/bin/env bash
# Runs the kit under Wine on sample machines (the prefix in WINEPREFIX, made by
# ./kit demo). The kit lies in "C:\Ferrolux Kit" with its package in
# data\409.msi; a recorder stands in for the programs Setup starts (the opener
# of .msi packages, and later msiexec.exe), so the demo can show what Setup
# started. First machine: Ferrolux is not installed. Second machine: Ferrolux
# 2.0.4 is installed by the package engine and its tray program is running.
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
show_started() {
    echo "-- what Setup started (command line <TAB> working folder):"
    if [ -s "$opened" ]; then sed 's/^/   /' "$opened"; else echo "   nothing"; fi
}
show_started

echo
echo "== Sample machine: Ferrolux 2.0.4 installed by the package engine, its tray program running"
"$WINE" reg add 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\{A859E3E5-C62F-4BFA-AF1D-2B95E03166AF}' \
    /v DisplayName /d 'Orvane Ferrolux' /f >/dev/null 2>&1
"$WINE" reg add 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\{A859E3E5-C62F-4BFA-AF1D-2B95E03166AF}' \
    /v DisplayVersion /d 2.0.4 /f >/dev/null 2>&1
# The recorder answers for the package engine.
cp "$ROOT/build/win64/testbin/Recorder.exe" "$WINEPREFIX/drive_c/windows/system32/msiexec.exe"
"$WINE" reg add 'HKCU\Software\Wine\DllOverrides' /v msiexec.exe /d native /f >/dev/null 2>&1
tray="$WINEPREFIX/drive_c/Program Files/Orvane/Ferrolux"
mkdir -p "$tray"
cp "$ROOT/build/win64/testbin/TrayStandIn.exe" "$tray/FerroluxApp.exe"
notes="$WINEPREFIX/drive_c/tray.txt"
rm -f "$notes" "$opened"
"$WINE" 'C:\Program Files\Orvane\Ferrolux\FerroluxApp.exe' 'C:\tray.txt' &
tray_pid=$!
for _ in $(seq 50); do [ -s "$notes" ] && break; sleep 0.2; done
echo "== Running: \"C:\\Ferrolux Kit\\Setup.exe\"   (through TraceRun)"
echo "-- trace lines:"
set +e
"$WINE" "$ROOT/dist/win64/TraceRun.exe" 'C:\Ferrolux Kit\Setup.exe'
code=$?
set -e
echo "-- Setup exit code: $code"
for _ in $(seq 50); do [ "$(wc -l <"$opened" 2>/dev/null || echo 0)" -ge 3 ] && break; sleep 0.2; done
show_started
echo "-- the tray program noted: $(tr '\n' ' ' <"$notes")"
if kill -0 "$tray_pid" 2>/dev/null; then
    echo "-- the tray program is still running"
    kill "$tray_pid" 2>/dev/null || true
else
    echo "-- the tray program has been ended"
fi
