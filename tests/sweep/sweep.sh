#!/usr/bin/env bash
# The fault-injection sweep: whole runs of Setup and Launcher on sample
# machines, each run with one call of one Windows function failing, or, in
# the crash sweep, with the program ended at that call.
#
#   sweep.sh ROOT BUILD RESULTS [--slice] [--crash] [MACHINE...]
#
# ROOT the kit; BUILD the build swept: win32 (the shipped programs, run with
# Wine's 32-bit loader, natively or through qemu-user) or win64; RESULTS the
# Markdown file written. The prepared Wine prefix is KIT_WINE_TEMPLATE. In
# Wine's WoW64 mode (KIT_WINE32=wow64) no debugger sees a 32-bit program: the
# 32-bit build is then not swept (exit code 77).
# --slice takes only the first call of each function. Machines (all when none
# is named):
#   fresh       Setup, nothing installed
#   msi         Setup, 2.0.4 installed from its package, its tray program running
#   legacy      Setup, 2.0.3 as the script installer left it, its tray program running
#   restart     Setup, the charging filter driver uninstalled without a restart:
#               its stand-in runs and answers, the USB class lists no filter
#   launcher7   Launcher on Windows 7 registering the tray program, no earlier registration
#   launcher7-registered    the same with both of its tasks there already
#   launcherxp  Launcher on Windows XP registering the tray program, no earlier registration
#   launcherxp-registered   the same with the Run value there already
#
# For each machine one run with nothing failing records how often the program
# calls each function and where the calls lie among its trace lines (the call
# log, $WORK/NAME.calls); then for each function F the table of failure
# returns can fail, and each call k of it, the program runs again on a fresh,
# full copy of the machine with call k of F failing (FailInjector). Every run
# must show: an end of its own within the bound, no unhandled exception, exit
# code 0, only the program's trace texts in an order its parts allow (the
# removal of an installed version included), no change to the machine outside
# what the program may change (contents, DOS attributes, every folder and
# registry file of the prefix), and what the run must do: the package opened
# (Setup), the tray program ended (msi, legacy), both package-engine runs
# (msi), the old folder, its shortcut, its uninstall entry and its start
# entries (the logon task, the tray program's Run value) gone (legacy).
# Whatever failed, the earlier version must never be orphaned (msi, legacy):
# it is wholly gone, or still found by the next run (old_version).
# On the restart machine Setup must instead show the restart warning
# (answered by MachineState close-boxes), look nothing up and open nothing.
# A run that misses any of it is broken unless a row of prescribed.txt or
# known_faults.txt names its machine, function and call (judge.sh).
#
# --crash: for each function that changes the machine (CHANGING) and each call
# k of it in the run with nothing failing, the program is ended at call k
# before the call takes effect (FailInjector /cut), then run again to its end
# with nothing failing, on the same machine. That second run must show the
# invariants above, and the machine must then be as the run with nothing
# failing left it (Wine's own bookkeeping aside), unless a row names the call.
#
# Every prefix's server and processes end with its run, and whatever still
# runs in the sweep's prefixes ends when the sweep ends or is stopped.
set -euo pipefail
ARGUMENTS=("$@")
ROOT="$1"
BUILD="$2"
RESULTS="$3"
shift 3
TEMPLATE="${KIT_WINE_TEMPLATE:?the prepared Wine prefix, as ./kit makes it}"
case "$BUILD" in
win32) WINE=/usr/lib/wine/wine ;;
win64) WINE=/usr/lib/wine/wine64 ;;
*) echo "the build swept is win32 or win64, not '$BUILD'" >&2; exit 2 ;;
esac
if [ "$BUILD" = win32 ] && [ "${KIT_WINE32:-}" = wow64 ]; then
    echo "[sweep] not swept: no debugger sees a 32-bit program in Wine's WoW64 mode" >&2
    exit 77
fi
SLICE=0
CRASH=0
while [ $# -gt 0 ]; do
    case "$1" in
    --slice) SLICE=1 ;;
    --crash) CRASH=1 ;;
    *) break ;;
    esac
    shift
