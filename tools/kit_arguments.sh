# The commands of ./kit and their arguments, checked before any work: ./kit
# sources this file and calls check_arguments with its own arguments before it
# takes its lock, installs or builds anything. A bad argument is named in one
# line and the run ends with 2; help (./kit help, -h, --help, COMMAND --help)
# prints every command with its options and ends the run with 0.
# Needs ROOT (the kit's folder).

kit_help() {
    cat <<'EOF'
usage: ./kit COMMAND [OPTIONS]

  build                 builds dist/win32 (the shipped 32-bit programs) and dist/win64
                        (the same sources 64-bit); signs dist/win32 when KIT_SIGN_PKCS12
                        names a code-signing certificate
  test [OPTIONS]        installs what is missing, builds, and runs every test under Wine
                        in two passes: the 32-bit build (what users get; natively or
                        through qemu-user), then the 64-bit one. Options, passed to ctest:
                          -R REGEX   only the tests whose names match
                          -E REGEX   leaves out the tests whose names match
                          -L REGEX   only the tests whose labels match (-LE leaves them out)
                          -j N       N tests at a time
                          -N         lists the tests, runs none
                          -V         every test's output; --output-on-failure is always on
                        KIT_WINE32=off|wine32|wow64 turns off or forces the 32-bit pass's way
  demo [--kit FOLDER] [fresh|msi|legacy]...
                        builds and runs Setup under Wine on sample machines (all three when
                        none is named), or the kit of a release folder (--kit), of the size
                        the demo runs here
  release PACKAGE.msi [--out DIR] [--programs FOLDER]
                        builds, then makes DIR/Ferrolux Kit (default dist/release), its zip
                        and SHA256SUMS from FOLDER's programs (default dist/win32)
  fuzz [SECONDS]        runs every fuzz target of the text rules, SECONDS each (1 to 9999999,
                        default 60)
  bench                 sizes and times of the programs against their floors (bench/results.md)
  sweep [--slice] [--crash] [MACHINE...]
                        fails every Windows call once in whole runs (tests/sweep/results.md);
                        --slice fails only each function's first call; --crash ends the
                        program at each call that changes the machine, then runs it again
                        (tests/sweep/results-crash.md)
  windows-bundle [--out DIR]
                        builds, then makes DIR/WindowsChecks.zip (default dist/windows-checks):
                        WindowsChecks.exe with the programs and test packages of both builds,
                        to check the kit on a disposable Windows machine (its README.txt)
  help                  this text (also -h, --help, COMMAND --help)

The options of demo, release and windows-bundle take their value after a blank or
an equals sign (--out DIR, --out=DIR); options may come before or after the
machines. A failed build shows the compiler's errors and exits with 1; a bad
argument is refused in one line with 2, before any build.
KIT_VERBOSE=1 shows the whole build output (else it goes to build/build.log).
Each command holds build/.kit-lock while it runs: a second run waits for the first.
EOF
}

refuse() { # text
    printf '[kit] %s\n' "$*" >&2
    exit 2
}

# The options ./kit test passes on to ctest: those that take a value, and those
# that stand alone.
CTEST_VALUE_OPTIONS=(-R -E -L -LE -j)
CTEST_FLAGS=(-N -V --output-on-failure)

check_test_arguments() {
    while [ $# -gt 0 ]; do
        local arg="$1" option value
        case "$arg" in
        -j[0-9]*) option=-j value="${arg#-j}" ;;
        -*=*)
            option="${arg%%=*}"
            refuse "./kit test: '$arg': ctest takes the value after a blank: $option ${arg#*=}"
            ;;
        -*) option="$arg" value="" ;;
        *) refuse "./kit test: '$arg' is no option; the tests whose names match it run with: ./kit test -R $arg" ;;
        esac
        if [[ " ${CTEST_FLAGS[*]} " == *" $option "* ]]; then
            shift
            continue
        fi
        if [[ " ${CTEST_VALUE_OPTIONS[*]} " != *" $option "* ]]; then
            local hint=""
            [[ " ${CTEST_VALUE_OPTIONS[*]} ${CTEST_FLAGS[*]} " != *" ${option^^} "* ]] || hint=" (did you mean ${option^^}?)"
            refuse "./kit test: unknown option '$arg'$hint; it passes on ${CTEST_VALUE_OPTIONS[*]} and ${CTEST_FLAGS[*]} (./kit help)"
        fi
        if [ -z "$value" ]; then
            [ $# -ge 2 ] || refuse "./kit test: $option needs a value: $option $([ "$option" = -j ] && echo N || echo REGEX)"
            value="$2"
            shift
        fi
        if [ "$option" = -j ]; then
            [[ "$value" =~ ^[1-9][0-9]{0,3}$ ]] || refuse "./kit test: -j takes a number of tests at a time from 1 to 9999, not '$value'"
        fi
        shift
    done
}

