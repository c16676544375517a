# Fetching Debian's own source packages for this machine's release, for
# scripts that build from them or take files out of them. Sourced, not run.
#
#   debian_sources_init WORK       reads the source package lists into WORK/apt
#   debian_source_fetch NAME DEST  unpacks the newest version of source
#                                  package NAME that the mirror serves into
#                                  DEST, Debian's patches applied; sets
#                                  `version`
#   debian_source_fetch_pinned NAME VERSION DSC-SHA256 DEST
#                                  unpacks that version of NAME into DEST,
#                                  its .dsc checked against DSC-SHA256 and
#                                  its other files against the .dsc; fails,
#                                  saying so, where the mirror lacks it
#
# The sources list is one of this file's own that holds only deb-src entries
# for the machine's release, with lists and cache of its own: the machine's
# apt configuration stays as it is, and apt checks every file against the
# release's signed index. Where the mirror lacks the newest version of a
# package, the newest one it has is taken, and a line on descriptor 3 (or
# standard error) says so.

debian_sources_init() { # WORK
    local work=$1 codename
    mkdir -p "$work/apt/lists/partial" "$work/apt/cache/archives/partial"
    . /etc/os-release
    codename=${VERSION_CODENAME:?no release name in /etc/os-release}
    cat >"$work/apt/sources.sources" <<SOURCES
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $codename $codename-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: $codename-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
    debian_apt_options=(-o "Dir::Etc::SourceList=$work/apt/sources.sources" -o Dir::Etc::SourceParts=/dev/null
                        -o "Dir::State::Lists=$work/apt/lists" -o "Dir::Cache=$work/apt/cache"
                        -o Debug::NoLocking=1)
    if ! apt-get "${debian_apt_options[@]}" update >"$work/apt.log" 2>&1; then
        echo "failed: reading Debian's source package lists; apt's output follows" >&2
        cat "$work/apt.log" >&2
        return 1
    fi
}

debian_source_fetch() { # NAME DEST
    local name=$1 dest=$2 candidate note=2
    { true >&3; } 2>/dev/null && note=3
    for candidate in $(apt-cache "${debian_apt_options[@]}" showsrc "$name" | awk '/^Version:/ { print $2 }' |
                           sort -u -V -r); do
        rm -rf "$dest.download" && mkdir -p "$dest.download"
        if (cd "$dest.download" && apt-get "${debian_apt_options[@]}" source -q "$name=$candidate"); then
            rm -rf "$dest"
            mv "$(find "$dest.download" -mindepth 1 -maxdepth 1 -type d)" "$dest"
            rm -rf "$dest.download"
            version=$candidate
            return 0
        fi
        echo "    ($name $candidate is not on the mirror; trying an older version)" >&$note
    done
    rm -rf "$dest.download"
    return 1
}

debian_source_fetch_pinned() { # NAME VERSION DSC-SHA256 DEST
    local name=$1 pinned=$2 checksum=$3 dest=$4 dsc actual
    rm -rf "$dest.download" && mkdir -p "$dest.download"
    if ! (cd "$dest.download" && apt-get "${debian_apt_options[@]}" source -q --download-only "$name=$pinned"); then
        echo "failed: apt cannot fetch the source package $name $pinned: the mirror no longer has it (or Debian 12 never had it); pin a version it has" >&2
        return 1
    fi
    dsc=$(find "$dest.download" -maxdepth 1 -name '*.dsc')
    actual=$(sha256sum <"$dsc" | cut -d' ' -f1)
    if [[ "$actual" != "$checksum" ]]; then
        echo "failed: $name $pinned's .dsc has the SHA-256 $actual, not the pinned $checksum" >&2
        return 1
    fi
    # dpkg-source checks the other files against the .dsc's checksums.
    (cd "$dest.download" && dpkg-source -x "$(basename "$dsc")" unpacked) || return 1
    rm -rf "$dest"
    mv "$dest.download/unpacked" "$dest"
    rm -rf "$dest.download"
}