done
MACHINES=("$@")
[ ${#MACHINES[@]} -gt 0 ] || MACHINES=(fresh msi legacy restart launcher7 launcher7-registered launcherxp launcherxp-registered)

WINESERVER=/usr/lib/wine/wineserver
PROGRAMS="$ROOT/dist/$BUILD"
HELPERS="$ROOT/build/$BUILD/testbin"
TABLE="$HELPERS/failure_returns.txt"
WORK="$ROOT/build/wine/sweep-$BUILD-$(basename "$RESULTS" .md)"
# The functions whose calls change the machine: file, folder, security,
# registry and process calls, the package-engine runs and the open (the
# scheduler's task calls go through COM objects that CoCreateInstance hands
# out: it is the last import before them).
CHANGING=(DeleteFileW RemoveDirectoryW SetFileAttributesW NtSetInformationFile SetFileSecurityW
    SetNamedSecurityInfoW SetSecurityInfo SetKernelObjectSecurity RegSetValueExW RegDeleteValueW
    SHDeleteKeyW SHDeleteValueW TerminateProcess PostMessageW ShellExecuteW ShellExecuteExW
    CoCreateInstance)
BOUND=30 # seconds a run may take; one takes about a second
# Runs at once, each in a copy of the machine of its own (KIT_SWEEP_JOBS;
# the machine's processors by default). The copies lie in KIT_SWEEP_RUNS
# when set (a memory file system, say: every run writes a whole prefix),
# each named by a link in the work folder.
JOBS="${KIT_SWEEP_JOBS:-$(nproc)}"
RUNS="${KIT_SWEEP_RUNS:-}"
# Only these calls, when set ("FUNCTION:K ...", as the rows of the results
# name them): to run again what a sweep reported, into results of its own.
ONLY=" ${KIT_SWEEP_CALLS:-} "
# No more slots than the disk holds copies of the prefix, besides the
# machines' own copies: a full disk would break runs for no fault of theirs.
prefix_kb="$(du -sk "$TEMPLATE" 2>/dev/null | cut -f1)"
free_kb="$(df -Pk "${RUNS:-$ROOT/build}" 2>/dev/null | awk 'NR == 2 { print $4 }')"
if [ -n "$prefix_kb" ] && [ -n "$free_kb" ] && [ "$prefix_kb" -gt 0 ]; then
    room=$((free_kb / (prefix_kb + prefix_kb / 4) - 3))
    [ "$room" -ge 1 ] || room=1
    if [ "$room" -lt "$JOBS" ]; then
        echo "[sweep] $room runs at once, not $JOBS: the disk holds no more copies of the prefix" >&2
        JOBS="$room"
    fi
fi
KIT='C:\Ferrolux Kit'
# Where the scheduler's class is served from, in the view of the build swept.
SCHEDULER_SERVER='HKLM\Software\Classes\CLSID\{0F87369F-A4E5-4CFC-BD3E-73E6154572DD}\InprocServer32'
# What Launcher's logon task starts on the Vista machines, as MachineState
# shows it: its command line as given (the tray program's path, quoted).
LAUNCHER_TASK="\"$KIT\\FerroluxApp.exe\", at logon"

export WINEDEBUG=-all
export WINEDLLOVERRIDES='winedbg.exe=d;winemenubuilder.exe=d'

log() { printf '[sweep] %s\n' "$*" >&2; }
# A file of the build or programs' folder by its drive (no drive reaches /).
source "$ROOT/tests/support/kit_drives.sh"
winpath() { kit_winpath "$ROOT" "$1"; }
quiet() { "$@" >/dev/null 2>&1; }
# Every Wine program of a prefix, its server included, runs confined
# (tools/confined.sh, where this machine makes mount namespaces): it may
# write in the prefix and in the run's output folder (OUTPUT, set by the
# run), and nowhere else. The server matters most: Wine's server opens the
# files its programs open.
CONFINED=()
in_prefix() { # prefix command...
    if [ ${#CONFINED[@]} -eq 0 ]; then
        WINEPREFIX="$1" "${@:2}"
    else
        WINEPREFIX="$1" "${CONFINED[@]}" "$1" ${OUTPUT:+"$OUTPUT"} -- "${@:2}"
    fi
}
state() { in_prefix "$1" "$WINE" "$HELPERS/MachineState.exe" "${@:2}" | tr -d '\r'; }
stop_server() { in_prefix "$1" "$WINESERVER" -k >/dev/null 2>&1 || true; in_prefix "$1" "$WINESERVER" -w >/dev/null 2>&1 || true; }

# Processes of the sweep's prefixes (Wine passes WINEPREFIX on to every
# process it starts, the server and the desktop included).
sweep_processes() {
    grep -lasF "WINEPREFIX=$WORK/" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3 || true
}
descendants() { # pid
    local child
    for child in $(ps -o pid= --ppid "$1" 2>/dev/null); do
        descendants "$child"
        echo "$child"
    done
}
# Ends what the sweep started and what still runs in its prefixes, its
# servers included: when the sweep ends, breaks or is stopped. A slot ended
# in the middle of a run may still be starting one: again until none is left.
end_everything() {
    trap - EXIT INT TERM
    local pids _
    for _ in $(seq 20); do
        pids="$(echo $(descendants $$) $(sweep_processes))"
        [ -n "$pids" ] || break
        kill -9 $pids 2>/dev/null || true
        sleep 0.5
    done
    [ -z "$RUNS" ] || rm -rf "${RUNS:?}/$(basename "$WORK")"-run*
    # A whole prefix each: a sweep that broke or was stopped leaves none, nor
    # the copy of the machine it was sweeping.
    rm -rf "${WORK:?}"/run* "${WORK:?}"/out[0-9]*
    local machine
    for machine in "${MACHINES[@]}"; do
        [[ ! "$machine" =~ ^[a-z0-9-]+$ ]] || rm -rf "${WORK:?}/$machine"
    done
}
trap end_everything EXIT
trap 'exit 130' INT TERM

# The sweep itself runs in a child of this process, which only waits for it:
# a stop (INT or TERM) then ends the whole sweep at once, whatever step it is
# in (a shell takes a signal only between its foreground commands, and a
# machine's layout or its first run takes a minute under load). The results
# are then as they were before the sweep, or say that they are incomplete.
readonly INCOMPLETE="Incomplete: this sweep was stopped before it had swept every machine it was given; a machine it had not finished keeps the rows of the sweep before, if any."
mark_if_incomplete() {
    rm -f "$RESULTS.new"
    [ -f "$RESULTS" ] || return 0
    ! cmp -s "$RESULTS" "$WORK/results.before" || return 0
    printf '\n%s\n' "$INCOMPLETE" >>"$RESULTS"
}
if [ -z "${KIT_SWEEP_CHILD:-}" ]; then
    mkdir -p "$WORK"
    rm -f "$WORK/results.before"
    [ ! -f "$RESULTS" ] || cp "$RESULTS" "$WORK/results.before"
    trap 'end_everything; mark_if_incomplete; exit 130' INT TERM
    KIT_SWEEP_CHILD=1 bash "${BASH_SOURCE[0]}" "${ARGUMENTS[@]}" &
    status=0
    wait $! || status=$?
    # The child stopped by itself (a TERM to it alone).
    [ $status -ne 130 ] || mark_if_incomplete
    exit $status
fi

if "$ROOT/tools/confined.sh" --check; then
    CONFINED=("$ROOT/tools/confined.sh")
else
    log "this machine makes no mount namespace (unshare --mount): the runs are not kept from writing outside their prefixes"
fi

# Functions the table can fail.
mapfile -t FAILABLE < <(awk '!/^#/ && NF >= 4 && $2 != "never" && $2 != "runtime" && $2 != "data" { print $1 }' "$TABLE")
failable() { local f; for f in "${FAILABLE[@]}"; do [ "$f" = "$1" ] && return 0; done; return 1; }
changing() { local f; for f in "${CHANGING[@]}"; do [ "$f" = "$1" ] && return 0; done; return 1; }

program_of() { case "$1" in launcher*) echo Launcher ;; *) echo Setup ;; esac; }

# --- sample machines -----------------------------------------------------------

# Lays out a machine in a copy of the template, once per sweep.
prepare_machine() { # name dir
    local name="$1" dir="$2"
    rm -rf "$dir"
    cp -a "$TEMPLATE" "$dir"
    in_prefix "$dir" "$WINESERVER" -p
    quiet in_prefix "$dir" "$WINE" cmd /c exit || true
    # The bench's recording Task Scheduler in place of Wine's, which takes no
    # logon trigger: the programs register, replace and delete real task
    # definitions, kept in the machine's System32\Tasks, and the machine's
    # own tasks are laid out through it.
    quiet in_prefix "$dir" "$WINE" reg add "$SCHEDULER_SERVER" /ve /d "$(winpath "$HELPERS/RecordingTaskScheduler.dll")" \
        /f "/reg:${BUILD#win}"
    local kit="$dir/drive_c/Ferrolux Kit"
    mkdir -p "$kit/data"
    case "$name" in
    launcher*)
        cp "$PROGRAMS/Launcher.exe" "$kit/"
        case "$name" in launcherxp*)
            quiet in_prefix "$dir" "$WINE" reg add 'HKCU\Software\Wine\AppDefaults\Launcher.exe' /v Version /d winxp64 /f ;;
        esac
        [ "$name" != launcher7-registered ] || state "$dir" task "Orvane Ferrolux" FerroluxApp >/dev/null
        [ "$name" != launcherxp-registered ] ||
            quiet in_prefix "$dir" "$WINE" reg add 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Run' \
                /v FerroluxAppTray /d "\"$KIT\\FerroluxApp.exe\"" /f
        ;;
    *)
        cp "$PROGRAMS/Setup.exe" "$kit/"
        # A whole package: Setup removes an installed version only for a kit
        # whose package the package engine accepts.
        cp "$HELPERS/packages/Ferrolux-2.1.0.msi" "$kit/data/409.msi"
        # The package's opener and the package engine: the Recorder, which
        # notes its start (KIT_RECORDER_LOG) and ends at once.
        local recorder
        recorder="$(winpath "$HELPERS/Recorder.exe")"
        quiet in_prefix "$dir" "$WINE" reg add 'HKCR\.msi' /ve /d Msi.Package /f
        quiet in_prefix "$dir" "$WINE" reg add 'HKCR\Msi.Package\shell\Open\command' /ve \
            /d "\"$recorder\" /i \"%1\" %*" /f
        case "$name" in
        msi)
            quiet in_prefix "$dir" "$WINE" msiexec /i "$(winpath "$HELPERS/packages/Ferrolux-2.0.4.msi")" /qn
            ;;
        legacy)
            state "$dir" legacy >/dev/null
            ;;
        restart)
            state "$dir" restart-pending >/dev/null
            ;;
        esac
        local system
        for system in system32 syswow64; do
            [ -d "$dir/drive_c/windows/$system" ] && cp "$HELPERS/Recorder.exe" "$dir/drive_c/windows/$system/msiexec.exe"
        done
        quiet in_prefix "$dir" "$WINE" reg add 'HKCU\Software\Wine\DllOverrides' /v msiexec.exe /d native /f
        ;;
    esac
    # The machine's tasks and Run values as the runs' checks compare them.
    state "$dir" show | grep -E '^(task|Run) ' >"$WORK/$name.tasks"
    stop_server "$dir"
}

