#!/usr/bin/env bash
# Installs the build into a scratch prefix and builds the Debian package,
# then checks what each holds, what the package depends on, what lintian
# says of it (nothing), that its manual pages render without a warning, and
# that dpkg installs and removes it cleanly. dpkg works on a private root
# whose package database is a copy of this system's, so dependencies are
# checked for real while the system itself stays untouched.
#   package_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
for file in bin/kalvoran bin/kalvoran-texture share/man/man1/kalvoran.1.gz share/man/man1/kalvoran-texture.1.gz \
    share/kalvoran/texture.dat; do
    [[ -e "$scratch/prefix/$file" ]] || fail "cmake --install put no $file"
done

(cd "$scratch" && cpack -G DEB -B "$scratch/deb" --config "$build/CPackConfig.cmake" >/dev/null 2>&1)
deb=$(ls "$scratch"/deb/kalvoran_*.deb)
contents=$(dpkg-deb -c "$deb")
for path in ./usr/bin/kalvoran ./usr/bin/kalvoran-texture ./usr/share/doc/kalvoran/copyright \
    ./usr/share/doc/kalvoran/changelog.gz ./usr/share/man/man1/kalvoran.1.gz \
    ./usr/share/man/man1/kalvoran-texture.1.gz ./usr/share/kalvoran/texture.dat; do
    grep -q " $path\$" <<<"$contents" || fail "the package lacks $path"
done
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
# freeglut, GLU, OpenGL, the picture libraries and libseccomp (the
# decoders' sandbox), each as the package that ships the library the
# programs link.
names=$(tr ',|' '\n\n' <<<"$depends" | awk '{print $1}')
for package in libglut3.12 libglu1-mesa libopengl0 libglx0 libpng16-16 libjpeg62-turbo zlib1g libgif7 libwebp7 \
    libwebpdemux2 libtiff6 libexif12 libheif1 libseccomp2 libc6 libstdc++6; do
    grep -Fqx "$package" <<<"$names" || fail "Depends lacks $package"
done
grep -Fqx libstb0 <<<"$names" && fail "Depends names libstb0, which no program links any more"

# lintian leaves cache files in its temporary folder; give it one that goes.
mkdir "$scratch/lintian-tmp"
said=$(TMPDIR="$scratch/lintian-tmp" lintian --allow-root "$deb" 2>&1) || fail "lintian failed"
[[ -z "$said" ]] || fail "lintian has something to say:"$'\n'"$said"

dpkg-deb -x "$deb" "$scratch/unpacked"
for program in kalvoran kalvoran-texture; do
    file "$scratch/unpacked/usr/bin/$program" | grep -q ', stripped' || fail "the packaged $program is not stripped"
    page="$scratch/unpacked/usr/share/man/man1/$program.1.gz"
    warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    [[ -z "$warnings" ]] || fail "$program(1) renders with warnings:"$'\n'"$warnings"
    MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q '^SYNOPSIS' || fail "$program(1) has no SYNOPSIS"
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

if [[ $failures -eq 0 ]]; then echo "package checks passed"; else exit 1; fi
