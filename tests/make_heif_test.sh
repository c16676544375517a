#!/usr/bin/env bash
# tests/make_heif.py writes what it is asked to, as libheif (heif-convert) and
# libavif (avifdec) read it: a grid's tiles joined in order, rotation,
# mirroring and a clean aperture applied in the order given, whether the
# ImageGrid is in idat or mdat; an EXIF orientation; a primary ispe that lies;
# overlays, grids nested in grids, and the hostile files, each as libheif
# reads it; and it refuses a grid that does not add up unless told --unchecked.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# Skipped (CTest's SKIP_RETURN_CODE), naming the tool, where one is missing.
for tool in python3 heif-enc heif-convert avifenc avifdec /usr/bin/convert /usr/bin/compare; do
    if [[ $tool == */* ]]; then [[ -f $tool && -x $tool ]]; else [[ -n $(type -P "$tool") && -x $(type -P "$tool") ]]; fi ||
        { echo "skipped: needs $tool, which is not installed"; exit 77; }
done
make_heif=("python3" "$here/make_heif.py")
convert=/usr/bin/convert # the real ImageMagick, whatever comes first on PATH
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Decoded like the expected picture: a PSNR of 30 dB or more (the tiles are
# coded lossily), and a PSNR of well under that from any other arrangement.
like() { # WHAT DECODED EXPECTED
    local psnr
    psnr=$(/usr/bin/compare -metric PSNR "$2" "$3" null: 2>&1 || true)
    awk -v p="$psnr" 'BEGIN { exit !(p == "inf" || p + 0 >= 30) }' || fail "$1: PSNR $psnr against what was meant"
}

# 200 x 150, told apart by its corners and its halves; cut into 2 x 2 tiles
# of 128 x 128, the last row and column padded.
"$convert" -size 200x150 gradient:'#303030-#d0d0d0' -fill red -draw 'rectangle 5,5,60,30' \
    -fill lime -draw 'circle 170,25 185,25' -fill blue -draw 'rectangle 5,110,30,145' source.png
for codec in heic avif; do
    for k in 0 1 2 3; do
        "$convert" source.png -background black -gravity northwest -extent 256x256 -crop 128x128+$((k % 2 * 128))+$((k / 2 * 128)) \
            +repage PNG24:tile$k.png
        heif-enc -q 90 -o tile$k.$codec tile$k.png >/dev/null &
    done
    wait
    tiles=(tile0.$codec tile1.$codec tile2.$codec tile3.$codec)

    "${make_heif[@]}" --grid 2x2 --size 200x150 -o grid.$codec "${tiles[@]}"
    heif-convert grid.$codec grid.png >/dev/null
    like "$codec grid" grid.png source.png

    # irot then imir then clap: a quarter turn anticlockwise, a flip left to
    # right, then the 100 x 60 at (20, 30) of that.
    "${make_heif[@]}" --grid 2x2 --size 200x150 --grid-data mdat --irot 1 --imir 1 --clap 100,1,60,1,-10,2,-80,2 \
        -o moved.$codec "${tiles[@]}"
    heif-convert moved.$codec moved.png >/dev/null
    "$convert" source.png -rotate -90 -flop -crop 100x60+20+30 +repage expected.png
    like "$codec irot 1, imir 1, clap" moved.png expected.png
    "${make_heif[@]}" --grid 2x2 --size 200x150 --imir 0 --irot 3 -o moved.$codec "${tiles[@]}"
    heif-convert moved.$codec moved.png >/dev/null
    "$convert" source.png -flip -rotate 90 expected.png
    like "$codec imir 0, irot 3" moved.png expected.png
    "${make_heif[@]}" --irot 2 -o single.$codec tile1.$codec
    heif-convert single.$codec single.png >/dev/null
    "$convert" tile1.png -rotate 180 expected.png
    like "$codec single picture, irot 2" single.png expected.png
done

# libavif applies no transformation itself: it decodes the grid as it is
# and names the transformations.
avifdec moved.avif avifdec.png >/dev/null
like "avifdec grid" avifdec.png source.png
avifdec --info moved.avif >info
grep -q 'imir (Mirror) *: Mode 0' info && grep -q 'irot (Rotation) *: 3' info || fail "avifdec: imir 0, irot 3"

# photo-grid: its tiles cut, padded and coded by itself.
"${make_heif[@]}" photo-grid --size 200x150 --tile 128 --exif-orientation 6 -o photo.heic source.png
heif-convert photo.heic photo.png >/dev/null
like "photo-grid" photo.png source.png
heif-info photo.heic | grep -q 'Exif: 30 bytes' || fail "photo-grid: no Exif item"
# The offset of the TIFF header, the header, and IFD0 of one entry.
python3 -c 'import sys; sys.exit(bytes.fromhex(sys.argv[1]) not in open("photo.heic", "rb").read())' \
    '00000000 4d4d002a 00000008 0001 0112 0003 00000001 0006 0000 00000000' || fail "the EXIF orientation 6"

"${make_heif[@]}" --grid 2x2 --size 200x150 --ispe 640x480 -o lying.heic tile0.heic tile1.heic tile2.heic tile3.heic
heif-info lying.heic | grep -q '640x480 (id=1), primary' || fail "--ispe"
for wrong in "2x2 --size 300x150" "3x1 --size 300x128"; do
    if "${make_heif[@]}" --grid $wrong -o wrong.heic tile0.heic tile1.heic tile2.heic tile3.heic 2>/dev/null; then
        fail "a grid $wrong that does not add up was written"
    fi
done
"${make_heif[@]}" --grid 3x1 --size 300x128 --unchecked -o wrong.heic tile0.heic tile1.heic \
    || fail "--unchecked: a grid short of tiles was not written"

# An overlay on its white canvas, and a picture inside three grids.
"${make_heif[@]}" --overlay 300x200 --at 10,20 --at 150,50 -o overlay.heic tile0.heic tile3.heic
heif-convert overlay.heic overlay.png >/dev/null
"$convert" -size 300x200 xc:white tile0.png -geometry +10+20 -composite tile3.png -geometry +150+50 -composite expected.png
like "overlay" overlay.png expected.png
"${make_heif[@]}" --nest 3 -o nested.heic tile1.heic
heif-convert nested.heic nested.png >/dev/null
like "nested 3 deep" nested.png tile1.png
# The hostile options, each as libheif reads the file: what it holds twice
# decodes, the second ispe wins, the earlier grid's location wins, the entry
# past the count is not read; the rest libheif refuses.
"${make_heif[@]}" --data-twice -o twice.heic tile1.heic
heif-convert twice.heic twice.png >/dev/null
like "data twice" twice.png tile1.png
"${make_heif[@]}" --second-ispe 640x480 -o sides.heic tile1.heic
heif-info sides.heic | grep -q '640x480 (id=1), primary' || fail "--second-ispe"
"${make_heif[@]}" --grid 2x2 --size 200x150 --earlier-grid-size 256x256 -o located.heic tile0.heic tile1.heic tile2.heic tile3.heic
heif-convert located.heic located.png >/dev/null
[[ $(identify -format %wx%h located.png) == 256x256 ]] || fail "--earlier-grid-size: libheif decodes $(identify -format %wx%h located.png)"
"${make_heif[@]}" --iinf-count 1 --extra-infe 1=av01 -o counted.heic tile1.heic
heif-convert counted.heic counted.png >/dev/null
like "--iinf-count 1 --extra-infe 1=av01" counted.png tile1.png
for hostile in --empty-data --short-ispe "--extent-past-end 1000"; do
    "${make_heif[@]}" $hostile -o hostile.heic tile1.heic
    if heif-convert hostile.heic hostile.png >/dev/null 2>&1; then
        fail "$hostile: libheif decodes it"
    fi
done
{ heif-convert hostile.heic hostile.png 2>&1 || true; } | grep -q 'outside of file bounds' || fail "--extent-past-end"

if ((failures)); then
    echo "$failures failed"
    exit 1
fi
echo "make_heif: all passed"
