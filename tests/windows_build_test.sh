#!/bin/sh
# The Windows build in BUILD-FOLDER: both programs import nothing but
# Windows' own DLLs and are hardened, and the zip holds what a user needs
# in one folder.
set -eu
build=$1
status=0
fail() { echo "FAIL: $*" >&2; status=1; }
. "$(dirname "$0")/zip_support.sh"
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
    # Address space layout randomisation, with 64-bit addresses, and data
    # execution prevention, as the linker's flags ask.
    characteristics=$(x86_64-w64-mingw32-objdump -p "$build/$program" |
                          sed -n '/^DllCharacteristics/,/^SizeOfStackReserve/p')
    for flag in DYNAMIC_BASE HIGH_ENTROPY_VA NX_COMPAT; do
        echo "$characteristics" | grep -qw "$flag" ||
            { echo "FAIL: $program lacks $flag in its DllCharacteristics:" $characteristics >&2; status=1; }
    done
done

version=$(sed -n 's/^KALVORAN_VERSION:INTERNAL=//p' "$build/CMakeCache.txt")
zip="$build/kalvoran-$version-windows-x86_64.zip"
folder=kalvoran-$version-windows-x86_64
# The licences of the libraries linked into the programs, one file a
# library, and the README that lists them.
licences="brotli dav1d freeglut giflib highway lcms2 libde265 libexif libheif libjpeg-turbo libjxl libpng libtiff libwebp
mingw-w64 zlib"
files="LICENSE README.txt kalvoran-texture.exe kalvoran.exe licences/README.txt texture.dat"
check_zip_and_its_licences
# The LGPL libraries' files hold the LGPL's text, and version 3's the GPL's
# it builds on.
holds libexif.txt 'GNU LESSER GENERAL PUBLIC LICENSE'
for licence in libheif libde265; do
    holds $licence.txt 'GNU LESSER GENERAL PUBLIC LICENSE'
    holds $licence.txt 'GNU GENERAL PUBLIC LICENSE'
done
# The zip's texture.dat is the default one: 256 x 256 pixels, format 4.
header=$(unzip -p "$zip" "$folder/texture.dat" | head -c 12 | od -An -tu4 | tr -s ' ')
[ "$header" = " 256 256 4" ] || { echo "FAIL: the zip's texture.dat starts with$header" >&2; status=1; }
exit $status