# Where the machine's tray program lies, when it runs one.
tray_of() { # name dir
    local found=""
    case "$1" in
    msi) found="$(cd "$2/drive_c" && ls -d Program\ Files*/Orvane/Ferrolux/FerroluxApp.exe 2>/dev/null | head -1)" ;;
    legacy) found="$(cd "$2/drive_c" && ls -d Program\ Files*/Orvane\ Utility/Ferrolux/FerroluxApp.exe 2>/dev/null | head -1)" ;;
    esac
    [ -z "$found" ] || printf 'C:\\%s' "${found//\//\\}"
}

# The places a run may change (extended regular expressions over the
# snapshot's lines, without case), beyond Wine's own bookkeeping. Each
# pattern ends at a separator: a key's "\" or "|", a folder's "/", or the
# line's end.
FILE='file( [^ ]+){5} \./drive_c/'
allowed_changes() { # name
    # Wine's own: the desktop, when a run starts it, writes the display and
    # monitor classes and devices anew, without the classes' names (a run
    # that ends while it writes leaves some of them out), and the video
    # devices; the server's per-session keys.
    echo '^reg HKLM\\System\\CurrentControlSet\\(Control\\(Class\\\{4D36E96[8E]-E325-11CE-BFC1-08002BE10318\}|Video)|Enum\\DISPLAY)\\'
    echo '^reg HKLM\\System\\CurrentControlSet\\Control\\Class\\\{4D36E96[8E]-E325-11CE-BFC1-08002BE10318\}\|(@|"Class")='
    # The device manager's rewrite of a PCI device's properties, when it
    # enumerates the machine's devices anew during a run.
    echo '^reg HKLM\\System\\CurrentControlSet\\Enum\\PCI\\[^\\|]+\\[^\\|]+\\Properties(\\|\|)'
    echo '^reg HKCU\\Volatile Environment(\\|\|)'
    # The console's defaults, written when a console program first runs.
    echo '^reg HKCU\\Console\|'
    case "$1" in
    legacy)
        echo "^${FILE}Program Files[^/]*/Orvane Utility/Ferrolux(/| |$)"
        echo "^${FILE}ProgramData/Microsoft/Windows/Start Menu/Programs/Orvane Utility/Ferrolux\\.lnk$"
        # On this Vista machine the tray program's Run value goes, the two
        # older ones only before Vista.
        echo '^reg HKLM\\SOFTWARE\\(Wow6432Node\\)?Microsoft\\Windows\\CurrentVersion\\Run\|"FerroluxAppTray"='
        echo '^reg HKLM\\SOFTWARE\\(Wow6432Node\\)?Microsoft\\Windows\\CurrentVersion\\Uninstall\\\{D5C3A4F7-5E0B-4F1B-8C55-6D7A2E9B0C31\}\|'
        # Wine lists a key without values only while it has no subkeys either.
        echo '^reg HKLM\\SOFTWARE\\(Wow6432Node\\)?Microsoft\\Windows\\CurrentVersion\\Uninstall\|$'
        # The old logon task's definition (the recording scheduler keeps no
        # other record of it); what it starts is checked on its own.
        echo "^${FILE}windows/system32/tasks/Ferrolux$"
        # Wine's known-folder manager, asked by the removal's guard for every
        # folder it lists, writes the defaults of the folders it names by a
        # value of this key and finds without one (the profiles' root, the
        # 64-bit Program Files folders) the first time a program asks.
        echo '^reg HKLM\\Software\\(Wow6432Node\\)?Microsoft\\Windows\\CurrentVersion\|"(Users|ProgramFilesX64|ProgramFilesCommonX64)"='
        ;;
    launcher7*)
        echo "^${FILE}windows/system32/tasks/(Orvane Ferrolux|FerroluxApp)$"
        ;;
    launcherxp*)
        # The value with the tray program beside Launcher, and nothing else.
        echo '^reg HKLM\\Software\\(Wow6432Node\\)?Microsoft\\Windows\\CurrentVersion\\Run\|"FerroluxAppTray"="\\"C:\\\\Ferrolux Kit\\\\FerroluxApp\.exe\\""$'
        ;;
    esac
}

