#!/usr/bin/env bash
# What the README's commands make from a commit is the same, bit for bit,
# wherever, whenever and by whomever it is built; and the source tarball
# builds and tests offline.
#
#   reproducible_test.sh SOURCE [ARTIFACT...]
#
# SOURCE is a clone; its HEAD is the commit built (what is uncommitted is
# left out). ARTIFACT is deb (the default), web or windows, each made as the
# README says: the .deb by scripts/build and cpack, the zips by
# scripts/build-web and scripts/build-windows (whose libraries the two clones
# build each, and the tarball's tree copies). Each is made three times,
# one after another: in two fresh clones and in the tarball that
# scripts/release makes, unpacked, at paths of different lengths, under
# umask 022, 002 and 027, in the time zones UTC, UTC+14 and UTC-3:30, in
# locales C.UTF-8, French (which the machine may lack, and then falls back
# to C) and POSIX, with the second clone's files dated years before the
# commit, and without SOURCE_DATE_EPOCH, which the scripts take from the
# commit or from the tarball's VERSION file. The three must be the same
# bytes; where they differ, diffoscope (where installed) or cmp says where.
# scripts/release must give the same tarball twice, and the tarball's
# programs must say its version; they are configured, built and tested with
# the network cut off where a network namespace can be had.
set -euo pipefail
[[ $# -ge 1 ]] || { echo "usage: $0 SOURCE [deb|web|windows]..." >&2; exit 2; }
source=$(cd "$1" && pwd)
shift
artifacts=("$@")
[[ ${#artifacts[@]} -gt 0 ]] || artifacts=(deb)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
unset SOURCE_DATE_EPOCH
# Builds share the machine with the rest of the suite.
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-4}
export WINDOWS_LIBRARY_JOBS=${WINDOWS_LIBRARY_JOBS:-$CMAKE_BUILD_PARALLEL_LEVEL}
commit=$(git -C "$source" rev-parse HEAD)

offline=()
if unshare -rn true 2>/dev/null; then
    offline=(unshare -rn)
else
    echo "note: no network namespace can be made here, so the tarball's build is not cut off from the network"
fi

# The artifact's file in a built tree.
artifact_file() { # TREE ARTIFACT
    case $2 in
    deb) ls "$1"/build/kalvoran_*.deb ;;
    web) ls "$1"/build-web/kalvoran-*-web.zip ;;
    windows) ls "$1"/build-windows/kalvoran-*-windows-x86_64.zip ;;
    esac
}

# Makes ARTIFACT in TREE as the README says, with UMASK, TZ and the locale.
make_artifact() { # TREE ARTIFACT UMASK TZ LOCALE-VARIABLE=VALUE [COMMAND-PREFIX...]
    local tree=$1 artifact=$2 mask=$3 zone=$4 locale=$5
    shift 5
    (
        umask "$mask"
        cd "$tree"
        unset LANG LANGUAGE LC_ALL
        export TZ=$zone "$locale"
        case $artifact in
        deb) "$@" scripts/build && cd build && "$@" cpack -G DEB ;;
        web) "$@" scripts/build-web ;;
        windows)
            # The two clones build the libraries each, the tarball's tree
            # takes the first clone's: their build is minutes long.
            if [[ "$tree" == "$unpacked" ]]; then
                mkdir -p build-windows && cp -a "$first/build-windows/libraries" build-windows/libraries
            fi
            "$@" scripts/build-windows ;;
        esac
    ) >"$tree.$artifact.log" 2>&1 || { fail "making the $artifact in $tree failed:"; tail -30 "$tree.$artifact.log"; return 1; }
}

clone() { # DESTINATION
    git clone -q --no-hardlinks "$source" "$1" && git -C "$1" checkout -q --detach "$commit"
}

first=$scratch/a/kalvoran
second=$scratch/a-longer-path/to/the/second/clone
clone "$first"
clone "$second"
# Files far older than the commit: their times must not reach the packages.
find "$second" -path "$second/.git" -prune -o -exec touch -h -d '2001-02-03 04:05:06' {} +

(umask 022 && cd "$first" && scripts/release "$scratch/release-1" >/dev/null && scripts/release "$scratch/release-2" >/dev/null)
tarball=$(ls "$scratch"/release-1/kalvoran-*.tar.xz)
name=$(basename "$tarball" .tar.xz)
cmp -s "$tarball" "$scratch/release-2/$name.tar.xz" || fail "two runs of scripts/release give different tarballs"
(cd "$scratch/release-1" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not hold the tarball's checksum"
mkdir -p "$scratch/t"
(umask 027 && tar -xJf "$tarball" -C "$scratch/t")
unpacked=$scratch/t/$name
[[ ! -e "$unpacked/.git" ]] || fail "the tarball holds .git"
version=$(sed -n 's/^version //p' "$unpacked/VERSION")
[[ "$name" == "kalvoran-$version" ]] || fail "the tarball $name holds the VERSION of $version"

for artifact in "${artifacts[@]}"; do
    make_artifact "$first" "$artifact" 022 UTC LC_ALL=C.UTF-8 || continue
    make_artifact "$second" "$artifact" 002 Pacific/Kiritimati LANG=fr_FR.UTF-8 || continue
    make_artifact "$unpacked" "$artifact" 027 America/St_Johns LC_ALL=POSIX "${offline[@]}" || continue
    reference=$(artifact_file "$first" "$artifact")
    echo "$artifact: $(basename "$reference") $(sha256sum <"$reference" | cut -d' ' -f1)"
    [[ "$(basename "$reference")" == *"$version"* ]] || fail "the $artifact $(basename "$reference") is not named by $version"
    for tree in "$second" "$unpacked"; do
        other=$(artifact_file "$tree" "$artifact")
        if ! cmp -s "$reference" "$other"; then
            fail "the $artifact made in $tree differs from the one made in $first"
            if command -v diffoscope >/dev/null; then
                diffoscope --text - "$reference" "$other" | head -200 || true
            else
                cmp -l "$reference" "$other" | head -20 || true
            fi
        fi
    done
done

# The tarball's programs say its version, and its unit tests pass offline.
tool=$unpacked/build/kalvoran-texture
[[ -x "$tool" ]] || (cd "$unpacked" && "${offline[@]}" scripts/build >/dev/null)
said=$("$tool" --version | head -1)
[[ "$said" == "kalvoran-texture (Kalvoran) $version" ]] || fail "the tarball's kalvoran-texture says '$said'"
if ! (cd "$unpacked" && "${offline[@]}" bash -c 'cmake --preset tests >/dev/null &&
        cmake --build build --target texture_file_test picking_test >/dev/null &&
        ctest --test-dir build -R "^(TextureFile|Pick)" --output-on-failure') >"$scratch/unit.log" 2>&1; then
    fail "the tarball's unit tests failed:"
    tail -30 "$scratch/unit.log"
fi
grep -q "tests passed" "$scratch/unit.log" && grep "tests passed" "$scratch/unit.log"

if [[ $failures -eq 0 ]]; then echo "reproducibility checks passed"; else exit 1; fi
