# The drives of the kit's Wine prefixes, sourced by ./kit and the scripts that
# run programs in them. Wine's own prefix maps Z: to the Linux root; the kit's
# maps no drive outside the prefix but two, each onto one folder of the kit:
# K: the build folder (build/: the test programs, the packages, the prefixes
# and the work of the sweep), L: the programs' folder (dist/). A path
# anywhere else has no Windows name in these prefixes.
KIT_BUILD_DRIVE=k
KIT_DIST_DRIVE=l

# Sets the drives of a prefix of the kit in ROOT: every drive but C: goes,
# then K: and L: are made.
kit_drives() { # prefix root
    local devices="$1/dosdevices" drive
    for drive in "$devices"/?:; do
        [ "$drive" = "$devices/c:" ] || rm -f "$drive"
    done
    ln -s "$2/build" "$devices/$KIT_BUILD_DRIVE:"
    ln -s "$2/dist" "$devices/$KIT_DIST_DRIVE:"
}

# The Windows path of a file in the build or the programs' folder of the kit
# in ROOT; fails for any other path.
kit_winpath() { # root path
    local path
    path="$(realpath -m "$2")"
    local build dist
    build="$(realpath -m "$1/build")"
    dist="$(realpath -m "$1/dist")"
    case "$path" in
    "$build" | "$build"/*) path="${KIT_BUILD_DRIVE^^}:${path#"$build"}" ;;
    "$dist" | "$dist"/*) path="${KIT_DIST_DRIVE^^}:${path#"$dist"}" ;;
    *) echo "kit_winpath: $2 lies outside the kit's build and programs' folders" >&2; return 1 ;;
    esac
    [ "${path#?:}" != "" ] || path="$path/"
    printf '%s' "${path//\//\\}"
}
