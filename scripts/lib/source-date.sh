# Sets SOURCE_DATE_EPOCH, where it is not set already, to the time of the
# source's last change: its last commit's in a clone, or the date that a
# release tarball's VERSION file gives. The compilers, linkers and packers
# that honour it then write that time instead of the clock's, so that what
# they make does not depend on when it was built. Sourced, not run.
#
#   source_date_epoch ROOT

source_date_epoch() { # ROOT
    local root=$1
    [[ -n "${SOURCE_DATE_EPOCH:-}" ]] && return 0
    if [[ "$(git -C "$root" rev-parse --show-toplevel 2>/dev/null)" -ef "$root" ]]; then
        SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct HEAD)
    elif [[ -f "$root/VERSION" ]]; then
        SOURCE_DATE_EPOCH=$(sed -n 's/^date \([0-9]*\)$/\1/p' "$root/VERSION")
    fi
    [[ -n "${SOURCE_DATE_EPOCH:-}" ]] || { echo "$root is neither a git clone nor a release tarball" >&2; return 1; }
    export SOURCE_DATE_EPOCH
}