# --- snapshots -------------------------------------------------------------------

# The machine as lines: every file, folder and link of the prefix (the
# registry files aside) as "file TYPE MODE SIZE HASH DOSATTRIB PATH" (a
# folder's size, hash and a link's hash "-", a link's target after " -> ";
# Wine keeps the hidden and system attributes in the extended attribute
# user.DOSATTRIB), and every registry value of every registry file under its
# key (time stamps left out). The server must be down, so that the registry
# files are whole.
snapshot() { # dir
    (
        cd "$1"
        find . -type f ! -regex '\./[^/]*\.reg' -print0 | xargs -0 -r -n 200 sha1sum | sed 's/^/hash /'
        getfattr -R -P --absolute-names -m '^user\.DOSATTRIB$' -d . 2>/dev/null | sed 's/^/attr /'
        find . -mindepth 1 ! -regex '\./[^/]*\.reg' -printf 'entry %y %m %s %p\t%l\n'
    ) | awk '
        $1 == "hash" { h = $2; p = substr($0, length($1) + length($2) + 4); hash[p] = h; next }
        $1 == "attr" && $2 == "#" && $3 == "file:" { at = substr($0, 14); next }
        $1 == "attr" && index($2, "user.DOSATTRIB=") == 1 { v = substr($2, 16); gsub(/"/, "", v); dos[at] = v; next }
        $1 == "entry" {
            split(substr($0, 7), parts, "\t"); split(parts[1], f, " ")
            p = substr(parts[1], length(f[1]) + length(f[2]) + length(f[3]) + 4)
            size = f[1] == "f" ? f[3] : "-"
            line = "file " f[1] " " f[2] " " size " " (p in hash ? hash[p] : "-") " " (p in dos ? dos[p] : "-") " " p
            if (f[1] == "l") line = line " -> " parts[2]
            print line
        }' | LC_ALL=C sort
    local hive root
    for hive in system:HKLM user:HKCU 'userdef:HKU\.DEFAULT'; do
        root="${hive#*:}"
        [ -f "$1/${hive%%:*}.reg" ] || continue
        awk -v root="$root" '
            /^\[/ { key = $0; sub(/^\[/, "", key); sub(/\][^]]*$/, "", key); gsub(/\\\\/, "\\", key)
                     print "reg " root "\\" key "|"; next }
            /^#/ || /^$/ || /^WINE REGISTRY/ { next }
            { print "reg " root "\\" key "|" $0 }' "$1/${hive%%:*}.reg"
    done | LC_ALL=C sort
}

# What differs between two snapshots beyond the allowed changes, and how a
# broken run is named in the results (changes.sh).
source "$(dirname "${BASH_SOURCE[0]}")/changes.sh"

# --- runs ------------------------------------------------------------------------

# Copies the machine for a run: a full copy (a reflink where the file system
# has them), so that no run's write reaches another run or the machine.
copy_machine() { # from to
    local copy="$2"
    [ -z "$RUNS" ] || copy="$RUNS/$(basename "$WORK")-$(basename "$2")"
    rm -rf "$2" "$copy"
    cp -a --reflink=auto "$1" "$copy" || return 1
    [ "$copy" = "$2" ] || ln -s "$copy" "$2"
}

# Starts the tray program and waits until it runs (30 s at most: a loaded
# machine takes its time).
start_tray() { # dir path
    (in_prefix "$1" "$WINE" "$2" >/dev/null 2>&1 &)
    local _
    for _ in $(seq 150); do
        state "$1" show | grep -q '^tray program	running' && return 0
        sleep 0.2
    done
    return 1
}

# What a run prints when the machine, not the program, failed it: Wine could
# not start the program (a loaded machine makes it answer with an internal
# error now and then), or the tray program or the driver stand-in in time.
readonly NOT_STARTED_TRAY="the tray program did not start before the run"
readonly NOT_STARTED_DRIVER="the driver stand-in did not start before the run"
readonly NOT_STARTED_PROGRAM="FailInjector could not run it"
# A copy cut short (a full disk: each run copies a whole prefix) would show
# as a machine with most of it removed.
readonly NOT_COPIED="the machine could not be copied for the run"

# One run in the given slot, made once more on a fresh copy when the machine
# failed it; prints what broke, one item a line (nothing for a clean run).
run_once() { # name fail(F:k or empty) slot
    local problems
    problems="$(run_attempt "$@")"
    if grep -qF -e "$NOT_STARTED_TRAY" -e "$NOT_STARTED_DRIVER" -e "$NOT_STARTED_PROGRAM" -e "$NOT_COPIED" <<<"$problems"; then
        problems="$(run_attempt "$@")"
    fi
    [ -z "$problems" ] || printf '%s\n' "$problems"
}

# One run in the given slot (its own copy of the machine, report and
# recorder, so that runs in other slots go on beside it); prints what broke,
# one item a line. Leaves the report in $WORK/out<slot>/run.report.txt, with the
# counts and the call log for the recording. In the crash sweep the program
# is first ended at the call (FailInjector /cut) and then run again to its
# end on the same machine, which must then be as the run with nothing
# failing left it ($WORK/<name>.after).
run_attempt() { # name fail(F:k or empty) slot
    local name="$1" fail="$2" slot="$3" program
    program="$(program_of "$name")"
    local machine="$WORK/$name" run="$WORK/run$slot"
    if ! copy_machine "$machine" "$run" 2>/dev/null; then
        echo "$NOT_COPIED ($(df -h --output=avail "$(dirname "$(readlink -f "$run")")" | tail -1 | tr -d ' ') free)"
        return
    fi
    # What the run's programs write beside the prefix: the report, the
    # recorder's log. The server, which opens every file its programs open,
    # is confined to them and the prefix as well.
    local OUTPUT="$WORK/out$slot"
    rm -rf "$OUTPUT"
    mkdir -p "$OUTPUT"
    in_prefix "$run" "$WINESERVER" -p
    local tray
    tray="$(tray_of "$name" "$run")"
    if [ -n "$tray" ] && ! start_tray "$run" "$tray"; then
        echo "$NOT_STARTED_TRAY"
    fi
    local recorder="$OUTPUT/recorder.log" report="$OUTPUT/run.report" out="$WORK/injector$slot.out"
    local boxes="$WORK/boxes$slot" closer=""
    rm -f "$boxes" "$boxes.txt"
    if [ "$name" = restart ]; then
        # The warning box is answered beside the run (its output unfiltered:
        # a pipe would hold its first line back). A new server starts no driver.
        in_prefix "$run" "$WINE" "$HELPERS/MachineState.exe" close-boxes >"$boxes" 2>/dev/null &
        closer=$!
        local _
        for _ in $(seq 150); do
            grep -qs '^closing' "$boxes" && break
            sleep 0.2
        done
        state "$run" start-driver >/dev/null || echo "$NOT_STARTED_DRIVER"
    fi
    local cut=""
    if [ $CRASH -eq 1 ] && [ -n "$fail" ]; then
        cut="$fail"
        fail=""
        run_program "$name" "$run" "$recorder.cut" "$report.cut" "$out" "/cut:$cut"
        tr -d '\r' <"$report.cut" >"$report.cut.txt" 2>/dev/null || true
        grep -qx 'end cut' "$report.cut.txt" ||
            echo "the program was not ended at $cut: $(grep -m1 '^end ' "$report.cut.txt" 2>/dev/null || echo 'no report')"
    fi
    run_program "$name" "$run" "$recorder" "$report" "$out" ${fail:+"/fail:$fail"}
    if [ -n "$closer" ]; then
        state "$run" stop >/dev/null || true
        wait "$closer" || true
        tr -d '\r' <"$boxes" >"$boxes.txt"
    fi
    # The machine as MachineState shows it, where the checks need it: the
    # tray program, the tasks.
    local shown="$WORK/shown$slot" trayAfter=""
    rm -f "$shown"
    case "$name" in launcher7* | legacy | msi) state "$run" show >"$shown" || true ;; esac
    [ -z "$tray" ] || trayAfter="$(awk -F'\t' '$1 == "tray program" { print $2 }' "$shown")"
    stop_server "$run"
    [ -f "$report" ] || { echo "no report"; return; }
    tr -d '\r' <"$report" >"$report.txt"
    local strict=strict
    [ -z "$cut" ] || strict=""
    check_run "$name" "$fail" "$report.txt" "$recorder" "$trayAfter" "$boxes.txt" "$run" "$strict" "$shown"
    snapshot "$run" >"$WORK/snapshot$slot"
    if [ -n "$cut" ]; then
        differences "$WORK/$name.after" "$WORK/snapshot$slot" wine
    else
        differences "$WORK/$name.before" "$WORK/snapshot$slot" "$name"
    fi
}

# One run of the machine's program under FailInjector (with its option:
# /fail:F:k, /cut:F:k or none); prints what kept it from running.
run_program() { # name run recorder report out [option]
    local name="$1" run="$2" recorder="$3" report="$4" out="$5" program
    program="$(program_of "$name")"
    local line=("$KIT\\$program.exe")
    case "$name" in
    launcher*) line+=("$KIT\\FerroluxApp.exe") ;;
    *) line+=(/qn) ;;
    esac
    KIT_RECORDER_LOG="$(winpath "$recorder")" in_prefix "$run" "$WINE" "$HELPERS/FailInjector.exe" \
        "/table:$(winpath "$TABLE")" "/report:$(winpath "$report")" "${@:6}" \
        "/timeout:$BOUND" "${line[@]}" >"$out" 2>&1 ||
        echo "$NOT_STARTED_PROGRAM (exit code $?): $(tr -d '\r' <"$out" | paste -sd' ' | cut -c1-200)"
    # The package's opener runs on after Setup has ended (when Setup opened it).
    if [ "$program" = Setup ] && ! grep -qs '^count ShellExecuteW 0' "$report" && ! grep -qs '^end cut' "$report"; then
        local _
        for _ in $(seq 50); do
            grep -qs 'data\\409.msi' "$recorder" && break
            sleep 0.1
        done
    fi
}