# The PE machine of a program: 014c (i386), 8664 (x86-64), empty when unreadable.
pe_machine() { # file
    local header
    header="$(od -An -tu4 -j 60 -N 4 "$1" 2>/dev/null | tr -d ' ')"
    [ -n "$header" ] || return 0
    od -An -tx2 -j "$((header + 4))" -N 2 "$1" 2>/dev/null | tr -d ' '
}

# The build ./kit demo runs here, where that can be told before anything is
# installed (choose_wine32 decides): win32 where 32-bit programs run (or are
# made to), win64 with the 32-bit pass off, empty while qemu-user is still to
# be registered.
demo_build() {
    case "${KIT_WINE32:-auto}" in
    off) echo win64 ;;
    wine32 | wow64) echo win32 ;;
    auto)
        if grep -qsx enabled /proc/sys/fs/binfmt_misc/qemu-i386 ||
            { declare -F kernel_runs_i386 >/dev/null && [ -d "${BUILD:-}" ] && kernel_runs_i386; }; then
            echo win32
        fi
        ;;
    esac
}

check_demo_kit() { # folder
    [ -f "$1/Setup.exe" ] && [ -f "$1/data/409.msi" ] ||
        refuse "./kit demo: no kit in $1: it holds no Setup.exe and data/409.msi"
    local build machine wanted
    build="$(demo_build)"
    machine="$(pe_machine "$1/Setup.exe")"
    [ -n "$build" ] && [ -n "$machine" ] || return 0
    wanted=014c
    [ "$build" = win32 ] || wanted=8664
    [ "$machine" = "$wanted" ] ||
        refuse "./kit demo: the kit in $1 is $([ "$machine" = 014c ] && echo 32-bit || echo 64-bit), the demo runs the $build build here; a kit that runs here: ./kit release PACKAGE.msi --programs dist/$build"
}

# Options may come before or after the machines.
check_demo_arguments() {
    while [ $# -gt 0 ]; do
        case "$1" in
        --kit)
            [ $# -ge 2 ] || refuse "./kit demo: --kit needs a folder: ./kit demo --kit FOLDER"
            check_demo_kit "$2"
            shift 2
            continue
            ;;
        --kit=*) check_demo_kit "${1#--kit=}" ;;
        fresh | msi | legacy) ;;
        -*) refuse "./kit demo: unknown option '$1' (./kit help)" ;;
        *) refuse "./kit demo: unknown sample machine '$1' (fresh, msi or legacy)" ;;
        esac
        shift
    done
}

check_fuzz_arguments() {
    [ $# -le 1 ] || refuse "./kit fuzz takes one number of seconds, not '$*'"
    [ $# -eq 0 ] || [[ "$1" =~ ^[1-9][0-9]{0,6}$ ]] ||
        refuse "./kit fuzz: the seconds each target runs are a whole number from 1 to 9999999, not '$1'"
}

# The sweep's machines are those its script names when none is given; its
# options may come before or after them.
check_sweep_arguments() {
    local known arg
    known="$(sed -n 's/.*|| MACHINES=(\(.*\))$/\1/p' "$ROOT/tests/sweep/sweep.sh")"
    for arg in "$@"; do
        case "$arg" in
        --slice | --crash) ;;
        -*) refuse "./kit sweep: unknown option '$arg' (--slice, --crash)" ;;
        *)
            [ -z "$known" ] || [[ " $known " == *" $arg "* ]] ||
                refuse "./kit sweep: unknown machine '$arg' (${known// /, })"
            ;;
        esac
    done
}

# The code-signing settings, when a certificate is named: checked as the
# signing will read them (tools/sign_programs.sh).
check_signing() {
    [ -z "${KIT_SIGN_PKCS12:-}" ] || "$ROOT/tools/sign_programs.sh" --check || exit $?
}

check_arguments() { # the arguments of ./kit
    local command="${1:-}"
    case "$command" in
    help | -h | --help)
        kit_help
        exit 0
        ;;
    "")
        kit_help >&2
        exit 2
        ;;
    esac
    shift
    local arg
    for arg in "$@"; do
        case "$arg" in
        -h | --help)
            kit_help
            exit 0
            ;;
        esac
    done
    case "$command" in
    build | bench)
        [ $# -eq 0 ] || refuse "./kit $command takes no arguments, not '$*' (./kit help)"
        [ "$command" = bench ] || check_signing
        ;;
    test) check_test_arguments "$@" ;;
    demo) check_demo_arguments "$@" ;;
    release)
        "$ROOT/tools/release.sh" --check-arguments "$@" || exit $?
        check_signing
        ;;
    fuzz) check_fuzz_arguments "$@" ;;
    sweep) check_sweep_arguments "$@" ;;
    windows-bundle) "$ROOT/tools/windows_bundle.sh" --check-arguments "$@" || exit $? ;;
    *) refuse "unknown command '$command': the commands are build, test, demo, release, fuzz, bench, sweep, windows-bundle and help (./kit help)" ;;
    esac
}
