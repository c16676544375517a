// kalvoran-texture's picture formats, as its decoders and encoders take
// them: every format and variant it reads against ImageMagick (HEIF and
// AVIF against libheif's and libavif's own tools, JPEG XL against djxl),
// each format's good file against its reference reader, the stored orientation,
// hostile files of every format, coded streams held to their files' sides,
// what it says of the formats it does not read, and the lists of the
// formats read in its documents.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>

#include <zlib.h>

#include "test_support.h"
#include "tool_support.h"

using namespace testing_support;

namespace {

// `file` in `dir` imported upright and exported back, so that what is
// compared is what the editor's patch shows: within `tolerance` of the
// picture `reference` that a reference reader wrote, as ImageMagick reads
// both. Leaves the texture file in imported.dat.
void expectShownAs(const ScratchDir &dir, const std::string &file, const std::string &reference, int tolerance)
{
    const Result imported = runTool(dir.path(), {"import", file, "-o", "imported.dat"});
    ASSERT_EQ(imported.status, 0) << imported.errors;
    const Result exported = runTool(dir.path(), {"export", "imported.dat", "-o", "shown.png"});
    ASSERT_EQ(exported.status, 0) << exported.errors;
    const std::vector<unsigned char> expected = imageMagickPixels(dir.path(), reference);
    ASSERT_FALSE(expected.empty());
    const int difference = largestDifference(imageMagickPixels(dir.path(), "shown.png"), expected);
    EXPECT_GE(difference, 0) << "not as many pixels as the reference";
    EXPECT_LE(difference, tolerance);
}

// Every format and variant, made by ImageMagick from one picture with
// structure at every scale and a varying alpha, imports as the pixels
// ImageMagick itself reads from the file.
TEST(TextureTool, ReadsEveryFormatAsImageMagickDoes)
{
    SKIP_WITHOUT_TOOLS(imageMagick, "python3", "jpegtran");
    ScratchDir dir;
    const Result base = runShell(dir.path(), std::string(imageMagick) +
                                                 " -size 23x17 -seed 5 plasma:fractal -alpha set -channel A"
                                                 " -fx '0.2+0.8*i/w' +channel -depth 16 base.png");
    ASSERT_EQ(base.status, 0) << base.errors;
    // Where ImageMagick cannot write the variant, a command changes its file.
    const std::string strayBytes = "python3 -c 'import sys; d = open(sys.argv[1], \"rb\").read(); "
                                   "i = d.index(b\"\\xff\\xdb\"); open(sys.argv[1], \"wb\").write(d[:i] + "
                                   "b\"\\x00\\x01\\x02\" + d[i:])' ";
    struct {
        const char *file, *options;
        const char *coder; // ImageMagick's coder for the output where its name alone does not say
        int tolerance;
        std::string then; // a command that finishes the file, its name added
    } const cases[] = {
        {"rgb.png", "-alpha off -depth 8", "PNG24:", 0, ""},
        {"rgba.png", "-depth 8", "PNG32:", 0, ""},
        {"grey.png", "-alpha off -colorspace Gray -depth 8 -define png:color-type=0", "", 0, ""},
        {"grey-alpha.png", "-colorspace Gray -depth 8 -define png:color-type=4", "", 0, ""},
        {"grey-1-bit.png", "-alpha off -colorspace Gray -threshold 50% -define png:bit-depth=1", "", 0, ""},
        {"palette.png", "-alpha off -colors 50", "PNG8:", 0, ""},
        {"palette-trns.png", "-channel A -threshold 60% +channel -colors 50", "PNG8:", 0, ""},
        {"rgb-16.png", "-alpha off", "PNG48:", 1, ""},
        {"rgba-16.png", "", "PNG64:", 1, ""},
        {"grey-16.png", "-alpha off -colorspace Gray -define png:color-type=0 -define png:bit-depth=16", "", 1, ""},
        {"interlaced.png", "-interlace PNG -depth 8", "PNG32:", 0, ""},
        {"baseline.jpg", "-alpha off -quality 90", "", 2, ""},
        {"progressive.jpg", "-alpha off -quality 90 -interlace JPEG", "", 2, ""},
        {"grey.jpg", "-alpha off -colorspace Gray -quality 90", "", 2, ""},
        {"cmyk.jpg", "-alpha off -colorspace CMYK -quality 90", "", 2, ""},
        {"ycck.jpg", "-alpha off -colorspace CMYK -quality 90 -define jpeg:colorspace=5", "", 2, ""},
        {"arithmetic.jpg", "-alpha off -quality 90", "", 2, "jpegtran -arithmetic -outfile arithmetic.jpg "},
        {"stray-bytes.jpg", "-alpha off -quality 90", "", 2, strayBytes},
        {"palette.gif", "-alpha off", "", 0, ""},
        {"transparent.gif", "-channel A -threshold 60% +channel", "", 0, ""},
        {"interlaced.gif", "-alpha off -interlace GIF", "", 0, ""},
        {"lossless.webp", "-define webp:lossless=true", "", 0, ""},
        {"lossy.webp", "-alpha off -quality 80", "", 2, ""},
        {"lossy-alpha.webp", "-quality 80", "", 2, ""},
        {"lzw.tif", "-depth 8 -compress lzw", "", 0, ""},
        {"rgb-16.tif", "-alpha off -compress zip", "", 1, ""},
        {"bigtiff.tif", "-depth 8", "TIFF64:", 0, ""},
        {"10-bit.tif", "-depth 10", "", 1, ""},
        {"12-bit.tif", "-depth 12", "", 1, ""},
        {"14-bit.tif", "-depth 14", "", 1, ""},
        {"32-bit.tif", "-depth 32", "", 1, ""},
        {"signed-16-bit.tif", "-depth 16 -define quantum:format=signed", "", 1, ""},
        {"half-float.tif", "-depth 16 -define quantum:format=floating-point", "", 1, ""},
        {"float.tif", "-depth 32 -define quantum:format=floating-point", "", 1, ""},
        {"double.tif", "-depth 64 -define quantum:format=floating-point", "", 1, ""},
        {"grey-4-bit-alpha.tif", "-colorspace Gray -depth 4", "", 0, ""},
        {"palette-alpha.tif", "-type PaletteAlpha", "", 1, ""},
        {"premultiplied.tif", "-depth 8 -define tiff:alpha=associated", "", 1, ""},
        {"planes.tif", "-depth 8 -interlace plane", "", 0, ""},
        {"tiles.tif", "-depth 8 -define tiff:tile-geometry=16x16", "", 0, ""},
        {"cmyk.tif", "-alpha off -colorspace CMYK -depth 8", "", 0, ""},
        {"jpeg.tif", "-alpha off -compress jpeg -quality 90", "", 2, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const Result made = runShell(dir.path(), std::string(imageMagick) + " base.png " + c.options + " " +
                                                     c.coder + c.file +
                                                     (c.then.empty() ? "" : " && " + c.then + c.file));
        ASSERT_EQ(made.status, 0) << made.errors;
        const Result imported = runTool(dir.path(), {"import", "--as-is", c.file, "-o", "imported.dat"});
        ASSERT_EQ(imported.status, 0) << imported.errors;
        const std::vector<unsigned char> texture = readBytes(dir.file("imported.dat"));
        ASSERT_GE(texture.size(), 12u);
        EXPECT_EQ(std::vector<unsigned char>(texture.begin(), texture.begin() + 12), textureFileBytes(23, 17, 4, {}));
        const int difference = largestDifference(std::vector<unsigned char>(texture.begin() + 12, texture.end()),
                                                 imageMagickPixels(dir.path(), c.file));
        EXPECT_GE(difference, 0) << "not as many pixels as ImageMagick reads";
        EXPECT_LE(difference, c.tolerance);
    }
}

// HEIF and AVIF pictures as libheif's heif-convert and libavif's avifdec
// show them, the primary picture's transforms applied in the file's order:
// 8, 10 and 12 bits, alpha, 4:4:4, grids of tiles, the primary one of
// several pictures, and every turn and mirror with a crop. Each picture is
// imported upright and exported back, so that what is compared is what the
// editor's patch shows.
TEST(TextureTool, ReadsHeifAndAvifAsLibheifAndLibavifShowThem)
{
    SKIP_WITHOUT_TOOLS(imageMagick, "python3", "heif-enc", "heif-convert", "avifenc", "avifdec");
    ScratchDir dir;
    const Result base = runShell(dir.path(), std::string(imageMagick) +
                                                 " -size 23x17 -seed 5 plasma:fractal -alpha set -channel A"
                                                 " -fx '0.2+0.8*i/w' +channel -depth 16 base.png && " +
                                                 imageMagick + " base.png -depth 8 PNG32:base8.png && " +
                                                 imageMagick + " base.png -alpha off -depth 8 PNG24:opaque.png && " +
                                                 imageMagick + " -size 128x64 -seed 6 plasma:fractal -depth 8 "
                                                               "PNG24:wide.png && " +
                                                 imageMagick + " -size 23x17 xc:red PNG24:red.png");
    ASSERT_EQ(base.status, 0) << base.errors;
    const std::string heifConvert = "heif-convert -q 100 ";
    const std::string avifEncode = "avifenc -s 10 --min 0 --max 10 ";
    const std::string makeHeif = std::string("python3 ") + KALVORAN_SOURCE_DIR + "/tests/make_heif.py ";
    // A 100 x 90 picture cut into four tiles of 64 x 64, the last column
    // and row reaching past it, as a phone codes its photographs.
    std::string tiles = std::string(imageMagick) + " -size 100x90 -seed 7 plasma:fractal -depth 8 PNG24:photo.png";
    for (const char *at : {"+0+0", "+64+0", "+0+64", "+64+64"})
        tiles += std::string(" && ") + imageMagick + " photo.png -crop 64x64" + at +
                 " +repage -background black -extent 64x64 PNG24:tile" + at + ".png && heif-enc -q 90 -o tile" + at +
                 ".heic tile" + at + ".png >/dev/null";
    // heif-enc wraps a picture whose sides x265 does not code in a grid of
    // one tile; 128 x 64 it codes as it is.
    const std::string tenBits = std::string(imageMagick) + " -size 128x64 -seed 5 plasma:fractal -depth 16 PNG48:ten.png && "
                                              "heif-enc -q 90 -b 10 -o ten.heic ten.png >/dev/null && ";
    struct {
        const char *file;
        std::string make, reference; // commands that write the file, and ref.png to compare it with
        int tolerance; // libavif converts colours rounding otherwise than libheif, and 10 and 12 bits to 8
    } const cases[] = {
        {"plain.heic", "heif-enc -q 90 -o plain.heic opaque.png", heifConvert + "plain.heic ref.png", 0},
        {"alpha.heic", "heif-enc -q 90 -o alpha.heic base8.png", heifConvert + "alpha.heic ref.png", 0},
        {"10-bit.heic", "heif-enc -q 90 -b 10 -o 10-bit.heic base.png", heifConvert + "10-bit.heic ref.png", 1},
        {"444.heic", "heif-enc -q 90 -p chroma=444 -o 444.heic opaque.png", heifConvert + "444.heic ref.png", 0},
        // heif-convert writes every picture, the primary one first.
        {"two.heic", "heif-enc -q 90 -o two.heic opaque.png red.png",
         heifConvert + "two.heic each.png && mv each-1.png ref.png", 0},
        {"grid.heic", tiles + " && " + makeHeif + "--grid 2x2 --size 100x90 -o grid.heic tile+0+0.heic tile+64+0.heic tile+0+64.heic tile+64+64.heic",
         heifConvert + "grid.heic ref.png", 0},
        // An EXIF orientation inside the file is not applied: heif-convert
        // and the browsers leave it too.
        {"exif-6.heic", "heif-enc -q 90 -o one.heic wide.png >/dev/null && " + makeHeif + "--exif-orientation 6 -o exif-6.heic one.heic",
         heifConvert + "exif-6.heic ref.png", 0},
        // libheif cannot mirror a picture of more than 8 bits, so the
        // reference is the picture as coded, mirrored and turned by
        // ImageMagick.
        {"ten-bits-mirrored-turned.heic", tenBits + makeHeif + "--imir 1 --irot 1 -o ten-bits-mirrored-turned.heic ten.heic",
         heifConvert + "ten.heic coded.png && " + imageMagick + " coded.png -flop -rotate -90 ref.png", 1},
        {"plain.avif", avifEncode + "opaque.png plain.avif", "avifdec plain.avif ref.png", 1},
        {"alpha.avif", avifEncode + "base8.png alpha.avif", "avifdec alpha.avif ref.png", 1},
        {"12-bit-444.avif", avifEncode + "-d 12 -y 444 base.png 12-bit-444.avif", "avifdec 12-bit-444.avif ref.png", 1},
        {"grid.avif", avifEncode + "--grid 2x1 wide.png grid.avif", "avifdec grid.avif ref.png", 1},
        {"irot-1.avif", avifEncode + "--irot 1 opaque.png irot-1.avif", heifConvert + "irot-1.avif ref.png", 0},
        {"irot-2.avif", avifEncode + "--irot 2 opaque.png irot-2.avif", heifConvert + "irot-2.avif ref.png", 0},
        {"imir-0.avif", avifEncode + "--imir 0 opaque.png imir-0.avif", heifConvert + "imir-0.avif ref.png", 0},
        {"imir-1.avif", avifEncode + "--imir 1 opaque.png imir-1.avif", heifConvert + "imir-1.avif ref.png", 0},
        {"turned-mirrored-cropped.avif", avifEncode + "--crop 2,1,15,10 --irot 3 --imir 1 opaque.png turned-mirrored-cropped.avif",
         heifConvert + "turned-mirrored-cropped.avif ref.png", 0},
        {"cropped-10-bit.avif", avifEncode + "-d 10 --crop 3,2,17,11 --irot 1 base.png cropped-10-bit.avif",
         heifConvert + "cropped-10-bit.avif ref.png", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const Result made = runShell(dir.path(), c.make + " >/dev/null && " + c.reference + " >/dev/null");
        ASSERT_EQ(made.status, 0) << made.errors;
        expectShownAs(dir, c.file, "ref.png", c.tolerance);
    }
}

// JPEG XL pictures as djxl shows them: lossy and lossless, 8 and 16 bits,
// alpha, grey, an animation's first frame on its canvas, a JPEG recompressed
// losslessly, and each of the eight orientations a header may give (cjxl
// takes it from a JPEG's EXIF block), applied as djxl applies it. Each
// picture is imported upright and exported back, so that what is compared
// is what the editor's patch shows.
TEST(TextureTool, ReadsJpegXlAsDjxlShowsIt)
{
    ScratchDir dir;
    const Result base = runShell(dir.path(), std::string(imageMagick) +
                                                 " -size 23x17 -seed 5 plasma:fractal -alpha set -channel A"
                                                 " -fx '0.2+0.8*i/w' +channel -depth 8 PNG32:rgba.png && " +
                                                 imageMagick + " rgba.png -alpha off PNG24:rgb.png && " + imageMagick +
                                                 " -size 23x17 -seed 5 plasma:fractal -depth 16 PNG48:rgb-16.png && " +
                                                 imageMagick + " rgb.png -colorspace Gray grey.png && " + imageMagick +
                                                 " rgba.png -colorspace Gray -define png:color-type=4 grey-alpha.png && " +
                                                 imageMagick + " -size 40x30 -seed 3 plasma:fractal PNG24:frame.png && " +
                                                 imageMagick + " -delay 10 frame.png -size 40x30 xc:red -loop 0 animated.gif && " +
                                                 imageMagick + " rgb.png -quality 90 photo.jpg");
    ASSERT_EQ(base.status, 0) << base.errors;
    // EXIF orientation K in a copy of photo.jpg, FILE.
    const std::string exifOriented =
        "python3 -c 'import sys; d = open(\"photo.jpg\", \"rb\").read(); "
        "e = b\"\\xff\\xe1\\x00\\x22Exif\\x00\\x00II\\x2a\\x00\\x08\\x00\\x00\\x00\\x01\\x00\\x12\\x01\\x03\\x00"
        "\\x01\\x00\\x00\\x00\" + bytes([int(sys.argv[1])]) + b\"\\x00\\x00\\x00\\x00\\x00\\x00\\x00\"; "
        "open(sys.argv[2], \"wb\").write(d[:2] + e + d[2:])' ";
    struct Case {
        std::string file, make; // the file, and the command that writes it
        int tolerance; // 16 bits come to 8 rounded otherwise than ImageMagick's reading of djxl's PNG
    };
    std::vector<Case> cases = {
        {"lossy.jxl", "cjxl -d 1 rgb.png lossy.jxl", 0},
        {"lossless-alpha.jxl", "cjxl -d 0 rgba.png lossless-alpha.jxl", 0},
        {"lossy-alpha.jxl", "cjxl -d 1 rgba.png lossy-alpha.jxl", 0},
        {"16-bit.jxl", "cjxl -d 0 rgb-16.png 16-bit.jxl", 1},
        {"grey.jxl", "cjxl -d 0 grey.png grey.jxl", 0},
        {"grey-alpha.jxl", "cjxl -d 1 grey-alpha.png grey-alpha.jxl", 0},
        {"container.jxl", "cjxl -d 1 --container=1 rgba.png container.jxl", 0},
        {"animated.jxl", "cjxl -d 0 animated.gif animated.jxl", 0},
        {"recompressed-jpeg.jxl", "cjxl --lossless_jpeg=1 photo.jpg recompressed-jpeg.jxl", 0},
    };
    for (int orientation = 1; orientation <= 8; orientation++) {
        const std::string file = "orientation-" + std::to_string(orientation) + ".jxl";
        cases.push_back({file, exifOriented + std::to_string(orientation) + " oriented.jpg && cjxl oriented.jpg " + file, 0});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const std::string &file = c.file;
        const Result written =
            runShell(dir.path(), c.make + " >/dev/null 2>&1 && djxl " + file + " ref.png >/dev/null 2>&1");
        ASSERT_EQ(written.status, 0) << written.errors;
        expectShownAs(dir, file, "ref.png", c.tolerance);
    }
}

// A camera's orientation tag turns the picture as viewers show it, in both
// layouts: all eight in TIFF, and orientation 6 in a JPEG and a PNG, wherever
// each format lets a file keep its EXIF block.
TEST(TextureTool, AppliesTheStoredOrientation)
{
    SKIP_WITHOUT_TOOLS(imageMagick);
    ScratchDir dir;
    const Result base =
        runShell(dir.path(), std::string(imageMagick) + " -size 23x17 -seed 9 plasma:fractal -depth 8 base.png");
    ASSERT_EQ(base.status, 0) << base.errors;
    const char *orientations[] = {"TopLeft", "TopRight", "BottomRight", "BottomLeft",
                                  "LeftTop", "RightTop", "RightBottom", "LeftBottom"};
    for (const char *orientation : orientations) {
        SCOPED_TRACE(orientation);
        ASSERT_EQ(runShell(dir.path(), std::string(imageMagick) + " base.png -orient " + orientation + " turned.tif")
                      .status,
                  0);
        ASSERT_EQ(runTool(dir.path(), {"import", "--as-is", "turned.tif", "-o", "as-is.dat"}).status, 0);
        const std::vector<unsigned char> texture = readBytes(dir.file("as-is.dat"));
        EXPECT_EQ(largestDifference(std::vector<unsigned char>(texture.begin() + 12, texture.end()),
                                    imageMagickPixels(dir.path(), "turned.tif", "-auto-orient")),
                  0);
        // Upright, the file is as it is for the picture turned back.
        ASSERT_EQ(runShell(dir.path(), std::string(imageMagick) + " turned.tif -auto-orient seen.png").status, 0);
        ASSERT_EQ(runTool(dir.path(), {"import", "turned.tif", "-o", "turned.dat"}).status, 0);
        ASSERT_EQ(runTool(dir.path(), {"import", "seen.png", "-o", "seen.dat"}).status, 0);
        EXPECT_EQ(readBytes(dir.file("turned.dat")), readBytes(dir.file("seen.dat")));
    }

    // The JPEG and the PNG hold base.png turned a quarter anticlockwise, and
    // an EXIF block that says to turn it a quarter clockwise to be seen,
    // wherever the format lets a file keep it.
    ASSERT_EQ(runShell(dir.path(), std::string(imageMagick) + " base.png -rotate 270 -quality 95 stored.jpg && " +
                                       imageMagick + " base.png -rotate 270 stored.png")
                  .status,
              0);
    const std::vector<unsigned char> tiffBlock = {
        'I', 'I', 42, 0, 8, 0, 0, 0,                    // little-endian TIFF header, IFD0 at 8
        1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0, // one entry: Orientation, SHORT, 1, 6
        0, 0, 0, 0};                                    // no next IFD
    std::vector<unsigned char> app1 = {0xFF, 0xE1, 0, 34, 'E', 'x', 'i', 'f', 0, 0};
    app1.insert(app1.end(), tiffBlock.begin(), tiffBlock.end());
    const std::vector<unsigned char> comment = {0xFF, 0xFE, 0, 7, 'h', 'e', 'l', 'l', 'o'};
    std::vector<unsigned char> exifChunk = {0, 0, 0, 26, 'e', 'X', 'I', 'f'};
    exifChunk.insert(exifChunk.end(), tiffBlock.begin(), tiffBlock.end());
    const std::uint32_t exifCrc = std::uint32_t(crc32(0, &exifChunk[4], 30));
    for (int k = 0; k < 4; k++)
        exifChunk.push_back(static_cast<unsigned char>(exifCrc >> (24 - 8 * k)));

    const std::vector<unsigned char> jpeg = readBytes(dir.file("stored.jpg")), png = readBytes(dir.file("stored.png"));
    std::vector<unsigned char> afterComment = comment;
    afterComment.insert(afterComment.end(), app1.begin(), app1.end());
    const std::size_t quantisation = offsetOf(jpeg, {0xFF, 0xDB});
    ASSERT_NE(quantisation, 0u);
    const std::size_t afterQuantisation = quantisation + 2 + (std::size_t(jpeg[quantisation + 2]) << 8 | jpeg[quantisation + 3]);
    const std::size_t end = offsetOf(png, {'I', 'E', 'N', 'D'});
    ASSERT_NE(end, 0u);
    struct {
        const char *what, *file;
        const std::vector<unsigned char> &stored, &inserted;
        std::size_t at;
    } const placements[] = {
        {"JPEG, EXIF first", "oriented.jpg", jpeg, app1, 2},
        {"JPEG, EXIF after a comment", "oriented.jpg", jpeg, afterComment, 2},
        {"JPEG, EXIF after the quantisation tables", "oriented.jpg", jpeg, app1, afterQuantisation},
        {"PNG, eXIf after the pixels", "oriented.png", png, exifChunk, end - 4},
    };
    ASSERT_EQ(runShell(dir.path(), std::string(imageMagick) + " stored.jpg -rotate 90 -depth 8 rgba:seen-jpeg.rgba && " +
                                       imageMagick + " stored.png -rotate 90 -depth 8 rgba:seen-png.rgba")
                  .status,
              0);
    for (const auto &p : placements) {
        SCOPED_TRACE(p.what);
        std::vector<unsigned char> file = p.stored;
        file.insert(file.begin() + long(p.at), p.inserted.begin(), p.inserted.end());
        writeBytes(dir.file(p.file), file);
        ASSERT_EQ(runTool(dir.path(), {"import", "--as-is", p.file, "-o", "oriented.dat"}).status, 0);
        const std::vector<unsigned char> texture = readBytes(dir.file("oriented.dat"));
        EXPECT_EQ(std::vector<unsigned char>(texture.begin(), texture.begin() + 12), textureFileBytes(23, 17, 4, {}));
        EXPECT_EQ(largestDifference(std::vector<unsigned char>(texture.begin() + 12, texture.end()),
                                    readBytes(dir.file(p.stored == jpeg ? "seen-jpeg.rgba" : "seen-png.rgba"))),
                  0);
    }
}

// A hostile variant of a good picture: what it is, its bytes, and whether
// it may still decode (flipped bytes can leave a picture that does).
struct HostileVariant {
    std::string what;
    std::vector<unsigned char> bytes;
    bool mayDecode;
};

// A format's hostile files beyond those cut short or with bytes flipped:
// headers that claim far more pixels than the file holds, made from the
// good picture `good` (64 x 48) in `dir`. Each variant's "what" says
// "claiming": the refusal must call it a file cut short or a bomb.
using Claims = std::function<std::vector<HostileVariant>(const std::vector<unsigned char> &good, const ScratchDir &dir)>;

// What the tests know of a format the tool reads, a row each, which the
// loops over every format read: its name, as the tool's messages give it,
// and its usual file name ending; a command that writes good.EXT from
// source.png (64 x 48, opaque), one that writes reference.png from
// good.EXT, with the format's reference reader, and how far the tool's
// pixels may be from those; and its hostile files beyond those cut short
// or with bytes flipped. A format whose compression bounds nothing (WebP's
// and JPEG XL's flat pictures take a few bytes at any size) claims none.
struct FormatSample {
    const char *name, *extension;
    std::string make, reference;
    int tolerance;
    Claims claims;
};

// HEIF and AVIF files whose coded streams ask for far more pixels than the
// file announces: a flat 1024 x 1024 picture whose `ispe` says 16 x 16 (a
// side longer than any the file announces), and one that says 1024 x 16
// (the sides within the longest, the pixels 64 times more).
Claims heifStreamsAskingMore(const std::string &extension)
{
    return [extension](const std::vector<unsigned char> &, const ScratchDir &dir) -> std::vector<HostileVariant> {
        const std::string file = "flat." + extension;
        const Result made = runShell(dir.path(), std::string(imageMagick) + " -size 1024x1024 xc:gray50 " + file);
        EXPECT_EQ(made.status, 0) << made.errors;
        std::vector<HostileVariant> variants;
        for (const auto &[width, height] : {std::pair{16u, 16u}, std::pair{1024u, 16u}}) {
            std::vector<unsigned char> bytes = readBytes(dir.file(file));
            EXPECT_TRUE(announceHeifSides(bytes, width, height)) << "no ispe in " << file;
            variants.push_back({extension + " coded as 1024 x 1024, announcing " + std::to_string(width) + " x " +
                                    std::to_string(height),
                                bytes, false});
        }
        return variants;
    };
}

// Headers that claim 20000 x 20000 pixels (1.6 GB, within the editor's
// limit) over a few kilobytes; a TIFF whose pixels claim 65535 samples each,
// a row of them far more than the whole file could hold compressed, and one
// whose tiles claim 63746 x 8961 pixels, for a picture of 64 x 48.
const std::string convert = std::string(imageMagick) + " source.png ";
const std::string imageMagickReference = std::string(imageMagick) + " good.* reference.png";
const Claims noClaims = [](const std::vector<unsigned char> &, const ScratchDir &) { return std::vector<HostileVariant>(); };
const FormatSample formatSamples[] = {
    {"PNG", "png", convert + "good.png", imageMagickReference, 0,
     [](const std::vector<unsigned char> &good, const ScratchDir &) -> std::vector<HostileVariant> {
         std::vector<unsigned char> png = good;
         announcePngSides(png, 20000, 20000);
         return {{"png claiming 20000 x 20000", png, false}};
     }},
    {"JPEG", "jpg", convert + "good.jpg", imageMagickReference, 2,
     [](const std::vector<unsigned char> &good, const ScratchDir &) -> std::vector<HostileVariant> {
         std::vector<unsigned char> jpeg = good;
         std::size_t frame = offsetOf(jpeg, {0xFF, 0xC0});
         if (frame == 0)
             frame = offsetOf(jpeg, {0xFF, 0xC2});
         EXPECT_NE(frame, 0u) << "no frame header in the JPEG";
         if (frame == 0)
             return {};
         putBigEndian16(jpeg, frame + 5, 20000);
         putBigEndian16(jpeg, frame + 7, 20000);
         return {{"jpg claiming 20000 x 20000", jpeg, false}};
     }},
    {"GIF", "gif", convert + "good.gif", imageMagickReference, 0,
     [](const std::vector<unsigned char> &good, const ScratchDir &) -> std::vector<HostileVariant> {
         std::vector<unsigned char> gif = good;
         const std::size_t descriptor = offsetOf(gif, {0x2C, 0, 0, 0, 0}, 13);
         EXPECT_NE(descriptor, 0u) << "no image descriptor in the GIF";
         if (descriptor == 0)
             return {};
         for (std::size_t at : {std::size_t(6), descriptor + 5})
             gif[at] = 0x20, gif[at + 1] = 0x4E, gif[at + 2] = 0x20, gif[at + 3] = 0x4E; // 20000, little-endian
         return {{"gif claiming 20000 x 20000", gif, false}};
     }},
    {"WebP", "webp", convert + "good.webp", imageMagickReference, 2, noClaims},
    {"TIFF", "tif", convert + "good.tif", imageMagickReference, 0,
     [](const std::vector<unsigned char> &good, const ScratchDir &dir) -> std::vector<HostileVariant> {
         std::vector<unsigned char> tiff = good;
         EXPECT_TRUE(setTiffEntry(tiff, 277, 65535)) << "no SamplesPerPixel entry in the TIFF";
         EXPECT_TRUE(setTiffEntry(tiff, 258, 8)) << "no BitsPerSample entry in the TIFF";
         const Result made =
             runShell(dir.path(), std::string(imageMagick) + " good.tif -define tiff:tile-geometry=16x16 tiled.tif");
         EXPECT_EQ(made.status, 0) << made.errors;
         std::vector<unsigned char> tiled = readBytes(dir.file("tiled.tif"));
         EXPECT_TRUE(setTiffEntry(tiled, 322, 63746) && setTiffEntry(tiled, 323, 8961)) << "no tile sides in the TIFF";
         return {{"tif claiming 65535 samples a pixel", tiff, false}, {"tif claiming tiles of 63746 x 8961", tiled, false}};
     }},
    {"HEIF", "heic", convert + "good.heic", "heif-convert good.heic reference.png", 0, heifStreamsAskingMore("heic")},
    {"AVIF", "avif", "avifenc -s 10 --min 0 --max 10 source.png good.avif", "avifdec good.avif reference.png", 1,
     heifStreamsAskingMore("avif")},
    {"JPEG XL", "jxl", "cjxl source.png good.jxl", "djxl good.jxl reference.png", 0, noClaims},
};

// source.png, from which each row makes its good file.
const std::string makeSource =
    std::string(imageMagick) + " -size 64x48 -seed 4 plasma:fractal -depth 8 PNG24:source.png";

// Each format's good file imports as its reference reader shows it: the
// row's commands are right, and a new format is read from its first row.
// Through a pipe that brings its first 4 bytes, then, after a pause, the
// rest, it imports as the same file does: a decoder that is handed the
// start of a header asks for more.
TEST(TextureTool, ReadsEachFormatAsItsReferenceReaderShowsIt)
{
    std::vector<std::string> rows;
    for (const FormatSample &format : formatSamples)
        rows.push_back(format.name);
    ASSERT_EQ(rows, formatsTheToolReads()) << "a row of formatSamples for each format the tool reads";
    for (const FormatSample &format : formatSamples) {
        SCOPED_TRACE(format.name);
        ScratchDir dir;
        const Result made = runShell(dir.path(), makeSource + " && " + format.make + " >/dev/null 2>&1 && " +
                                                     format.reference + " >/dev/null 2>&1");
        ASSERT_EQ(made.status, 0) << made.errors;
        const std::string file = std::string("good.") + format.extension;
        expectShownAs(dir, file, "reference.png", format.tolerance);
        if (HasFatalFailure())
            return;
        const Result piped = runShell(dir.path(), "{ head -c 4 " + file + "; sleep 0.2; tail -c +5 " + file +
                                                      "; } | \"$T\" import - -o piped.dat");
        ASSERT_EQ(piped.status, 0) << piped.errors;
        EXPECT_TRUE(readBytes(dir.file("piped.dat")) == readBytes(dir.file("imported.dat"))) << "the files differ";
    }
}

// Bad bytes of every format: cut short at several points, a few bytes
// flipped, headers that claim far more pixels than the file holds. None may
// end the tool by a signal; a refusal is one line, and no output or
// temporary file stays behind.
TEST(TextureTool, HostileFilesOfEveryFormatAreRefusedCleanly)
{
    SKIP_WITHOUT_TOOLS(imageMagick);
    ScratchDir dir;
    std::vector<std::string> rows;
    for (const FormatSample &format : formatSamples)
        rows.push_back(format.name);
    ASSERT_EQ(rows, formatsTheToolReads()) << "a row of formatSamples for each format the tool reads";
    std::vector<HostileVariant> variants;
    for (const FormatSample &format : formatSamples) {
        SCOPED_TRACE(format.extension);
        const std::string file = std::string("good.") + format.extension;
        const Result made = runShell(dir.path(), makeSource + " && " + format.make + " >/dev/null 2>&1");
        ASSERT_EQ(made.status, 0) << made.errors;
        const std::vector<unsigned char> good = readBytes(dir.file(file));
        for (std::size_t cut : {std::size_t(8), std::size_t(30), good.size() / 2, good.size() * 3 / 4})
            variants.push_back({std::string(format.extension) + " cut to " + std::to_string(cut) + " bytes",
                                std::vector<unsigned char>(good.begin(), good.begin() + long(cut)), false});
        for (int seed = 1; seed <= 6; seed++) {
            std::vector<unsigned char> flipped = good;
            for (int k = 0; k < 3; k++)
                flipped[(std::size_t(seed) * 7919 + std::size_t(k) * 104729) % flipped.size()] ^= 0x5a;
            variants.push_back(
                {std::string(format.extension) + " with bytes flipped, seed " + std::to_string(seed), flipped, true});
        }
        const std::vector<HostileVariant> claims = format.claims(good, dir);
        ASSERT_FALSE(HasFailure()) << "the claims cannot be made";
        variants.insert(variants.end(), claims.begin(), claims.end());
    }

    for (const HostileVariant &v : variants) {
        SCOPED_TRACE(v.what);
        ScratchDir caseDir;
        writeBytes(caseDir.file("picture"), v.bytes);
        const Result result = runTool(caseDir.path(), {"import", "picture", "-o", "out.dat"});
        ASSERT_NE(result.status, -1) << "ended by a signal or hung: " << result.errors;
        if (v.mayDecode && result.status == 0) {
            std::remove(caseDir.file("out.dat").c_str());
        } else {
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.errors.rfind("kalvoran-texture: picture: ", 0), 0u) << result.errors;
            EXPECT_EQ(std::count(result.errors.begin(), result.errors.end(), '\n'), 1) << result.errors;
            EXPECT_EQ(result.errors.back(), '\n');
            // "kalvoran-texture: picture: FORMAT: reason": the decoder's
            // reason does not name the format again ("the WebP file ends"),
            // since the line has named it; a library's own words may.
            const std::string prefix = "kalvoran-texture: picture: ";
            for (const std::string &name : formatsTheToolReads())
                if (result.errors.rfind(prefix + name + ": ", 0) == 0) {
                    EXPECT_EQ(result.errors.find("the " + name + " ", prefix.size()), std::string::npos)
                        << "the reason names the format again: " << result.errors;
                }
        }
        if (v.what.find("claiming") != std::string::npos) {
            EXPECT_NE(result.errors.find("cut short or a decompression bomb"), std::string::npos) << result.errors;
        }
        EXPECT_EQ(filesIn(caseDir.path()), std::set<std::string>{"picture"});
    }
}

// Hostile HEIF and AVIF files, each with its verdict: a refusal in one line
// that names its fault, or the picture heif-convert shows (or, where
// libheif's own output changes from run to run, one picture), the same on
// one core and on all. Among them files that a reader of their boxes could
// read otherwise than libheif (an item list that counts fewer entries than
// it holds, a grid located twice, extents past the end), overlays whose
// tiles leave the canvas (libheif 1.15 crashes on one, reads outside the
// tile on another), a grid whose tiles are coded larger than they announce,
// crops that libheif's arithmetic rounds its own way, grids nested in
// grids, and a stream held twice.
TEST(TextureTool, HostileHeifFilesGetTheirVerdicts)
{
    ScratchDir dir;
    const std::string makeHeif = std::string("python3 ") + KALVORAN_SOURCE_DIR + "/tests/make_heif.py ";
    std::string inputs = std::string(imageMagick) + " -size 512x512 -seed 3 plasma:fractal -depth 8 PNG24:large.png" +
                         " && heif-enc -q 50 -o large.heic large.png" + " && " + imageMagick +
                         " -size 64x64 -seed 4 plasma:fractal -depth 8 PNG24:small.png && heif-enc -q 90 -o small.heic "
                         "small.png && " +
                         imageMagick + " -size 1x1 xc:red PNG24:pixel.png && avifenc -s 10 pixel.png pixel.avif";
    for (const char *colour : {"red", "lime", "blue", "yellow"})
        inputs += std::string(" && ") + imageMagick + " -size 64x64 xc:" + colour + " PNG24:" + colour +
                  ".png && heif-enc -q 90 -o " + colour + ".heic " + colour + ".png";
    const Result madeInputs = runShell(dir.path(), "{ " + inputs + "; } >/dev/null");
    ASSERT_EQ(madeInputs.status, 0) << madeInputs.errors;
    std::string pixels;
    for (int k = 0; k < 256; k++)
        pixels += " pixel.avif";
    const std::string heifConvert = "heif-convert -q 100 ";
    struct {
        const char *file, *make;
        std::string refusal; // after "kalvoran-texture: FILE: "; "" where it imports
        std::string reference; // what writes ref.png, the picture it imports as; "" where none is stable
    } const cases[] = {
        {"overlay-above.heic", "--overlay 1024x1024 --at=0,-500 large.heic",
         "HEIF: the file's overlay places a picture of 512 x 512 at (0, -500), not wholly inside its canvas of "
         "1024 x 1024",
         ""},
        {"overlay-left.heic", "--overlay 1024x1024 --at=-10,0 large.heic",
         "HEIF: the file's overlay places a picture of 512 x 512 at (-10, 0), not wholly inside its canvas of "
         "1024 x 1024",
         ""},
        {"overlay-corner.heic", "--overlay 1024x1024 --at=-10,-20 large.heic",
         "HEIF: the file's overlay places a picture of 512 x 512 at (-10, -20), not wholly inside its canvas of "
         "1024 x 1024",
         ""},
        {"overlay-right.heic", "--overlay 1024x1024 --at 513,0 large.heic",
         "HEIF: the file's overlay places a picture of 512 x 512 at (513, 0), not wholly inside its canvas of "
         "1024 x 1024",
         ""},
        {"overlay-inside.heic", "--overlay 1024x1024 --at 100,200 --at 512,512 large.heic large.heic", "",
         heifConvert + "overlay-inside.heic ref.png"},
        // libheif reads the two entries counted: item 1 is a grid of
        // 16384 x 16384; the third entry says it is a picture of 16384 x 1.
        {"item-list-counts-less.heic",
         "--grid 1x1 --size 16384x16384 --ispe 16384x1 --iinf-count 2 --extra-infe 1=hvc1 --unchecked red.heic",
         "HEIF: the file's item list counts 2 items but holds 3", ""},
        // libheif takes the first location, a grid of 16384 x 16384; the
        // second says 64 x 64, within the 16384 x 64 announced.
        {"grid-located-twice.heic", "--grid 1x1 --size 64x64 --ispe 16384x64 --earlier-grid-size 16384x16384 red.heic",
         "HEIF: the file locates item 1 twice", ""},
        {"extent-past-end.heic", "--extent-past-end 100000 small.heic", "HEIF: the file's item 1 lies outside the file",
         ""},
        {"empty-item.heic", "--empty-data small.heic", "HEIF: the HEVC stream holds no picture", ""},
        // libheif takes the last sides of an item, a reader could take the
        // first.
        {"sides-twice.heic", "--second-ispe 16384x16384 small.heic",
         "HEIF: the file announces the sides of item 1 twice", ""},
        {"ispe-cut-short.heic", "--short-ispe small.heic", "HEIF: the file's picture sides (ispe) are cut short", ""},
        // Tiles that announce 1 x 1 and are coded 64 x 64: each is its own
        // top left pixel, wherever libheif's threads finish.
        {"tiles-coded-larger.heic",
         "--grid 2x2 --size 2x2 --tile-ispe 1=1x1 --tile-ispe 2=1x1 --tile-ispe 3=1x1 --tile-ispe 4=1x1 --unchecked red.heic "
         "lime.heic blue.heic yellow.heic",
         "",
         "for c in red lime blue yellow; do " + heifConvert + "$c.heic $c-shown.png; done && " + imageMagick +
             " \\( red-shown.png[1x1+0+0] lime-shown.png[1x1+0+0] +append \\) \\( blue-shown.png[1x1+0+0] "
             "yellow-shown.png[1x1+0+0] +append \\) -append ref.png"},
        // libheif places every tile as the first, and leaves what no tile
        // covers as its canvas was.
        {"tiles-of-two-sides.heic", "--grid 2x1 --size 96x64 --tile-ispe 2=32x64 --unchecked red.heic lime.heic",
         "HEIF: the file's grid has tiles of 64 x 64 and 32 x 64, which libheif places as the first", ""},
        {"grid-not-covered.heic", "--grid 2x1 --size 200x64 --unchecked red.heic lime.heic",
         "HEIF: the file's grid of 2 x 1 tiles of 64 x 64 does not make its 200 x 64", ""},
        {"grid-of-pixels.avif", nullptr, "", heifConvert + "grid-of-pixels.avif ref.png"},
        // The crop's left edge falls at -1/2: libheif rounds it toward zero.
        {"crop-past-left.heic", "--clap 21,1,15,1,-22,1,0,1 small.heic", "", heifConvert + "crop-past-left.heic ref.png"},
        {"crop-of-large-numbers.heic", "--clap 2000000,1,15,1,0,1,0,1 small.heic", "",
         heifConvert + "crop-of-large-numbers.heic ref.png"},
        {"crop-of-large-fractions.heic", "--clap 1714634572,1183326058,66924,68508,-176453,78468,-48,3 small.heic", "",
         heifConvert + "crop-of-large-fractions.heic ref.png"},
        // libheif's sums of these wrap past 32 bits.
        {"crop-wrapping.heic", "--clap 1122087,3,2060379204,2093411907,0,1,5175227,2085652281 small.heic", "",
         heifConvert + "crop-wrapping.heic ref.png"},
        {"crop-outside.heic", "--clap 80,1,38,1,21,1,27187,3 small.heic",
         "HEIF: the file's clean aperture lies outside its picture", ""},
        {"nested-12-deep.heic", "--nest 12 small.heic", "", heifConvert + "nested-12-deep.heic ref.png"},
        {"nested-33-deep.heic", "--nest 33 small.heic",
         "HEIF: the file's grids and overlays are nested more than 32 deep", ""},
        {"stream-twice.heic", "--data-twice small.heic", "", heifConvert + "stream-twice.heic ref.png"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const std::string make = c.make != nullptr ? makeHeif + c.make + " -o " + c.file
                                                   : makeHeif + "--grid 16x16 --size 16x16 -o " + c.file + pixels;
        const Result made = runShell(dir.path(), make + (c.reference.empty() ? "" : " && { " + c.reference + "; } >/dev/null"));
        ASSERT_EQ(made.status, 0) << made.errors;
        std::remove(dir.file("all.dat").c_str());
        const Result all = runTool(dir.path(), {"import", c.file, "-o", "all.dat"});
        const Result one = runShell(dir.path(), std::string("exec taskset -c 0 \"$T\" import ") + c.file + " -o one.dat");
        EXPECT_EQ(one.status, all.status) << one.errors;
        EXPECT_EQ(one.errors, all.errors);
        if (!c.refusal.empty()) {
            EXPECT_EQ(all.status, 1);
            EXPECT_EQ(all.errors, "kalvoran-texture: " + std::string(c.file) + ": " + c.refusal + "\n");
            EXPECT_EQ(filesIn(dir.path()).count("all.dat"), 0u);
            continue;
        }
        ASSERT_EQ(all.status, 0) << all.errors;
        EXPECT_TRUE(readBytes(dir.file("one.dat")) == readBytes(dir.file("all.dat"))) << "one core and all differ";
        const Result exported = runTool(dir.path(), {"export", "all.dat", "-o", "shown.png"});
        ASSERT_EQ(exported.status, 0) << exported.errors;
        EXPECT_EQ(largestDifference(imageMagickPixels(dir.path(), "shown.png"), imageMagickPixels(dir.path(), "ref.png")), 0);
        std::remove(dir.file("ref.png").c_str());
    }
}

// A HEIF or AVIF file announces its picture's sides in its `ispe`, and its
// coded stream gives them again; libheif's codecs allocate what the stream
// asks. The stream may ask for the sides announced, each rounded up to the
// 64 an encoder may code it as, and no more: a 1000 x 600 picture announced
// as 1000 x 590 (coded within the rounding) shows its top 590 rows, while
// one announced as 1000 x 500 is refused, before the codec allocates, with
// what is wrong.
TEST(TextureTool, ACodedStreamMayAskForNoMoreThanItsFileAnnounces)
{
    SKIP_WITHOUT_TOOLS(imageMagick, "heif-enc", "avifenc");
    ScratchDir dir;
    const Result made = runShell(dir.path(), std::string(imageMagick) +
                                                 " -size 1000x600 -seed 2 plasma:fractal -depth 8 PNG24:source.png"
                                                 " && heif-enc -q 50 -o source.heic source.png >/dev/null"
                                                 " && avifenc -s 10 source.png source.avif >/dev/null");
    ASSERT_EQ(made.status, 0) << made.errors;
    struct {
        const char *file;
        std::uint32_t width, height;
        std::string refusal; // "" where it imports
    } const cases[] = {
        {"source.heic", 1000, 600, ""},
        {"source.heic", 1000, 590, ""},
        {"source.heic", 1000, 500, "HEIF: the HEVC stream's parameters ask for larger pictures than the file announces"},
        {"source.avif", 1000, 600, ""},
        {"source.avif", 1000, 590, ""},
        {"source.avif", 1000, 500, "AVIF: the AV1 stream's sequence header asks for larger frames than the file announces"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " announcing " + std::to_string(c.width) + " x " + std::to_string(c.height));
        std::vector<unsigned char> bytes = readBytes(dir.file(c.file));
        ASSERT_TRUE(announceHeifSides(bytes, c.width, c.height));
        writeBytes(dir.file("announced"), bytes);
        const Result result = runTool(dir.path(), {"import", "--as-is", "announced", "-o", "out.dat"});
        if (c.refusal.empty()) {
            ASSERT_EQ(result.status, 0) << result.errors;
            const std::vector<unsigned char> texture = readBytes(dir.file("out.dat"));
            ASSERT_GE(texture.size(), 12u);
            EXPECT_EQ(std::vector<unsigned char>(texture.begin(), texture.begin() + 12),
                      textureFileBytes(int(c.width), int(c.height), 4, {}));
            std::remove(dir.file("out.dat").c_str());
        } else {
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.errors, "kalvoran-texture: announced: " + c.refusal + "\n");
            EXPECT_FALSE(std::filesystem::exists(dir.file("out.dat")));
        }
    }
}

// What the tool says of a file it cannot take, as a line that says what to
// do next: a picture of another format is named, with a pipe through
// ImageMagick that converts it and overwrites nothing; a picture where a
// texture file belongs is named as a picture; an empty file and one that
// is no picture at all get just that. Among them the 16-bit greyscale PGMs
// that once crashed the tool, TGA with and without its footer, and files
// whose first bytes would read as TGA header fields that make no sense.
TEST(TextureTool, SaysWhatAFileIsWhenItCannotTakeIt)
{
    SKIP_WITHOUT_TOOLS(imageMagick, "python3");
    const std::string tgaFooter = "printf '\\0\\0\\0\\0\\0\\0\\0\\0TRUEVISION-XFILE.\\0' >> ";
    // ImageMagick writes TGA of the first version, without the footer:
    // told by its header's fields. FILE OFFSET VALUE sets a byte.
    const std::string tga = "/usr/bin/convert -size 7x5 plasma:fractal ";
    const std::string setByte = " && python3 -c 'import sys; d = bytearray(open(sys.argv[1], \"rb\").read()); "
                                "d[int(sys.argv[2])] = int(sys.argv[3]); open(sys.argv[1], \"wb\").write(d)' ";
    const std::string notAPicture = "not a picture this tool can read (it reads " + formatsTheToolReadsJoined("and") + ")";
    const std::string convertHint = "which this tool does not read; convert it to PNG, for example with ImageMagick: ";
    struct {
        const char *file;
        std::string make; // the shell command that makes the file
        std::vector<std::string> arguments;
        std::string expected; // the whole of standard error
    } const cases[] = {
        {"picture.bmp", "/usr/bin/convert -size 7x5 plasma:fractal picture.bmp", {"import", "picture.bmp"},
         "picture.bmp: a BMP picture, " + convertHint + "convert picture.bmp png:- | kalvoran-texture import -"},
        {"picture.psd", "/usr/bin/convert -size 7x5 plasma:fractal picture.psd", {"import", "picture.psd"},
         "picture.psd: a PSD picture, " + convertHint + "convert picture.psd png:- | kalvoran-texture import -"},
        {"picture.ppm", "/usr/bin/convert -size 7x5 plasma:fractal picture.ppm", {"import", "picture.ppm", "-o", "my out.dat"},
         "picture.ppm: a PNM picture, " + convertHint +
             "convert picture.ppm png:- | kalvoran-texture import - -o 'my out.dat'"},
        {"grey.pgm", "/usr/bin/convert -size 7x5 plasma:fractal -colorspace Gray -depth 16 grey.pgm", {"import", "grey.pgm"},
         "grey.pgm: a PNM picture, " + convertHint + "convert grey.pgm png:- | kalvoran-texture import -"},
        {"large.pgm", "/usr/bin/convert -size 2000x2000 plasma:fractal -colorspace Gray -depth 16 large.pgm",
         {"import", "large.pgm"},
         "large.pgm: a PNM picture, " + convertHint + "convert large.pgm png:- | kalvoran-texture import -"},
        {"picture.tga", "/usr/bin/convert -size 7x5 plasma:fractal picture.tga && " + tgaFooter + "picture.tga",
         {"import", "picture.tga"},
         "picture.tga: a TGA picture, " + convertHint + "convert picture.tga png:- | kalvoran-texture import -"},
        {"old.tga", tga + "old.tga", {"import", "old.tga"},
         "old.tga: a TGA picture, " + convertHint + "convert old.tga png:- | kalvoran-texture import -"},
        {"rle.tga", tga + "-compress RLE rle.tga", {"import", "rle.tga"},
         "rle.tga: a TGA picture, " + convertHint + "convert rle.tga png:- | kalvoran-texture import -"},
        {"grey.tga", tga + "-colorspace Gray grey.tga", {"import", "grey.tga"},
         "grey.tga: a TGA picture, " + convertHint + "convert grey.tga png:- | kalvoran-texture import -"},
        {"palette.tga", tga + "-type Palette palette.tga", {"import", "palette.tga"},
         "palette.tga: a TGA picture, " + convertHint + "convert palette.tga png:- | kalvoran-texture import -"},
        {"palette-rle.tga", tga + "-type Palette -compress RLE palette-rle.tga", {"import", "palette-rle.tga"},
         "palette-rle.tga: a TGA picture, " + convertHint + "convert palette-rle.tga png:- | kalvoran-texture import -"},
        // Header fields that do not make sense together: no TGA, and no
        // known picture at all.
        {"no-width.tga", tga + "no-width.tga" + setByte + "no-width.tga 12 0", {"import", "no-width.tga"},
         "no-width.tga: " + notAPicture},
        {"7-bit.tga", tga + "7-bit.tga" + setByte + "7-bit.tga 16 7", {"import", "7-bit.tga"}, "7-bit.tga: " + notAPicture},
        {"unknown-type.tga", tga + "unknown-type.tga" + setByte + "unknown-type.tga 2 4", {"import", "unknown-type.tga"},
         "unknown-type.tga: " + notAPicture},
        {"indices-without-map.tga", tga + "-colorspace Gray indices-without-map.tga" + setByte + "indices-without-map.tga 2 1",
         {"import", "indices-without-map.tga"}, "indices-without-map.tga: " + notAPicture},
        {"map-fields-without-map.tga", tga + "map-fields-without-map.tga" + setByte + "map-fields-without-map.tga 7 24",
         {"import", "map-fields-without-map.tga"}, "map-fields-without-map.tga: " + notAPicture},
        // Formats whose first bytes read as TGA fields stay what they are.
        {"picture.cur", "/usr/bin/convert -size 16x16 plasma:fractal ico:picture.cur" + setByte + "picture.cur 2 2",
         {"import", "picture.cur"},
         "picture.cur: an ICO picture, " + convertHint + "convert picture.cur png:- | kalvoran-texture import -"},
        {"picture.pcx", tga + "picture.pcx", {"import", "picture.pcx"},
         "picture.pcx: a PCX picture, " + convertHint + "convert picture.pcx png:- | kalvoran-texture import -"},
        {"picture.ico", "/usr/bin/convert -size 16x16 plasma:fractal picture.ico", {"import", "picture.ico"},
         "picture.ico: an ICO picture, " + convertHint + "convert picture.ico png:- | kalvoran-texture import -"},
        {"picture.jp2", "convert -size 7x5 plasma:fractal picture.jp2", {"import", "picture.jp2"},
         "picture.jp2: a JPEG 2000 picture, " + convertHint + "convert picture.jp2 png:- | kalvoran-texture import -"},
        {"picture.bmp", "/usr/bin/convert -size 7x5 plasma:fractal picture.bmp", {"import", "-"},
         "standard input: a BMP picture, " + convertHint + "convert - png:- | kalvoran-texture import -"},
        {"empty.png", ": > empty.png", {"import", "empty.png"}, "empty.png: it is empty, not a picture"},
        {"notes.txt", "echo hello > notes.txt", {"import", "notes.txt"}, "notes.txt: " + notAPicture},
        {"photo.jpg", "/usr/bin/convert -size 7x5 plasma:fractal photo.jpg", {"info", "photo.jpg"},
         "photo.jpg: this is a JPEG picture, not a texture file; make one with kalvoran-texture import PICTURE"},
        {"photo.png", "/usr/bin/convert -size 7x5 plasma:fractal photo.png", {"export", "photo.png", "-o", "back.png"},
         "photo.png: this is a PNG picture, not a texture file; make one with kalvoran-texture import PICTURE"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file + std::string(" ") + c.arguments[0]);
        ScratchDir dir;
        const Result made = runShell(dir.path(), c.make);
        ASSERT_EQ(made.status, 0) << made.errors;
        std::string command = "exec \"$T\"";
        for (const std::string &argument : c.arguments)
            command += " '" + argument + "'";
        const Result result = runShell(dir.path(), command + " < " + c.file);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.errors, "kalvoran-texture: " + c.expected + "\n");
        EXPECT_EQ(filesIn(dir.path()), std::set<std::string>{c.file});
    }
}

// An animation's first frame is shown on the animation's canvas, at its
// place there, as ImageMagick shows it.
TEST(TextureTool, AnimatedWebpShowsItsFirstFrameOnItsCanvas)
{
    SKIP_WITHOUT_TOOLS(imageMagick, "cwebp", "webpmux");
    ScratchDir dir;
    const Result made = runShell(dir.path(), std::string(imageMagick) + " -size 40x30 -seed 3 plasma:fractal frame.png && " +
                                                 imageMagick + " -size 100x80 xc:blue canvas.png && "
                                                 "cwebp -quiet -lossless frame.png -o frame.webp && "
                                                 "cwebp -quiet -lossless canvas.png -o canvas.webp && "
                                                 "webpmux -frame frame.webp +100+10+20 -frame canvas.webp +100+0+0 "
                                                 "-loop 0 -o animated.webp");
    ASSERT_EQ(made.status, 0) << made.errors;
    ASSERT_EQ(runTool(dir.path(), {"import", "--as-is", "animated.webp", "-o", "animated.dat"}).status, 0);
    const std::vector<unsigned char> texture = readBytes(dir.file("animated.dat"));
    ASSERT_GE(texture.size(), 12u);
    EXPECT_EQ(std::vector<unsigned char>(texture.begin(), texture.begin() + 12), textureFileBytes(100, 80, 4, {}));
    EXPECT_EQ(largestDifference(std::vector<unsigned char>(texture.begin() + 12, texture.end()),
                                imageMagickPixels(dir.path(), "animated.webp")),
              0);
}

// Export writes the format its output's name asks for; a lossy format comes
// back close to the picture, and each file is what its name says.
TEST(TextureTool, ExportWritesPngJpegAndWebpByTheOutputsName)
{
    SKIP_WITHOUT_TOOLS(imageMagick);
    ScratchDir dir;
    ASSERT_EQ(runShell(dir.path(), std::string(imageMagick) + " -size 64x48 -seed 2 plasma:fractal -blur 0x2 "
                                                          "-depth 8 picture.png")
                  .status,
              0);
    ASSERT_EQ(runTool(dir.path(), {"import", "picture.png", "-o", "picture.dat"}).status, 0);
    struct {
        const char *name, *signature;
        int tolerance;
    } const cases[] = {
        {"back.png", "\x89PNG", 0},
        {"back.JPG", "\xff\xd8\xff", 12},
        {"back.jpeg", "\xff\xd8\xff", 12},
        {"back.webp", "RIFF", 12},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Result exported = runTool(dir.path(), {"export", "picture.dat", "-o", c.name});
        ASSERT_EQ(exported.status, 0) << exported.errors;
        const std::vector<unsigned char> bytes = readBytes(dir.file(c.name));
        ASSERT_GE(bytes.size(), std::strlen(c.signature));
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + long(std::strlen(c.signature))), c.signature);
        const int difference =
            largestDifference(imageMagickPixels(dir.path(), c.name), imageMagickPixels(dir.path(), "picture.png"));
        EXPECT_GE(difference, 0);
        EXPECT_LE(difference, c.tolerance);
    }
}

