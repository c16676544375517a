#!/usr/bin/env bash
# Installs the build into a scratch prefix and builds the Debian package,
# then checks what each holds and what the package depends on.
#   package_test.sh BUILD_DIR
set -euo pipefail
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
for program in kalvoran kalvoran-texture; do
    [[ -x "$scratch/prefix/bin/$program" ]] || fail "cmake --install put no bin/$program"
done

(cd "$scratch" && cpack -G DEB -B "$scratch/deb" --config "$build/CPackConfig.cmake" >/dev/null)
deb=$(ls "$scratch"/deb/kalvoran_*.deb)
contents=$(dpkg-deb -c "$deb")
for path in ./usr/bin/kalvoran ./usr/bin/kalvoran-texture; do
    grep -q " $path\$" <<<"$contents" || fail "the package lacks $path"
done
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
# freeglut, GLU, OpenGL and the picture decoder, each as the package that
# ships the library the programs link.
names=$(tr ',|' '\n\n' <<<"$depends" | awk '{print $1}')
for package in libglut3.12 libglu1-mesa libopengl0 libglx0 libstb0 libc6 libstdc++6; do
    grep -Fqx "$package" <<<"$names" || fail "Depends lacks $package"
done

dpkg-deb -x "$deb" "$scratch/unpacked"
"$scratch/unpacked/usr/bin/kalvoran-texture" --help | grep -q '^usage: kalvoran-texture' ||
    fail "the packaged kalvoran-texture does not run"

if [[ $failures -eq 0 ]]; then echo "package checks passed"; else exit 1; fi
