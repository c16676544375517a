#!/usr/bin/env bash
# Installs the build into a scratch prefix and builds the Debian package,
# then checks what each holds, what the package depends on, what lintian
# says of it (nothing), that hardening-check passes its programs, that its
# manual pages render without a warning, that its desktop entry and metainfo
# validate, and that dpkg installs and removes it cleanly, the installed
# editor starting on the default texture, as itself and through the desktop
# entry. dpkg works on a private root
# whose package database is a copy of this system's, so dependencies are
# checked for real while the system itself stays untouched.
#   package_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# A check that needs a tool the machine lacks is skipped, naming it; the test
# then ends as skipped (CTest's SKIP_RETURN_CODE) if nothing failed.
skipped=()
have() { # TOOL
    local path
    path=$(type -P "$1") && [[ -x $path ]] && return 0
    [[ " ${skipped[*]} " == *" $1 "* ]] || skipped+=("$1")
    return 1
}

# cpack's Debian package needs dpkg-shlibdeps and file; without them there
# is no package to check.
for tool in dpkg-shlibdeps file; do
    have "$tool" || { echo "skipped: needs $tool, which is not installed"; exit 77; }
done

cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
for file in bin/kalvoran bin/kalvoran-texture share/man/man1/kalvoran.1.gz share/man/man1/kalvoran-texture.1.gz \
    share/kalvoran/texture.dat; do
    [[ -e "$scratch/prefix/$file" ]] || fail "cmake --install put no $file"
done

# A packager's documents folder is where the documents go: a tree configured
# for one installs them there.
cmake -S "$(dirname "$0")/.." -B "$scratch/docdir" -G Ninja -DBUILD_TESTING=OFF \
    -DCMAKE_INSTALL_DOCDIR=share/doc/elsewhere >/dev/null
grep -Fq '"${CMAKE_INSTALL_PREFIX}/share/doc/elsewhere" TYPE FILE FILES' "$scratch/docdir/cmake_install.cmake" ||
    fail "CMAKE_INSTALL_DOCDIR=share/doc/elsewhere does not install the documents there"

(cd "$scratch" && cpack -G DEB -B "$scratch/deb" --config "$build/CPackConfig.cmake" >/dev/null 2>&1)
deb=$(ls "$scratch"/deb/kalvoran_*.deb)
contents=$(dpkg-deb -c "$deb")
for path in ./usr/bin/kalvoran ./usr/bin/kalvoran-texture ./usr/share/doc/kalvoran/copyright \
    ./usr/share/doc/kalvoran/changelog.gz ./usr/share/man/man1/kalvoran.1.gz \
    ./usr/share/man/man1/kalvoran-texture.1.gz ./usr/share/kalvoran/texture.dat; do
    grep -q " $path\$" <<<"$contents" || fail "the package lacks $path"
done
id=$(sed -n 's/^set(KALVORAN_APP_ID \(.*\))$/\1/p' "$(dirname "$0")/../CMakeLists.txt")
desktopEntry=usr/share/applications/$id.desktop
metainfo=usr/share/metainfo/$id.metainfo.xml
for path in "$desktopEntry" "$metainfo" "usr/share/icons/hicolor/48x48/apps/$id.png" \
    "usr/share/icons/hicolor/256x256/apps/$id.png" "usr/share/icons/hicolor/scalable/apps/$id.svg"; do
    grep -q " ./$path\$" <<<"$contents" || fail "the package lacks /$path"
done
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
# freeglut, GLU, OpenGL, the picture libraries and libseccomp (the
# decoders' sandbox), each as the package that ships the library the
# programs link; the picture libraries' packages are stated beside their
# decoders (tools/decoders/picture-formats.cmake).
. "$(dirname "$0")/../scripts/lib/picture-libraries.sh"
names=$(tr ',|' '\n\n' <<<"$depends" | awk '{print $1}')
for package in libglut3.12 libglu1-mesa libopengl0 libglx0 $(picture_libraries RUNTIME) libseccomp2 libc6 libstdc++6; do
    grep -Fqx "$package" <<<"$names" || fail "Depends lacks $package"
done
grep -Fqx libstb0 <<<"$names" && fail "Depends names libstb0, which no program links any more"

# lintian leaves cache files in its temporary folder; give it one that goes.
if have lintian; then
    mkdir "$scratch/lintian-tmp"
    said=$(TMPDIR="$scratch/lintian-tmp" lintian --allow-root "$deb" 2>&1) || fail "lintian failed"
    [[ -z "$said" ]] || fail "lintian has something to say:"$'\n'"$said"
fi

dpkg-deb -x "$deb" "$scratch/unpacked"
if have desktop-file-validate; then
    said=$(desktop-file-validate "$scratch/unpacked/$desktopEntry" 2>&1) || fail "desktop-file-validate failed"
    [[ -z "$said" ]] || fail "desktop-file-validate has something to say:"$'\n'"$said"
fi
if have appstreamcli; then
    said=$(appstreamcli validate --no-net "$scratch/unpacked/$metainfo" 2>&1) ||
        fail "appstreamcli validate fails the metainfo:"$'\n'"$said"
    # The tree as installed: the metainfo with the desktop entry it launches.
    said=$(appstreamcli validate-tree --no-net "$scratch/unpacked" 2>&1) ||
        fail "appstreamcli validate-tree fails the package's files:"$'\n'"$said"
fi
for size in 48 256; do
    file "$scratch/unpacked/usr/share/icons/hicolor/${size}x$size/apps/$id.png" | grep -q "PNG image data, $size x $size," ||
        fail "the ${size}x$size icon is no PNG of $size x $size pixels"