// `text` as a reader takes it: its lines, and the line breaks that a
// string of the build writes as "\\n ", run together, and what is in
// brackets (a format's "first frame") left out.
std::string runTogether(const std::string &text)
{
    std::string joined = std::regex_replace(text, std::regex(R"((\\n)? *\n *|\\n )"), " ");
    return std::regex_replace(joined, std::regex(R"( \([^()]*\))"), "");
}

// Every list of the formats the tool reads, in its documents, its package,
// its --help and its refusal of what is no picture, is the table's: the
// same formats in the same order, nothing more. The manual page, the
// Windows README and the package's description are as the build writes
// them; docs/texture-tool.md gives the formats as the first column of its
// table.
TEST(TextureTool, EveryListOfTheFormatsReadIsTheToolsOwn)
{
    const std::vector<std::string> names = formatsTheToolReads();
    ASSERT_GE(names.size(), 2u);
    ScratchDir dir;
    const std::string help = runToolOutput(dir.path(), {"--help"});
    writeBytes(dir.file("notes.txt"), {'h', 'e', 'l', 'l', 'o', '\n'});
    const std::string refusal = runTool(dir.path(), {"import", "notes.txt"}).errors;
    const std::string source = std::string(KALVORAN_SOURCE_DIR) + "/", build = std::string(KALVORAN_BINARY_DIR) + "/";
    struct {
        std::string document; // a file, or "--help" or "the refusal"
        std::string before, lastJoin, after; // the words around the list, and what joins its last name
    } const cases[] = {
        {source + "README.md", "writes `texture.dat` from a <!-- formats read -->", "or", "<!-- end --> picture,"},
        {build + "man/kalvoran-texture.1", "from a ", "or", " picture:"},
        {build + "tests/windows-readme.txt", "writes texture.dat from a ", "or", " picture,"},
        {build + "CPackConfig.cmake", "kalvoran-texture turns ", "and", " pictures into the editor's"},
        {"--help", "convert a ", "or", " picture into a texture file"},
        {"the refusal", "not a picture this tool can read (it reads ", "and", ")"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.document);
        std::vector<unsigned char> bytes;
        if (c.document == "--help")
            bytes.assign(help.begin(), help.end());
        else if (c.document == "the refusal")
            bytes.assign(refusal.begin(), refusal.end());
        else
            bytes = readBytes(c.document);
        ASSERT_FALSE(bytes.empty());
        // The refusal's brackets are its list's own.
        const std::string text = c.document == "the refusal" ? std::string(bytes.begin(), bytes.end())
                                                             : runTogether(std::string(bytes.begin(), bytes.end()));
        const std::string expected = c.before + formatsTheToolReadsJoined(c.lastJoin) + c.after;
        EXPECT_NE(text.find(expected), std::string::npos) << "no \"" << expected << "\" in\n" << text;
    }

    SCOPED_TRACE("docs/texture-tool.md");
    std::ifstream guide(std::string(KALVORAN_SOURCE_DIR) + "/docs/texture-tool.md");
    std::vector<std::string> rows;
    bool inTable = false;
    for (std::string line; std::getline(guide, line);) {
        if (line.rfind("| format | decoded by |", 0) == 0)
            inTable = true;
        else if (inTable && line.rfind("|---", 0) == 0)
            continue;
        else if (inTable && line.rfind("| ", 0) != 0)
            break;
        else if (inTable) {
            // A row may name several formats that one decoder reads.
            std::stringstream formats(line.substr(2, line.find(" |", 2) - 2));
            for (std::string name; std::getline(formats, name, ',');)
                rows.push_back(name.substr(name.find_first_not_of(' ')));
        }
    }
    EXPECT_EQ(rows, names);
}

} // namespace