# The invariants a report must show, and with "strict" what the run must have
# done (a run after a cut one may find that done already).
check_run() { # name fail report recorder trayAfter boxes run strict shown
    local name="$1" fail="$2" report="$3" recorder="$4" trayAfter="$5" boxes="$6" run="$7" strict="$8" shown="$9"
    local end
    end="$(awk '$1 == "end" { $1 = ""; print substr($0, 2) }' "$report")"
    case "$end" in
    "exit 0") ;;
    timeout) echo "did not end within $BOUND s" ;;
    crashed) echo "crashed: $(grep -m1 unhandled "$report" || true)" ;;
    *) echo "ended with: ${end:-nothing}" ;;
    esac
    # The checked build's traps and faults raise these; Wine raises none of
    # them on its own on these paths.
    grep -E '^exception 0x(C0000005|C000001D|C0000409|C0000374|C00000FD)' "$report" | sed 's/^/raised /' || true
    grep -E '^(unlisted|error) ' "$report" | sed 's/^/injector: /' || true
    local tokens
    tokens="$(trace_tokens "$name" "$report")"
    grep -qEx "$(trace_order "$name" "$strict")" <<<"$tokens" || echo "trace out of order or unknown: $tokens"
    local opened=1
    grep -q 'data\\409.msi' "$recorder" 2>/dev/null || opened=0
    case "$name" in
    launcher7*) check_launcher_tasks "$name" "$shown" ;;
    launcherxp*) ;;
    restart)
        if [ "$tokens" = S ]; then
            check_restart_refusal "$report" "$recorder" "$boxes"
        else
            echo "the pending restart was not detected"
            [ $opened -eq 1 ] || echo "the package was not opened"
        fi
        ;;
    *)
        [ $opened -eq 1 ] || echo "the package was not opened"
        ;;
    esac
    if [ -n "$trayAfter" ] && [ "$trayAfter" != "not running" ]; then
        echo "the tray program was left running"
    fi
    local old=""
    case "$name" in
    msi | legacy)
        old="$(old_version "$name" "$run" "$shown")"
        case "$old" in gone | kept) ;; *) printf '%s\n' "$old" ;; esac
        [ "$name" != legacy ] || check_old_start_entries "$name" "$shown"
        ;;
    esac
    [ "$strict" = strict ] || return 0
    case "$name" in
    msi)
        grep -q '/fv ".*data\\409.msi" /qn /norestart' "$recorder" 2>/dev/null ||
            echo "the package engine did not re-cache the new package"
        grep -qF '/uninstall {A859E3E5-C62F-4BFA-AF1D-2B95E03166AF} /qn' "$recorder" 2>/dev/null ||
            echo "the package engine did not uninstall 2.0.4"
        ;;
    legacy)
        [ "$old" != kept ] || echo "the old version was kept for the next run"
        ;;
    esac
}

