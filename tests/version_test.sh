#!/usr/bin/env bash
# The version a build names, in a scratch clone of SOURCE's HEAD whose tags
# this test makes and moves: from git before the release's tag, at it, past
# it and against other tags, and from the VERSION file of a tree without
# .git; then a build of kalvoran-texture that says each as its commits and
# tags change, without being configured again by hand.
#   version_test.sh SOURCE
set -euo pipefail
source=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-4}

clone=$scratch/clone
git clone -q --no-hardlinks "$source" "$clone"
git -C "$clone" checkout -q --detach "$(git -C "$source" rev-parse HEAD)"
# The clone's own tags only: those of the source would say otherwise.
git -C "$clone" tag -l | xargs -r git -C "$clone" tag -d >/dev/null
git -C "$clone" config user.name "Version test"
git -C "$clone" config user.email "version-test@example.invalid"
release=$(sed -n '1s/^Kalvoran \([0-9.]*\).*/\1/p' "$clone/NEWS")
[[ -n "$release" ]] || fail "NEWS does not start with 'Kalvoran VERSION'"

described() { # TREE: the version line of source-version.cmake, or its failure
    { cmake -DKALVORAN_SOURCE_DIR="$1" -P "$clone/cmake/source-version.cmake" 2>&1 || true; } |
        sed -n 's/^version //p; s/^CMake Error.*/failed/p' | head -1
}
day() { TZ=UTC git -C "$clone" log -1 --date=format-local:%Y%m%d --format=%cd; }
short() { git -C "$clone" rev-parse HEAD | cut -c1-7; }
# Pretends to commit at a given time, in another time zone than UTC.
commit_at() { # WHEN
    GIT_COMMITTER_DATE="$1" GIT_AUTHOR_DATE="$1" TZ=Pacific/Kiritimati \
        git -C "$clone" commit -q --allow-empty -m "A commit past the release"
}

# Each case: what is done to the clone, and the version it must then name.
check() { # WHAT EXPECTED
    local said
    said=$(described "$clone")
    [[ "$said" == "$2" ]] || fail "$1: the version is '$said', not '$2'"
}
check "no tag yet" "$release~git$(day).$(short)"
git -C "$clone" tag v0.0.1
check "only an older tag" "$release~git$(day).$(short)"
git -C "$clone" tag -a -m "Kalvoran $release" "v$release"
check "the release's annotated tag on HEAD" "$release"
git -C "$clone" tag -d "v$release" >/dev/null && git -C "$clone" tag "v$release"
check "the release's lightweight tag on HEAD" "$release"
# Late in the day in UTC+14 is the day before in UTC.
commit_at "2030-06-15T23:30:00+14:00"
check "a commit past the tag" "$release+git20300615.$(short)"
git -C "$clone" tag v99.0.0
check "a tag newer than NEWS's release" failed
git -C "$clone" tag -d v99.0.0 >/dev/null

# A tree without .git: the VERSION file, which a tarball carries, or nothing.
tree=$scratch/tree
mkdir -p "$tree"
git -C "$clone" archive HEAD | tar -x -m -C "$tree"
said=$(described "$tree")
[[ "$said" == failed ]] || fail "a tree without .git or VERSION names '$said' instead of failing"
cmake -DKALVORAN_SOURCE_DIR="$clone" -P "$clone/cmake/source-version.cmake" >"$tree/VERSION"
check_tree() { # WHAT EXPECTED
    local said
    said=$(described "$tree")
    [[ "$said" == "$2" ]] || fail "$1: the tree without .git names '$said', not '$2'"
}
check_tree "its VERSION file" "$release+git20300615.$(short)"
sed -i 's/^version .*/version 7.7.7/' "$tree/VERSION"
check_tree "a VERSION file of another release" failed

# A build follows the tags and commits by itself.
git -C "$clone" tag -d "v$release" >/dev/null
git -C "$clone" reset -q --hard HEAD~1
(cd "$clone" && cmake --preset default >/dev/null && cmake --build build --target kalvoran-texture >/dev/null)
tool_says() { (cd "$clone" && cmake --build build --target kalvoran-texture >/dev/null) && "$clone/build/kalvoran-texture" --version | head -1; }
expect_tool() { # WHAT VERSION
    local said
    said=$(tool_says)
    [[ "$said" == "kalvoran-texture (Kalvoran) $2" ]] || fail "$1: the build's kalvoran-texture says '$said', not $2"
}
expect_tool "a build before the tag" "$release~git$(day).$(short)"
git -C "$clone" tag "v$release"
expect_tool "the same build once the tag is made" "$release"
commit_at "2031-01-02T03:04:05Z"
expect_tool "the same build after a commit" "$release+git20310102.$(short)"

if [[ $failures -eq 0 ]]; then echo "version checks passed"; else exit 1; fi
