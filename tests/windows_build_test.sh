#!/bin/sh
# The Windows build in BUILD-FOLDER: both programs import nothing but
# Windows' own DLLs, and the zip holds what a user needs in one folder.
set -eu
build=$1
status=0
# DLLs that every 64-bit Windows has in its system folder.
windows_dlls=" advapi32.dll gdi32.dll glu32.dll kernel32.dll msvcrt.dll opengl32.dll shell32.dll user32.dll winmm.dll "
for program in kalvoran.exe kalvoran-texture.exe; do
    imports=$(x86_64-w64-mingw32-objdump -p "$build/$program" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z')
    [ -n "$imports" ] || { echo "FAIL: objdump lists no imports of $program" >&2; status=1; }
    for dll in $imports; do
        case $windows_dlls in
        *" $dll "*) ;;
        *) echo "FAIL: $program needs $dll, which Windows does not have" >&2; status=1 ;;
        esac
    done
    echo "$program imports" $imports
done

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
zip="$build/kalvoran-$version-windows-x86_64.zip"
folder=kalvoran-$version-windows-x86_64
expected=$(printf '%s\n' LICENSE README.txt kalvoran-texture.exe kalvoran.exe texture.dat | sed "s|^|$folder/|")
listed=$(unzip -Z1 "$zip" | LC_ALL=C sort)
if [ "$listed" != "$expected" ]; then
    echo "FAIL: $zip holds" >&2
    echo "$listed" >&2
    echo "instead of" >&2
    echo "$expected" >&2
    status=1
fi
# The zip's texture.dat is the default one: 256 x 256 pixels, format 4.
header=$(unzip -p "$zip" "$folder/texture.dat" | head -c 12 | od -An -tu4 | tr -s ' ')
[ "$header" = " 256 256 4" ] || { echo "FAIL: the zip's texture.dat starts with$header" >&2; status=1; }
exit $status