# The old version's start entries after a run: each gone or as it was, never
# starting anything else.
check_old_start_entries() { # name shown
    local label what now
    for label in "task Ferrolux" "Run FerroluxAppTray"; do
        what="${label/#task/logon task}"
        now="$(shown_item "$2" "$label")"
        case "$now" in
        absent | "$(shown_item "$WORK/$1.tasks" "$label")") ;;
        *) echo "the old ${what/#Run/Run value} starts something else: ${now:-nothing shown}" ;;
        esac
    done
}

# An item of what MachineState showed.
shown_item() { # shown label
    awk -F'\t' -v label="$2" '$1 == label { print $2 }' "$1" 2>/dev/null
}

# Launcher's tasks after a run on a Vista machine: its logon task registered
# for the tray program beside it, or, where a failure kept it from that, as
# it was or gone; never one that starts anything else. The older task of an
# earlier registration gone.
check_launcher_tasks() { # name shown
    local task before
    task="$(shown_item "$2" "task Orvane Ferrolux")"
    before="$(shown_item "$WORK/$1.tasks" "task Orvane Ferrolux")"
    case "$task" in
    "$LAUNCHER_TASK") ;;
    absent | "$before") echo "the logon task was not registered" ;;
    *) echo "the logon task starts something else: ${task:-nothing shown}" ;;
    esac
    task="$(shown_item "$2" "task FerroluxApp")"
    case "$task" in
    absent) ;;
    "$(shown_item "$WORK/$1.tasks" "task FerroluxApp")") echo "the older task FerroluxApp was left" ;;
    *) echo "the older task FerroluxApp starts: ${task:-nothing shown}" ;;
    esac
}