done
for program in kalvoran kalvoran-texture; do
    file "$scratch/unpacked/usr/bin/$program" | grep -q ', stripped' || fail "the packaged $program is not stripped"
    page="$scratch/unpacked/usr/share/man/man1/$program.1.gz"
    have man || continue
    warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    [[ -z "$warnings" ]] || fail "$program(1) renders with warnings:"$'\n'"$warnings"
    MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q '^SYNOPSIS' || fail "$program(1) has no SYNOPSIS"
done
# Hardened as Debian's own programs are. Control-flow protection is left
# out: Debian 12's C start files lack its marking, so no program has it.
# The sanitizer build goes without _FORTIFY_SOURCE, which AddressSanitizer
# stands in for.
unchecked=(--nocfprotection)
grep -qx 'KALVORAN_SANITIZE:BOOL=ON' "$build/CMakeCache.txt" && unchecked+=(--nofortify)
for program in kalvoran kalvoran-texture; do
    said=$(hardening-check "${unchecked[@]}" "$scratch/unpacked/usr/bin/$program" 2>&1) ||
        fail "hardening-check finds the packaged $program unhardened:"$'\n'"$said"
done
"$scratch/unpacked/usr/bin/kalvoran-texture" --help | grep -q '^usage: kalvoran-texture' ||
    fail "the packaged kalvoran-texture does not run"

# A private root for dpkg: this system's package database, none of its files.
root="$scratch/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
cp /var/lib/dpkg/status "$root/var/lib/dpkg/status"
: >"$root/var/lib/dpkg/available"
dpkg_root() { dpkg --root="$root" --force-not-root --force-script-chrootless "$@"; }
if dpkg_root -i "$deb" >"$scratch/dpkg.log" 2>&1; then
    [[ -x "$root/usr/bin/kalvoran" ]] || fail "dpkg -i put no /usr/bin/kalvoran"
    "$root/usr/bin/kalvoran-texture" --version | grep -q '^kalvoran-texture (Kalvoran) ' ||
        fail "the installed kalvoran-texture does not run"
    "$root/usr/bin/kalvoran-texture" info "$root/usr/share/kalvoran/texture.dat" | grep -q '^width: *256$' ||
        fail "the installed default texture is not a 256 x 256 texture file"
    # A first run in a folder of the user's own: a copy of the default
    # texture, and the editor starts there and stays up until closed.
    mkdir "$scratch/first-run"
    cp "$root/usr/share/kalvoran/texture.dat" "$scratch/first-run/"
    exec {displayPipe}< <(exec Xvfb -displayfd 1 -screen 0 800x600x24 -nolisten tcp 2>/dev/null)
    xvfb=$!
    read -r -t 20 -u "$displayPipe" displayNumber || fail "Xvfb did not start"
    (cd "$scratch/first-run" && exec env DISPLAY=":$displayNumber" LIBGL_ALWAYS_SOFTWARE=1 "$root/usr/bin/kalvoran") \
        2>"$scratch/editor.log" &
    editor=$!
    sleep 2
    if kill -0 "$editor" 2>/dev/null; then
        kill "$editor"
        wait "$editor" 2>/dev/null || true
    else
        fail "the installed editor did not stay up on the default texture:"$'\n'"$(cat "$scratch/editor.log")"
    fi
    # The desktop entry started from the menu, without a picture, in a home
    # folder with no texture.dat: the default texture in a private folder of
    # the runtime folder, removed when the editor is ended.
    mkdir "$scratch/home" "$scratch/runtime"
    read -ra command <<<"$(sed -n 's/^Exec=//p' "$root/$desktopEntry" | sed 's/ %f$//')"
    command[0]=$root/usr/bin/${command[0]}
    (cd "$scratch/home" && exec env DISPLAY=":$displayNumber" LIBGL_ALWAYS_SOFTWARE=1 \
        XDG_RUNTIME_DIR="$scratch/runtime" "${command[@]}") 2>"$scratch/entry.log" &
    entry=$!
    sleep 2
    if kill -0 "$entry" 2>/dev/null; then
        [[ -n $(ls -A "$scratch/runtime") ]] || fail "the desktop entry's editor runs in no private folder"
        kill "$entry"
        wait "$entry" 2>/dev/null || true
        [[ -z $(ls -A "$scratch/runtime") ]] || fail "the desktop entry left its private folder behind"
    else
        fail "the desktop entry's editor did not stay up on the default texture:"$'\n'"$(cat "$scratch/entry.log")"
    fi
    kill "$xvfb" 2>/dev/null || true
    exec {displayPipe}<&-
    dpkg_root -P kalvoran >>"$scratch/dpkg.log" 2>&1 || fail "dpkg -P failed:"$'\n'"$(cat "$scratch/dpkg.log")"
    left=$(find "$root" -path "$root/var/lib/dpkg" -prune -o ! -type d -print)
    [[ -z "$left" ]] || fail "removing the package left files behind:"$'\n'"$left"
    dpkg-query --admindir="$root/var/lib/dpkg" -W kalvoran >/dev/null 2>&1 &&
        [[ $(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Status}' kalvoran) != "not-installed"* ]] &&
        fail "dpkg still lists kalvoran after the purge"
else
    fail "dpkg -i failed:"$'\n'"$(cat "$scratch/dpkg.log")"
fi

[[ $failures -eq 0 ]] || exit 1
if [[ ${#skipped[@]} -gt 0 ]]; then
    echo "skipped the checks that need what is not installed: ${skipped[*]}"
    exit 77
fi
echo "package checks passed"
