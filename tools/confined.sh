#!/usr/bin/env bash
# Runs a command that may write only inside the folders it is given: in a
# mount namespace of its own (unshare, util-linux), every mount of the
# machine is bound read-only but those folders, Wine's server folder
# (/tmp/.wine-UID, where the server's socket lies) and /dev, /proc and /sys.
# A program under Wine then reaches nothing else to write, whatever its drive
# letters or Wine's \\?\unix\ names point at: the kit's build and programs'
# folders, the other runs' prefixes, the Linux root.
#
#   confined.sh --check              exit code 0 where such a namespace can be made
#   confined.sh FOLDER... -- COMMAND [ARGUMENTS...]
#   confined.sh --server [FOLDER...] starts the server of WINEPREFIX
#                                    (wineserver -p) confined to the prefix
#                                    and the folders given; where no namespace
#                                    can be made, unconfined (the caller says so)
#
# Each FOLDER (a file will do) must exist; links are followed.
#
# A confined server is enough to keep a prefix's programs inside: Wine's
# server opens, creates, renames and deletes the files its programs name, so
# a program started outside the namespace that asks it for a file outside
# its folders is refused ("Access denied"). A server started unconfined, on
# the other hand, lets even a confined program write anywhere.
set -euo pipefail

if [ "${1:-}" = --check ]; then
    unshare --mount --propagation private true 2>/dev/null
    exit
fi
if [ "${1:-}" = --server ]; then
    shift
    server=("${WINESERVER:-/usr/lib/wine/wineserver}" -p)
    "$0" --check || exec "${server[@]}"
    exec "$0" "${WINEPREFIX:?the prefix whose server to start}" "$@" -- "${server[@]}"
fi

# Wine's server folder: Debian's Wine names it in the prefix's file
# "wineserver" (a folder it made in the temporary folder), Wine's own is
# /tmp/.wine-UID.
server="/tmp/.wine-$(id -u)"
if [ -n "${WINEPREFIX:-}" ] && [ -s "$WINEPREFIX/wineserver" ]; then
    server="${TMPDIR:-/tmp}/$(cat "$WINEPREFIX/wineserver")"
fi
mkdir -p -m 700 "$server"
writable=("$server")
while [ $# -gt 0 ] && [ "$1" != -- ]; do
    writable+=("$(readlink -f "$1")")
    shift
done
[ "${1:-}" = -- ] && [ $# -ge 2 ] || {
    echo "usage: confined.sh FOLDER... -- COMMAND [ARGUMENTS...]" >&2
    exit 2
}
shift

# Inside the namespace: the writable folders become mounts of their own
# first, then every other mount is made read-only. (mountinfo writes a blank
# in a mount point as \040.)
exec unshare --mount --propagation private -- bash -c '
    set -e
    writable=()
    while [ "$1" != -- ]; do writable+=("$1"); shift; done
    shift
    for folder in "${writable[@]}"; do mount --bind "$folder" "$folder"; done
    while read -r _ _ _ _ point _; do
        point="$(printf "%b" "$point")"
        case "$point" in /proc | /proc/* | /sys | /sys/* | /dev | /dev/pts | /dev/mqueue) continue ;; esac
        keep=0
        for folder in "${writable[@]}"; do [ "$point" != "$folder" ] || keep=1; done
        [ $keep -eq 1 ] || mount -o remount,bind,ro "$point"
    done < <(cat /proc/self/mountinfo)
    exec "$@"' confined "${writable[@]}" -- "$@"