# The earlier version as a run left it: "gone" (its folder, shortcut and
# uninstall entry, and for the script-installed one its start entries: on
# this Vista machine the logon task and the tray program's Run value), "kept"
# when the next run still finds it (its uninstall entry and, for the
# script-installed one, its shortcut there, and its folder, where it stays,
# holding the tray program or nothing, as a removal cut between the tray
# program and the folder leaves it), else what orphans it: a folder without
# the way to it. With the folder gone, what is left is named on its own.
# (The package engine of the sweep is the Recorder, which removes nothing:
# on the msi machine 2.0.4 stays, and only what Setup did by itself shows.)
old_version() { # name run shown
    local folder shortcut="" entry="" starts=()
    case "$1" in
    msi)
        folder="$(cd "$2/drive_c" && ls -d Program\ Files*/Orvane/Ferrolux 2>/dev/null | head -n1)"
        ! grep -qiF 'Uninstall\\{A859E3E5-C62F-4BFA-AF1D-2B95E03166AF}]' "$2/system.reg" || entry=1
        shortcut="$entry"
        ;;
    legacy)
        folder="$(cd "$2/drive_c" && ls -d Program\ Files*/Orvane\ Utility/Ferrolux 2>/dev/null | head -n1)"
        [ ! -e "$2/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Orvane Utility/Ferrolux.lnk" ] ||
            shortcut=1
        ! grep -qiF 'Uninstall\\{D5C3A4F7-5E0B-4F1B-8C55-6D7A2E9B0C31}]' "$2/system.reg" || entry=1
        [ "$(shown_item "$3" "task Ferrolux")" = absent ] || starts+=("logon task")
        [ "$(shown_item "$3" "Run FerroluxAppTray")" = absent ] || starts+=("Run value")
        ;;
    esac
    if [ -z "$folder" ] && [ -z "$shortcut" ] && [ -z "$entry" ] && [ ${#starts[@]} -eq 0 ]; then
        echo gone
    elif [ -n "$shortcut" ] && [ -n "$entry" ] &&
        { [ -z "$folder" ] || [ -e "$2/drive_c/$folder/FerroluxApp.exe" ] || [ -z "$(ls -A "$2/drive_c/$folder")" ]; }; then
        echo kept
    elif [ -z "$folder" ]; then
        # Nothing of the installation is stranded: leftovers of their own.
        [ -z "$shortcut" ] || echo "the shortcut was left"
        [ -z "$entry" ] || echo "the uninstall entry was left"
        local start
        for start in "${starts[@]}"; do echo "the old $start was left"; done
    else
        local what=()
        if [ -n "$folder" ]; then
            what=("its folder")
            [ -e "$2/drive_c/$folder/FerroluxApp.exe" ] || what=("its folder without the tray program")
        fi
        [ -z "$shortcut" ] || what+=("its shortcut")
        [ -z "$entry" ] || what+=("its uninstall entry")
        local start
        for start in "${starts[@]}"; do what+=("its $start"); done
        echo "the old version was orphaned: only $(IFS=,; echo "${what[*]}" | sed 's/,/, /g') left"
    fi
}

# Setup refused to go on while a restart is pending: the warning box was
# shown, nothing looked up, nothing opened.
check_restart_refusal() { # report recorder boxes
    local caption='Please restart your computer first'
    local text='You have just uninstalled the Ferrolux without restarting your computer.\nPlease restart your computer and install it again!'
    grep -qxF "box"$'\t'"$caption"$'\t'"$text" "$3" 2>/dev/null ||
        echo "the restart warning was not shown$(grep '^box' "$3" 2>/dev/null | paste -sd' ' | cut -c1-160 | sed 's/^./; boxes: &/')"
    ! grep -qE '^count RegEnumKeyExW [1-9]' "$1" || echo "an installed version was looked up"
    ! grep -qE '^count ShellExecuteW [1-9]' "$1" || echo "the package was opened"
    ! grep -q 'data\\409.msi' "$2" 2>/dev/null || echo "the package was opened"
}

# The trace as one letter a line, "?" for a text the program does not send.
trace_tokens() { # name report
    awk -v program="$(program_of "$1")" '
        function token(text) {
            if (program == "Launcher")
                return text ~ /^<FerroluxApp><Launcher> nCmdShow = -?[0-9]+$/ ? "C" : "?"
            if (substr(text, 1, 26) != "<FerroluxApp><MSIstarter> ") return "?"
            text = substr(text, 27)
            if (text == "Start MSIStarter") return "S"
            if (text ~ /^Own path not read whole into its [0-9]+-character buffer: /) return "U"
            if (text == "Need to remove previous version") return "N"
            if (text == "Installed version kept: C:\\Ferrolux Kit\\data\\409.msi is missing or not a package") return "Q"
            if (text == "Original input list: FerroluxApp.exe") return "O"
            if (text == "Input list of process to be killed: ferroluxapp.exe") return "I"
            if (text ~ /^.+  \(PID: [0-9]+\)$/) return "P"
            if (text == "Found ferroluxapp.exe") return "F"
            if (text == "Terminated ferroluxapp.exe") return "T"
            if (text == "Failed to terminate ferroluxapp.exe") return "X"
            if (text == "Remove InstallShield-based package") return "L"
            if (text == "Remove MSI-based package") return "M"
            if (text ~ /^szLnk = .+$/) return "K"
            if (text ~ /^szLnk after FindFirstFile = .+$/) return "A"
            if (text ~ /^RemoveFolder, ignore ".*" folder$/) return "R"
            if (text ~ /^[1-9][0-9]* entries of ".*" left: the shortcut and the uninstall entry stay for the next run$/) return "E"
            if (text ~ /^The (logon task|Run value) ".*" is left: the shortcut and the uninstall entry stay for the next run$/) return "G"
            if (text == "Install new version") return "W"
            if (text == "Try to launch C:\\Ferrolux Kit\\data\\409.msi") return "Y"
            return "?"
        }
        # Lines that end with a line break, and the two texts that have none.
        $1 == "trace" || $1 == "trace-part" {
            kind = $1; text = substr($0, length(kind) + 2)
            t = token(text)
            if ((kind == "trace-part") != (t == "L" || t == "M")) t = "?"
            printf "%s", t
        }' "$2"
}

# The orders the parts allow, over the letters of trace_tokens: with
# "strict", an installed version is removed; without, it may be gone already.
trace_order() { # name strict
    local kill='(NOI(P(F(T|X))?)*' optional='?'
    [ "$2" != strict ] || optional=""
    case "$1" in
    fresh) echo 'S(U|WY)' ;;
    restart) echo 'S(U|WY)?' ;;
    msi) echo "S(U|${kill}M)${optional}WY)" ;;
    legacy) echo "S(U|${kill}L(K|A|G|R|E)*)${optional}WY)" ;;
    launcher*) echo 'C' ;;
    esac
}

# Whether a list of this folder excuses what a run saw (judge.sh): prints
# the reason when it does.
judged() { # file machine function k < problems
    "$(dirname "${BASH_SOURCE[0]}")/judge.sh" "$(dirname "${BASH_SOURCE[0]}")/$1" "${@:2}"
}

# --- the sweep --------------------------------------------------------------------

# What the results are of: the same for every sweep of this kind and build.
results_header() {
    if [ $CRASH -eq 1 ]; then
        echo "# Crash sweep"
        echo
        echo "The program ended at every call of every function that changes the machine"
        echo "($( [ $SLICE -eq 1 ] && echo 'only the first call of each function: the slice of ./kit test' || echo 'all calls' )), then run again to its end;"
    else
        echo "# Fault-injection sweep"
        echo
        echo "Every call of every Windows function the table of failure returns can fail"
        echo "($( [ $SLICE -eq 1 ] && echo 'only the first call of each function: the slice of ./kit test' || echo 'all calls' )),"
    fi
    if [ "$BUILD" = win32 ]; then
        echo "one at a time, in whole runs of the shipped build (win32, dist/win32) under Wine."
    else
        echo "one at a time, in whole runs of the $BUILD build under Wine."
    fi
}

# The rows of machines not swept this time, from results of the same kind
# written before: one "table<TAB>row" line each.
earlier_rows() {
    [ -f "$RESULTS" ] && [ "$(head -5 "$RESULTS")" = "$(results_header)" ] || return 0
    awk -v swept=" ${MACHINES[*]} " '
        /^\| machine \| program / { table = "summary"; next }
        /^\| machine \| failed function \| call \| what the checks saw \| why / { table = "expected"; next }
        /^\| machine \| failed function \| call \| what the checks saw \| the fault / { table = "faults"; next }
        /^\| machine \| failed function \| call \| what broke / { table = "broken"; next }
        /^\|---/ || !/^\| / { next }
        { machine = $0; sub(/^\| /, "", machine); sub(/ \|.*/, "", machine)
          if (index(swept, " " machine " ") == 0) print table "\t" $0 }' "$RESULTS"
}

