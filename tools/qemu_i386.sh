#!/usr/bin/env bash
# Lets a machine whose processor runs no 32-bit code run i386 Linux programs
# (and with them Wine's 32-bit loader) through QEMU's user-mode emulator,
# started by the kernel through binfmt_misc. Safe to run on every ./kit run: a
# reboot drops the registration, and whatever is in place already is kept.
#
#   tools/qemu_i386.sh    exits 0 once i386 programs are handed to qemu-user;
#                         else prints why not in one line and exits 1
#
# Needs ./kit's apt_install, as_root and log (exported to it).
# qemu-user 10 from the release's backports: 7.2 treats MAP_FIXED_NOREPLACE
# as a hint, and every 32-bit Wine process then takes 60-90 s to start.
# Without the recommended qemu-user-binfmt, which would register every
# foreign architecture.
set -euo pipefail

BINFMT=/proc/sys/fs/binfmt_misc
CONF=/usr/share/qemu/binfmt.d/qemu-i386.conf
QEMU_MIN=1:10

why_not() { log "32-bit pass not run: $*"; exit 1; }

can_be_root() { [ "$(id -u)" -eq 0 ] || sudo -n true 2>/dev/null; }

# The release's own Debian mirror, from the apt sources in either format.
debian_mirror() { # codename
    cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
        awk -v suite="$1" '$1 == "deb" { sub(/\[[^]]*\] */, "");
            if ($3 == suite) { print $2; exit } }' | grep . && return 0
    # deb822 stanzas: URIs and Suites of one stanza, stanzas split by blank lines.
    cat /etc/apt/sources.list.d/*.sources 2>/dev/null | awk -v suite="$1" '
        function flush() { if (match(" " suites " ", " " suite " ") && uri != "") { print uri; found = 1; exit } uri = ""; suites = "" }
        /^[[:space:]]*$/ { flush(); next }
        $1 == "URIs:" { uri = $2 }
        $1 == "Suites:" { $1 = ""; suites = $0 }
        END { if (!found) flush() }'
}

add_backports() { # codename
    grep -rqsw -- "$1-backports" /etc/apt/sources.list /etc/apt/sources.list.d/ && return 0
    local mirror
    mirror="$(debian_mirror "$1")"
    [ -n "$mirror" ] || why_not "no Debian mirror for $1 in the apt sources, so no $1-backports for qemu-user 10"
    log "adding $1-backports from $mirror"
    printf 'Types: deb\nURIs: %s\nSuites: %s-backports\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
        "$mirror" "$1" | as_root tee "/etc/apt/sources.list.d/kit-$1-backports.sources" >/dev/null
}

install_qemu() {
    local version
    version="$(dpkg-query -W -f='${Version}' qemu-user 2>/dev/null || true)"
    [ -n "$version" ] && dpkg --compare-versions "$version" ge "$QEMU_MIN" && [ -f "$CONF" ] && return 0
    local codename
    codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
    [ -n "$codename" ] || why_not "this system names no Debian release to take qemu-user 10 from"
    add_backports "$codename"
    apt_install -t "$codename-backports" --no-install-recommends qemu-user
    version="$(dpkg-query -W -f='${Version}' qemu-user 2>/dev/null || true)"
    dpkg --compare-versions "${version:-0}" ge "$QEMU_MIN" && [ -f "$CONF" ] ||
        why_not "qemu-user ${version:-(none)} installed, 10 or later needed"
}

mount_binfmt() {
    [ -f "$BINFMT/register" ] && return 0
    as_root mount -t binfmt_misc binfmt_misc "$BINFMT" 2>/dev/null && [ -f "$BINFMT/register" ] ||
        why_not "binfmt_misc cannot be mounted here, so no emulator can run i386 programs"
}

# The package's line (flags F: the interpreter is opened now and serves every
# mount namespace). A handler of another interpreter is replaced.
register() {
    local interpreter
    interpreter="$(awk -F: '{ print $(NF - 1) }' "$CONF")"
    if [ -f "$BINFMT/qemu-i386" ]; then
        if grep -qx "interpreter $interpreter" "$BINFMT/qemu-i386"; then
            grep -qx enabled "$BINFMT/qemu-i386" || echo 1 | as_root tee "$BINFMT/qemu-i386" >/dev/null
            return 0
        fi
        echo -1 | as_root tee "$BINFMT/qemu-i386" >/dev/null
    fi
    as_root tee "$BINFMT/register" <"$CONF" >/dev/null 2>&1 ||
        why_not "the i386 handler could not be registered in binfmt_misc"
    log "registered qemu-user for i386 programs in binfmt_misc"
}

can_be_root || why_not "registering qemu-user for i386 programs needs root (or sudo without a password)"
mount_binfmt
install_qemu
register