# Writes the results of the machines swept so far, after those kept.
write_results() {
    {
        results_header
        echo
        echo "| machine | program | functions | calls $([ $CRASH -eq 1 ] && echo ended || echo failed) | runs | time | swept |"
        echo "|---|---|---|---|---|---|---|"
        printf '%s\n' "${summary[@]}"
        echo
        if [ ${#expected[@]} -gt 0 ]; then
            echo "## Runs that end as the programs' failure handling prescribes"
            echo
            echo "| machine | failed function | call | what the checks saw | why it is so |"
            echo "|---|---|---|---|---|"
            printf '%s\n' "${expected[@]}"
            echo
        fi
        if [ ${#faults[@]} -gt 0 ]; then
            echo "## Faults found and not yet mended"
            echo
            echo "| machine | failed function | call | what the checks saw | the fault |"
            echo "|---|---|---|---|---|"
            printf '%s\n' "${faults[@]}"
            echo
        fi
        if [ ${#broken[@]} -eq 0 ]; then
            echo "No other run broke an invariant."
        else
            echo "## Runs that broke an invariant"
            echo
            echo "| machine | failed function | call | what broke |"
            echo "|---|---|---|---|"
            printf '%s\n' "${broken[@]}"
        fi
    } >"$RESULTS.new"
    # Whole or not at all: a stop may come at any time.
    mv "$RESULTS.new" "$RESULTS"
}

# Runs the listed failures of a machine in JOBS slots at once, each slot
# taking every JOBS-th one in turn; what run i broke lands in $WORK/broke/i.
run_failures() { # name failure...
    local name="$1"
    shift
    local failures=("$@") slot
    rm -rf "${WORK:?}/broke"
    mkdir -p "$WORK/broke"
    for ((slot = 0; slot < JOBS; slot++)); do
        (
            local i
            for ((i = slot; i < ${#failures[@]}; i += JOBS)); do
                run_once "$name" "${failures[i]}" "$slot" </dev/null >"$WORK/broke/$i" || true
            done
        ) &
    done
    wait
}

# What a broken run's row names of what it saw; all of it lies in a file of
# its own in $WORK/observed/NAME when the row names only the first items.
observed() { # name function k < problems
    local file="$WORK/observed/$1/$2-$3.txt"
    observations_cell "$file" "${file#"$ROOT"/}"
}

mkdir -p "$WORK"
summary=()
broken=()
expected=()
faults=()
while IFS=$'\t' read -r table row; do
    case "$table" in
    summary) summary+=("$row") ;;
    expected) expected+=("$row") ;;
    faults) faults+=("$row") ;;
    broken) broken+=("$row") ;;
    esac
done < <(earlier_rows)
broken_now=0
for name in "${MACHINES[@]}"; do
    case "$name" in fresh | msi | legacy | restart | launcher7 | launcher7-registered | launcherxp | launcherxp-registered) ;; *)
        echo "unknown sample machine: $name" >&2
        exit 2
        ;;
    esac
    started=$SECONDS
    rm -rf "${WORK:?}/observed/$name"
    mkdir -p "$WORK/observed/$name"
    log "$name: laying out the machine"
    prepare_machine "$name" "$WORK/$name"
    snapshot "$WORK/$name" >"$WORK/$name.before"
    log "$name: recording a run with nothing failing"
    problems="$(run_once "$name" "" 0 </dev/null)"
    # The machine as that run left it, for the crash sweep; the call log.
    cp "$WORK/snapshot0" "$WORK/$name.after"
    grep -E '^(calls|trace|trace-part) ' "$WORK/out0/run.report.txt" >"$WORK/$name.calls" || true
    [ -z "$problems" ] || log "$name: the run with nothing failing broke: $(head -1 <<<"$problems")"
    if [ -n "$problems" ]; then
        broken+=("| $name | (none) | - | $(observed "$name" none 0 <<<"$problems") |")
        broken_now=$((broken_now + 1))
    fi
    counts="$(awk '$1 == "count" { print $2, $3 }' "$WORK/out0/run.report.txt")"
    functions=0
    failures=()
    while read -r function count; do
        [ "$count" -gt 0 ] || continue
        if [ $CRASH -eq 1 ]; then changing "$function" || continue; else failable "$function" || continue; fi
        functions=$((functions + 1))
        last=$count
        [ $SLICE -eq 0 ] || last=1
        for k in $(seq 1 "$last"); do
            [ "$ONLY" = "  " ] || [[ "$ONLY" == *" $function:$k "* ]] || continue
            failures+=("$function:$k")
        done
    done <<<"$counts"
    log "$name: $functions functions, ${#failures[@]} calls to $([ $CRASH -eq 1 ] && echo end || echo fail), $JOBS at a time"
    run_failures "$name" "${failures[@]}"
    for i in "${!failures[@]}"; do
        function="${failures[i]%%:*}"
        k="${failures[i]##*:}"
        problems="$(cat "$WORK/broke/$i")"
        [ -n "$problems" ] || continue
        row="| $name | $function | $k | $(observed "$name" "$function" "$k" <<<"$problems") |"
        if reason="$(judged prescribed.txt "$name" "$function" "$k" <<<"$problems")"; then
            expected+=("$row $reason |")
        elif known="$(judged known_faults.txt "$name" "$function" "$k" <<<"$problems")"; then
            faults+=("$row $known |")
        else
            broken+=("$row")
            broken_now=$((broken_now + 1))
            log "$name: $function call $k broke: $(head -1 <<<"$problems")"
        fi
    done
    seconds=$((SECONDS - started))
    # A crash-sweep run is two runs of the program: the one ended, the one after.
    runs=$(((CRASH + 1) * ${#failures[@]} + 1))
    summary+=("| $name | $(program_of "$name") | $functions | ${#failures[@]} | $runs | $seconds s | $(date -u '+%Y-%m-%d %H:%M UTC') |")
    log "$name: $functions functions, ${#failures[@]} calls $([ $CRASH -eq 1 ] && echo ended || echo failed), $runs runs, $seconds s"
    rm -rf "${WORK:?}"/run* "${WORK:?}"/out* "${WORK:?}/broke" "${WORK:?}/$name"
    [ -z "$RUNS" ] || rm -rf "${RUNS:?}/$(basename "$WORK")"-run*
    write_results
done

log "results in $RESULTS"
[ $broken_now -eq 0 ]
