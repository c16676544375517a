// kalvoran-texture as a user runs it: round trips between pictures and
// texture files, the layouts, every listed picture format, the upright
// picture in the real editor, and bad inputs that must leave nothing behind.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>
#include <filesystem>
#include <fstream>
#include <set>

#include <cstdio> // jpeglib.h needs FILE and size_t declared first

#include <jpeglib.h>
#include <stb_image.h>
#include <zlib.h>
#include <stb_image_write.h>

#include "editor_session.h"
#include "tool_support.h"

using namespace testing_support;

namespace {

// An RGBA picture, top row first.
struct Image {
    int width = 0, height = 0;
    std::vector<unsigned char> rgba;
    const unsigned char *at(int x, int y) const { return &rgba[(std::size_t(y) * width + x) * 4]; }
};

// Every pixel different, alpha included, so that any misplaced one shows.
Image distinctPixels(int width, int height)
{
    Image image{width, height, {}};
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            image.rgba.insert(image.rgba.end(), {static_cast<unsigned char>(10 + 40 * x),
                                                 static_cast<unsigned char>(15 + 50 * y),
                                                 static_cast<unsigned char>(7 * x + 11 * y),
                                                 static_cast<unsigned char>(255 - 9 * (x + y))});
    return image;
}

// Four flat quadrants of the given colours: top left, top right, bottom
// left, bottom right.
Image quadrants(int side, const Rgb (&colours)[4])
{
    return Image{side, side, quadrantPicture(side, side, colours)};
}

void writePng(const Image &image, const std::string &path)
{
    ASSERT_TRUE(stbi_write_png(path.c_str(), image.width, image.height, 4, image.rgba.data(), image.width * 4));
}

Image readPicture(const std::string &path)
{
    Image image;
    int channels = 0;
    unsigned char *pixels = stbi_load(path.c_str(), &image.width, &image.height, &channels, 4);
    if (pixels != nullptr) {
        image.rgba.assign(pixels, pixels + std::size_t(image.width) * image.height * 4);
        stbi_image_free(pixels);
    }
    return image;
}

TEST(TextureTool, ExportUndoesImportInBothLayouts)
{
    ScratchDir dir;
    const Image picture = distinctPixels(5, 3);
    writePng(picture, dir.file("picture.png"));
    for (const std::vector<std::string> &layout : {std::vector<std::string>{}, {"--as-is"}}) {
        SCOPED_TRACE(layout.empty() ? "upright" : "as is");
        std::vector<std::string> import = {"import", "picture.png", "-o", "picture.dat"};
        std::vector<std::string> exportBack = {"export", "picture.dat", "-o", "back.png"};
        import.insert(import.end(), layout.begin(), layout.end());
        exportBack.insert(exportBack.end(), layout.begin(), layout.end());
        ASSERT_EQ(runTool(dir.path(), import).status, 0);
        ASSERT_EQ(runTool(dir.path(), exportBack).status, 0);
        const Image back = readPicture(dir.file("back.png"));
        EXPECT_EQ(back.width, 5);
        EXPECT_EQ(back.height, 3);
        EXPECT_EQ(back.rgba, picture.rgba);
    }
}

// Export writes the format its output's name asks for; a lossy format comes
// back close to the picture, and each file is what its name says.
TEST(TextureTool, ExportWritesPngJpegAndWebpByTheOutputsName)
{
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

TEST(TextureTool, UprightLayoutRunsPictureColumnsBottomUpAsIsCopiesRows)
{
    ScratchDir dir;
    const Image picture = distinctPixels(5, 3);
    writePng(picture, dir.file("picture.png"));
    ASSERT_EQ(runTool(dir.path(), {"import", "picture.png"}).status, 0);
    const std::vector<unsigned char> upright = readBytes(dir.file("texture.dat"));
    ASSERT_EQ(upright.size(), 12u + 5 * 3 * 4);
    EXPECT_EQ(std::vector<unsigned char>(upright.begin(), upright.begin() + 12),
              textureFileBytes(3, 5, 4, {})) << "3 pixels a row, one row per picture column";
    for (int r = 0; r < 5; r++)
        for (int c = 0; c < 3; c++)
            EXPECT_TRUE(std::equal(picture.at(r, 2 - c), picture.at(r, 2 - c) + 4, &upright[12 + (r * 3 + c) * 4]))
                << "file row " << r << ", pixel " << c;

    ASSERT_EQ(runTool(dir.path(), {"import", "--as-is", "picture.png", "-o", "rows.dat"}).status, 0);
    EXPECT_EQ(readBytes(dir.file("rows.dat")), textureFileBytes(5, 3, 4, picture.rgba));
}

// Every format and variant, made by ImageMagick from one picture with
// structure at every scale and a varying alpha, imports as the pixels
// ImageMagick itself reads from the file.
TEST(TextureTool, ReadsEveryFormatAsImageMagickDoes)
{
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

// Sets the big-endian 16-bit value at `at`.
void putBigEndian16(std::vector<unsigned char> &bytes, std::size_t at, unsigned value)
{
    bytes[at] = static_cast<unsigned char>(value >> 8);
    bytes[at + 1] = static_cast<unsigned char>(value);
}

// Sets the big-endian 32-bit value at `at`.
void putBigEndian32(std::vector<unsigned char> &bytes, std::size_t at, std::uint32_t value)
{
    for (int k = 0; k < 4; k++)
        bytes[at + std::size_t(k)] = static_cast<unsigned char>(value >> (24 - 8 * k));
}

// Makes the header chunk of `png` announce `width` x `height` pixels, its
// checksum (over its type and data, bytes 12 to 28) made to match.
void announcePngSides(std::vector<unsigned char> &png, std::uint32_t width, std::uint32_t height)
{
    putBigEndian32(png, 16, width);
    putBigEndian32(png, 20, height);
    putBigEndian32(png, 29, std::uint32_t(crc32(0, &png[12], 17)));
}

// The offset of the first `marker` byte pair, or 0.
std::size_t offsetOf(const std::vector<unsigned char> &bytes, std::initializer_list<unsigned char> marker,
                     std::size_t from = 0)
{
    const auto at = std::search(bytes.begin() + long(from), bytes.end(), marker.begin(), marker.end());
    return at == bytes.end() ? 0 : std::size_t(at - bytes.begin());
}

// A camera's orientation tag turns the picture as viewers show it, in both
// layouts: all eight in TIFF, and orientation 6 in a JPEG and a PNG, wherever
// each format lets a file keep its EXIF block.
TEST(TextureTool, AppliesTheStoredOrientation)
{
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

// Sets the entry for `tag` in the first directory of a little-endian TIFF to
// the one value `value`, kept in the entry itself; false if there is none.
bool setTiffEntry(std::vector<unsigned char> &tiff, unsigned tag, std::uint32_t value)
{
    if (tiff.size() < 8 || std::memcmp(tiff.data(), "II*\0", 4) != 0)
        return false;
    const std::size_t directory = tiff[4] | std::size_t(tiff[5]) << 8 | std::size_t(tiff[6]) << 16 | std::size_t(tiff[7]) << 24;
    if (directory + 2 > tiff.size())
        return false;
    const std::size_t entries = tiff[directory] | std::size_t(tiff[directory + 1]) << 8;
    for (std::size_t entry = directory + 2; entry < directory + 2 + 12 * entries && entry + 12 <= tiff.size(); entry += 12) {
        if ((tiff[entry] | unsigned(tiff[entry + 1]) << 8) != tag)
            continue;
        const bool shortValue = tiff[entry + 2] == 3 && value <= 0xFFFF;
        const unsigned char fields[] = {static_cast<unsigned char>(shortValue ? 3 : 4), 0, 1, 0, 0, 0,
                                        static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                                        static_cast<unsigned char>(shortValue ? 0 : value >> 16),
                                        static_cast<unsigned char>(shortValue ? 0 : value >> 24)};
        std::copy(std::begin(fields), std::end(fields), tiff.begin() + long(entry + 2));
        return true;
    }
    return false;
}

// Bad bytes of every format: cut short at several points, a few bytes
// flipped, headers that claim far more pixels than the file holds. None may
// end the tool by a signal; a refusal is one line, and no output or
// temporary file stays behind.
TEST(TextureTool, HostileFilesOfEveryFormatAreRefusedCleanly)
{
    ScratchDir dir;
    for (const char *format : {"png", "jpg", "gif", "webp", "tif"}) {
        const Result made = runShell(dir.path(), std::string(imageMagick) +
                                                     " -size 64x48 -seed 4 plasma:fractal -depth 8 good." + format);
        ASSERT_EQ(made.status, 0) << made.errors;
    }
    struct Variant {
        std::string what;
        std::vector<unsigned char> bytes;
        bool mayDecode; // flipped bytes can leave a picture that still decodes
    };
    std::vector<Variant> variants;
    for (const char *format : {"png", "jpg", "gif", "webp", "tif"}) {
        const std::vector<unsigned char> good = readBytes(dir.file(std::string("good.") + format));
        for (std::size_t cut : {std::size_t(8), std::size_t(30), good.size() / 2, good.size() * 3 / 4})
            variants.push_back({std::string(format) + " cut to " + std::to_string(cut) + " bytes",
                                std::vector<unsigned char>(good.begin(), good.begin() + long(cut)), false});
        for (int seed = 1; seed <= 6; seed++) {
            std::vector<unsigned char> flipped = good;
            for (int k = 0; k < 3; k++)
                flipped[(std::size_t(seed) * 7919 + std::size_t(k) * 104729) % flipped.size()] ^= 0x5a;
            variants.push_back({std::string(format) + " with bytes flipped, seed " + std::to_string(seed), flipped, true});
        }
    }
    // Headers that claim 20000 x 20000 pixels (1.6 GB, within the editor's
    // limit) over a few kilobytes.
    std::vector<unsigned char> png = readBytes(dir.file("good.png"));
    announcePngSides(png, 20000, 20000);
    variants.push_back({"png claiming 20000 x 20000", png, false});
    std::vector<unsigned char> jpeg = readBytes(dir.file("good.jpg"));
    std::size_t frame = offsetOf(jpeg, {0xFF, 0xC0});
    if (frame == 0)
        frame = offsetOf(jpeg, {0xFF, 0xC2});
    ASSERT_NE(frame, 0u) << "no frame header in the JPEG";
    putBigEndian16(jpeg, frame + 5, 20000);
    putBigEndian16(jpeg, frame + 7, 20000);
    variants.push_back({"jpg claiming 20000 x 20000", jpeg, false});
    std::vector<unsigned char> gif = readBytes(dir.file("good.gif"));
    const std::size_t descriptor = offsetOf(gif, {0x2C, 0, 0, 0, 0}, 13);
    ASSERT_NE(descriptor, 0u) << "no image descriptor in the GIF";
    for (std::size_t at : {std::size_t(6), descriptor + 5})
        gif[at] = 0x20, gif[at + 1] = 0x4E, gif[at + 2] = 0x20, gif[at + 3] = 0x4E; // 20000, little-endian
    variants.push_back({"gif claiming 20000 x 20000", gif, false});
    // A TIFF whose pixels claim 65535 samples each, a row of them far more
    // than the whole file could hold compressed; and one whose tiles claim
    // 63746 x 8961 pixels, for a picture of 64 x 48.
    std::vector<unsigned char> tiff = readBytes(dir.file("good.tif"));
    ASSERT_TRUE(setTiffEntry(tiff, 277, 65535)) << "no SamplesPerPixel entry in the TIFF";
    ASSERT_TRUE(setTiffEntry(tiff, 258, 8)) << "no BitsPerSample entry in the TIFF";
    variants.push_back({"tif claiming 65535 samples a pixel", tiff, false});
    ASSERT_EQ(runShell(dir.path(), std::string(imageMagick) + " good.tif -define tiff:tile-geometry=16x16 tiled.tif").status, 0);
    std::vector<unsigned char> tiled = readBytes(dir.file("tiled.tif"));
    ASSERT_TRUE(setTiffEntry(tiled, 322, 63746) && setTiffEntry(tiled, 323, 8961)) << "no tile sides in the TIFF";
    variants.push_back({"tif claiming tiles of 63746 x 8961", tiled, false});

    for (const Variant &v : variants) {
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
        }
        if (v.what.find("claiming") != std::string::npos) {
            EXPECT_NE(result.errors.find("cut short or a decompression bomb"), std::string::npos) << result.errors;
        }
        EXPECT_EQ(filesIn(caseDir.path()), std::set<std::string>{"picture"});
    }
}

// What the tool says of a file it cannot take, as a line that says what to
// do next: a picture of another format is named, with a pipe through
// ImageMagick that converts it and overwrites nothing; a picture where a
// texture file belongs is named as a picture; an empty file and one that
// is no picture at all get just that. Among them the 16-bit greyscale PGMs
// that once crashed the tool.
TEST(TextureTool, SaysWhatAFileIsWhenItCannotTakeIt)
{
    const std::string tgaFooter = "printf '\\0\\0\\0\\0\\0\\0\\0\\0TRUEVISION-XFILE.\\0' >> ";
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
        {"picture.ico", "/usr/bin/convert -size 16x16 plasma:fractal picture.ico", {"import", "picture.ico"},
         "picture.ico: an ICO picture, " + convertHint + "convert picture.ico png:- | kalvoran-texture import -"},
        {"picture.jp2", "convert -size 7x5 plasma:fractal picture.jp2", {"import", "picture.jp2"},
         "picture.jp2: a JPEG 2000 picture, " + convertHint + "convert picture.jp2 png:- | kalvoran-texture import -"},
        {"picture.bmp", "/usr/bin/convert -size 7x5 plasma:fractal picture.bmp", {"import", "-"},
         "standard input: a BMP picture, " + convertHint + "convert - png:- | kalvoran-texture import -"},
        {"empty.png", ": > empty.png", {"import", "empty.png"}, "empty.png: it is empty, not a picture"},
        {"notes.txt", "echo hello > notes.txt", {"import", "notes.txt"},
         "notes.txt: not a picture this tool can read (it reads PNG, JPEG, GIF, WebP and TIFF)"},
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

TEST(TextureTool, ImportedPictureAppearsUprightInTheEditor)
{
    const Rgb colours[4] = {{200, 60, 30}, {40, 160, 60}, {130, 70, 180}, {230, 200, 40}};
    VirtualDisplay virtualDisplay;
    ScratchDir dir;
    writePng(quadrants(64, colours), dir.file("corners.png"));
    ASSERT_EQ(runTool(dir.path(), {"import", "corners.png"}).status, 0);

    EditorSession editor(dir.path());
    ASSERT_TRUE(editor.waitForWindow()) << editor.process().errorOutput();
    EXPECT_EQ(editor.waitForPicture([&](const Picture &p) {
        const struct {
            int x, y;
            const Rgb &expected;
        } corners[] = {
            {150, 350, colours[0]}, // the picture's top left at the patch's top left
            {350, 350, colours[1]},
            {150, 150, colours[2]},
            {350, 150, colours[3]},
        };
        for (const auto &c : corners) {
            const std::string problem = probe(p, c.x, c.y, c.expected, 4);
            if (!problem.empty())
                return problem;
        }
        return std::string();
    }),
              "");
}

// A TIFF of one deflate strip holding width x height RGBA pixels of 16-bit
// zeros: larger than libtiff may allocate at once when it is made big.
std::vector<unsigned char> tiffOfOneStrip(std::uint32_t width, std::uint32_t height)
{
    std::vector<unsigned char> strip(64 << 10);
    z_stream zip{};
    deflateInit(&zip, 1);
    const std::vector<unsigned char> row(std::size_t(width) * 8);
    std::vector<unsigned char> compressed;
    for (std::uint32_t y = 0; y < height; y++) {
        zip.next_in = const_cast<unsigned char *>(row.data());
        zip.avail_in = uInt(row.size());
        const int flush = y + 1 == height ? Z_FINISH : Z_NO_FLUSH;
        do {
            zip.next_out = strip.data();
            zip.avail_out = uInt(strip.size());
            deflate(&zip, flush);
            compressed.insert(compressed.end(), strip.data(), strip.data() + (strip.size() - zip.avail_out));
        } while (zip.avail_out == 0);
    }
    deflateEnd(&zip);
    // Little-endian: the header, the strip, four bits-per-sample values, then
    // the directory.
    std::vector<unsigned char> tiff = {'I', 'I', 42, 0, 0, 0, 0, 0};
    auto put16 = [&](unsigned value) { tiff.insert(tiff.end(), {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8)}); };
    auto put32 = [&](std::uint32_t value) {
        for (int k = 0; k < 4; k++)
            tiff.push_back(static_cast<unsigned char>(value >> (8 * k)));
    };
    tiff.insert(tiff.end(), compressed.begin(), compressed.end());
    if (tiff.size() % 2)
        tiff.push_back(0);
    const std::uint32_t bits = std::uint32_t(tiff.size());
    for (int k = 0; k < 4; k++)
        put16(16);
    const std::uint32_t directory = std::uint32_t(tiff.size());
    for (int k = 0; k < 4; k++)
        tiff[4 + k] = static_cast<unsigned char>(directory >> (8 * k));
    const struct {
        unsigned tag, type;
        std::uint32_t count, value;
    } entries[] = {
        {256, 4, 1, width}, {257, 4, 1, height}, {258, 3, 4, bits}, {259, 3, 1, 8},     {262, 3, 1, 2},
        {273, 4, 1, 8},     {277, 3, 1, 4},      {278, 4, 1, height}, {279, 4, 1, std::uint32_t(compressed.size())},
        {338, 3, 1, 2},
    };
    put16(sizeof entries / sizeof entries[0]);
    for (const auto &e : entries) {
        put16(e.tag);
        put16(e.type);
        put32(e.count);
        put32(e.value);
    }
    put32(0);
    return tiff;
}

// Pictures that stretch what the layouts and limits must take: a file row
// longer than a layout block, a flat arithmetic-coded JPEG (which codes a
// block in far less than a bit), one TIFF strip larger than libtiff may
// allocate at once, and an export wider than libpng writes by default.
TEST(TextureTool, PicturesAtTheEdgesOfTheLimitsImportAndExport)
{
    ScratchDir dir;
    // 2 x 300000 upright: file rows of 300000 pixels, longer than a block.
    const Image tall = distinctPixels(2, 300000);
    writePng(tall, dir.file("tall.png"));
    ASSERT_EQ(runTool(dir.path(), {"import", "tall.png", "-o", "tall.dat"}).status, 0);
    const std::vector<unsigned char> upright = readBytes(dir.file("tall.dat"));
    ASSERT_EQ(upright.size(), 12u + 2 * 300000 * 4);
    EXPECT_EQ(std::vector<unsigned char>(upright.begin(), upright.begin() + 12), textureFileBytes(300000, 2, 4, {}));
    for (int r = 0; r < 2; r++)
        for (int c = 0; c < 300000; c += 997)
            ASSERT_TRUE(std::equal(tall.at(r, 299999 - c), tall.at(r, 299999 - c) + 4, &upright[12 + (std::size_t(r) * 300000 + c) * 4]))
                << "file row " << r << ", pixel " << c;

    ASSERT_EQ(runShell(dir.path(), std::string(imageMagick) + " -size 6000x6000 xc:gray50 -quality 90 flat.jpg && "
                                                             "jpegtran -arithmetic -outfile flat.jpg flat.jpg")
                  .status,
              0);
    ASSERT_LT(readBytes(dir.file("flat.jpg")).size(), 1000u);
    const Result flat = runTool(dir.path(), {"import", "--as-is", "flat.jpg", "-o", "flat.dat"});
    EXPECT_EQ(flat.status, 0) << flat.errors;
    EXPECT_EQ(readBytes(dir.file("flat.dat")).size(), 12u + 6000 * 6000 * 4);

    writeBytes(dir.file("strip.tif"), tiffOfOneStrip(8200, 8200));
    const Result strip = runTool(dir.path(), {"import", "--as-is", "strip.tif", "-o", "/dev/null"});
    EXPECT_EQ(strip.status, 0) << strip.errors;

    // A texture 1100000 pixels high is a picture as wide, upright.
    writeSparseTextureFile(dir.file("wide.dat"), 1, 1100000);
    const Result exported = runTool(dir.path(), {"export", "wide.dat", "-o", "wide.png"});
    EXPECT_EQ(exported.status, 0) << exported.errors;
    ASSERT_EQ(runTool(dir.path(), {"import", "wide.png", "-o", "back.dat"}).status, 0);
    EXPECT_TRUE(readBytes(dir.file("back.dat")) == readBytes(dir.file("wide.dat")));
}

// An animation's first frame is shown on the animation's canvas, at its
// place there, as ImageMagick shows it.
TEST(TextureTool, AnimatedWebpShowsItsFirstFrameOnItsCanvas)
{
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

TEST(TextureTool, InfoReportsSidesAndSizes)
{
    ScratchDir dir;
    std::vector<unsigned char> file = textureFileBytes(2, 3, 4, std::vector<unsigned char>(24, 9));
    file.insert(file.end(), 5, 0);
    writeBytes(dir.file("small.dat"), file);
    EXPECT_EQ(runToolOutput(dir.path(), {"info", "small.dat"}),
              "width:           2\n"
              "height:          3\n"
              "internal format: 4\n"
              "header:          12 bytes\n"
              "pixels:          24 bytes\n"
              "after pixels:    5 bytes\n"
              "file:            41 bytes\n");

    ASSERT_EQ(runTool(dir.path(), {"pattern", "--size", "32", "-o", "pattern.dat"}).status, 0);
    const std::vector<unsigned char> pattern = readBytes(dir.file("pattern.dat"));
    ASSERT_EQ(pattern.size(), 12u + 32 * 32 * 4);
    EXPECT_EQ(std::vector<unsigned char>(pattern.begin(), pattern.begin() + 16),
              textureFileBytes(32, 32, 4, {0, 0, 0, 255})) << "a black rim around the first pixel's mark";
}

// A PNG whose header announces `width` x `height` pixels; the data that
// follows is a 1 x 1 picture's, which nothing gets to read.
std::vector<unsigned char> pngAnnouncing(std::uint32_t width, std::uint32_t height)
{
    std::vector<unsigned char> png;
    const unsigned char pixel[4] = {1, 2, 3, 255};
    stbi_write_png_to_func(
        [](void *context, void *data, int size) {
            auto *out = static_cast<std::vector<unsigned char> *>(context);
            out->insert(out->end(), static_cast<unsigned char *>(data), static_cast<unsigned char *>(data) + size);
        },
        &png, 1, 1, 4, pixel, 4);
    announcePngSides(png, width, height);
    return png;
}

TEST(TextureTool, FailuresSayWhyAndLeaveNoOutputBehind)
{
    const std::vector<unsigned char> existing = textureFileBytes(1, 1, 4, {1, 2, 3, 4});
    struct Case {
        const char *what;
        std::vector<std::string> arguments; // a script for sh instead, when its only word starts with "exec"
        int expectedStatus;
        std::string expectedError; // the first line of standard error
    };
    const Case cases[] = {
        {"standard input as its own output", {"exec \"$T\" import - -o good.png < good.png"}, 1,
         "kalvoran-texture: cannot write good.png: it is the input file standard input; name another output"},
        {"standard output appended to its input", {"exec \"$T\" import good.png -o - >> good.png"}, 1,
         "kalvoran-texture: cannot write standard output: it is the input file good.png; name another output"},
        {"standard input closed", {"exec \"$T\" import - -o out.dat <&-"}, 1,
         "kalvoran-texture: cannot read standard input: it is closed"},
        {"standard output closed", {"exec \"$T\" import good.png -o - >&-"}, 1,
         "kalvoran-texture: cannot write standard output: it is closed"},
        {"info into a closed standard output", {"exec \"$T\" info good.dat >&-"}, 1,
         "kalvoran-texture: cannot write standard output: Bad file descriptor"},
        {"an endless stream that is no picture", {"import", "/dev/zero"}, 1,
         "kalvoran-texture: /dev/zero: not a picture this tool can read"},
        {"an endless stream that is no texture file", {"exec \"$T\" info - < /dev/zero"}, 1,
         "kalvoran-texture: standard input: the header gives a 0 x 0 image; width and height must be at least 1"},
        {"a broken picture into a pipe that nobody reads", {"import", "notes.txt", "-o", "pipe"}, 1,
         "kalvoran-texture: notes.txt: not a picture this tool can read"},
        {"an empty output name", {"import", "good.png", "-o", ""}, 2,
         "kalvoran-texture: import: -o needs a file name, not an empty one"},
        {"not a picture", {"import", "notes.txt"}, 1,
         "kalvoran-texture: notes.txt: not a picture this tool can read (it reads PNG, JPEG, GIF, WebP and TIFF)"},
        {"a folder as the picture", {"import", "folder"}, 1, "kalvoran-texture: cannot read folder: Is a directory"},
        {"a missing picture", {"import", "missing.png"}, 1,
         "kalvoran-texture: cannot open missing.png: No such file or directory"},
        {"an output folder that does not exist", {"import", "good.png", "-o", "nowhere/out.dat"}, 1,
         "kalvoran-texture: cannot write nowhere/out.dat: No such file or directory"},
        {"an output that is a folder", {"import", "good.png", "-o", "folder"}, 1,
         "kalvoran-texture: cannot write folder: Is a directory"},
        {"a picture too large for the editor", {"import", "huge.png"}, 1,
         "kalvoran-texture: huge.png: PNG: a 1000000 x 1000000 picture needs 4000000000000 bytes of pixels; the "
         "editor's textures take at most 2147483647"},
        {"export to a format it cannot write", {"export", "good.dat", "-o", "out.bmp"}, 1,
         "kalvoran-texture: cannot write out.bmp: export writes PNG, JPEG (.jpg, .jpeg) and WebP (.webp), not .bmp"},
        {"info on a malformed texture", {"info", "texture.dat"}, 1,
         "kalvoran-texture: texture.dat: the file has 20 bytes and a 2 x 2 image needs 28"},
        {"export of a malformed texture", {"export", "texture.dat", "-o", "out.png"}, 1,
         "kalvoran-texture: texture.dat: the file has 20 bytes and a 2 x 2 image needs 28"},
        {"export of a missing texture", {"export", "gone.dat", "-o", "out.png"}, 1,
         "kalvoran-texture: cannot open gone.dat: No such file or directory"},
        {"export without -o", {"export", "good.dat"}, 2, "kalvoran-texture: export: -o IMAGE.png is required"},
        {"no command", {}, 2, "kalvoran-texture: no command given"},
        {"an unknown command", {"paint"}, 2, "kalvoran-texture: unknown command 'paint'"},
        {"two pictures", {"import", "good.png", "good.png"}, 2, "kalvoran-texture: import: expects 1 file name, got 2"},
        {"an unknown option", {"import", "good.png", "--flip"}, 2, "kalvoran-texture: import: unknown option '--flip'"},
        {"-o without a value", {"import", "good.png", "-o"}, 2, "kalvoran-texture: import: -o needs a value"},
        {"a pattern size of 0", {"pattern", "--size", "0"}, 2,
         "kalvoran-texture: pattern: --size takes a whole number from 1 to 8192, not '0'"},
        {"info on a side longer than the editor takes", {"info", "long.dat"}, 1,
         "kalvoran-texture: long.dat: a 1 x 50331648 image has a side over 50331647 pixels, the longest the texture "
         "builder takes"},
        {"import onto its own picture", {"import", "good.png", "-o", "good.png"}, 1,
         "kalvoran-texture: cannot write good.png: it is the input file good.png; name another output"},
        {"import onto its picture through a link", {"import", "link.png", "-o", "good.png"}, 1,
         "kalvoran-texture: cannot write good.png: it is the input file link.png; name another output"},
        {"import onto a hard link of its picture", {"import", "good.png", "-o", "hard.png"}, 1,
         "kalvoran-texture: cannot write hard.png: it is the input file good.png; name another output"},
        {"export onto its own texture", {"export", "good.dat", "-o", "texture-link.png"}, 1,
         "kalvoran-texture: cannot write texture-link.png: it is the input file good.dat; name another output"},
        {"an output link to nothing", {"pattern", "-o", "dangling.dat"}, 1,
         "kalvoran-texture: cannot write dangling.dat: it is a link to a file that does not exist"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        writeBytes(dir.file("notes.txt"), {'h', 'e', 'l', 'l', 'o', '\n'});
        writePng(distinctPixels(2, 2), dir.file("good.png"));
        writeBytes(dir.file("good.dat"), existing);
        writeBytes(dir.file("huge.png"), pngAnnouncing(1000000, 1000000));
        writeBytes(dir.file("texture.dat"), textureFileBytes(2, 2, 4, std::vector<unsigned char>(8, 1)));
        ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0755), 0);
        writeSparseTextureFile(dir.file("long.dat"), 1, 50331648);
        std::filesystem::create_symlink("good.png", dir.file("link.png"));
        std::filesystem::create_hard_link(dir.file("good.png"), dir.file("hard.png"));
        std::filesystem::create_symlink("missing.dat", dir.file("dangling.dat"));
        std::filesystem::create_symlink("good.dat", dir.file("texture-link.png"));
        ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0644), 0);
        const std::vector<unsigned char> pictureBefore = readBytes(dir.file("good.png"));
        const std::vector<unsigned char> textureBefore = readBytes(dir.file("texture.dat"));
        const std::set<std::string> before = filesIn(dir.path());

        const bool script = c.arguments.size() == 1 && c.arguments[0].rfind("exec", 0) == 0;
        const Result result = script ? runShell(dir.path(), c.arguments[0]) : runTool(dir.path(), c.arguments);
        EXPECT_EQ(result.status, c.expectedStatus);
        EXPECT_EQ(result.errors.substr(0, result.errors.find('\n')).substr(0, c.expectedError.size()),
                  c.expectedError);
        // Wrong usage is one line and where to read more, as GNU tools say it.
        if (c.expectedStatus == 2) {
            EXPECT_EQ(result.errors.substr(result.errors.find('\n') + 1),
                      "Try 'kalvoran-texture --help' for more information.\n");
        }
        EXPECT_EQ(filesIn(dir.path()), before) << "no output or temporary file left behind";
        EXPECT_EQ(readBytes(dir.file("texture.dat")), textureBefore) << "an existing file stays as it was";
        EXPECT_EQ(readBytes(dir.file("good.png")), pictureBefore) << "the input stays as it was";
        EXPECT_EQ(readBytes(dir.file("good.dat")), existing) << "the input stays as it was";
        EXPECT_TRUE(std::filesystem::is_empty(dir.file("folder")));
    }
}

mode_t modeOf(const std::string &path)
{
    struct stat status;
    return lstat(path.c_str(), &status) == 0 ? status.st_mode : 0;
}

// What becomes of the -o target: a link is written through, an existing
// file keeps its mode, anything but a regular file is written in place and
// never replaced, "-" is standard output and input, and a long name works.
TEST(TextureTool, OutputsAreWrittenThroughLinksPipesAndDevicesWithoutReplacingThem)
{
    ScratchDir dir;
    writePng(distinctPixels(3, 2), dir.file("good.png"));
    ASSERT_EQ(runTool(dir.path(), {"import", "good.png", "-o", "expected.dat"}).status, 0);
    const std::vector<unsigned char> expected = readBytes(dir.file("expected.dat"));

    // A link to a file in another folder: the file is replaced, the link stays.
    ASSERT_EQ(mkdir(dir.file("elsewhere").c_str(), 0755), 0);
    writeBytes(dir.file("elsewhere/target.dat"), {1, 2, 3});
    std::filesystem::create_symlink("elsewhere/target.dat", dir.file("link.dat"));
    EXPECT_EQ(runTool(dir.path(), {"import", "good.png", "-o", "link.dat"}).status, 0);
    EXPECT_TRUE(S_ISLNK(modeOf(dir.file("link.dat"))));
    EXPECT_EQ(readBytes(dir.file("elsewhere/target.dat")), expected);
    EXPECT_EQ(filesIn(dir.file("elsewhere")), std::set<std::string>{"target.dat"});

    // An existing file keeps its permissions, whatever the umask.
    writeBytes(dir.file("private.dat"), {1, 2, 3});
    chmod(dir.file("private.dat").c_str(), 0604);
    EXPECT_EQ(runShell(dir.path(), "umask 077; exec \"$T\" import good.png -o private.dat").status, 0);
    EXPECT_EQ(modeOf(dir.file("private.dat")) & 07777, mode_t(0604));
    EXPECT_EQ(readBytes(dir.file("private.dat")), expected);

    // A pipe stays a pipe and gets the whole file, in order.
    ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0644), 0);
    const Result piped = runShell(dir.path(), "cat pipe > from-pipe.dat & \"$T\" import good.png -o pipe; s=$?; wait; exit $s");
    EXPECT_EQ(piped.status, 0) << piped.errors;
    EXPECT_TRUE(S_ISFIFO(modeOf(dir.file("pipe"))));
    EXPECT_EQ(readBytes(dir.file("from-pipe.dat")), expected);

    // Standard input and output, "-" and /dev/stdout alike; standard input
    // from where an earlier reader left it, as cat reads it.
    std::vector<unsigned char> prefixed = {'j', 'u', 'n', 'k', '!'};
    const std::vector<unsigned char> good = readBytes(dir.file("good.png"));
    prefixed.insert(prefixed.end(), good.begin(), good.end());
    writeBytes(dir.file("prefixed.png"), prefixed);
    const Result streams = runShell(dir.path(), "\"$T\" import - -o - < good.png > dash.dat && "
                                                "\"$T\" import good.png -o /dev/stdout | cat > dev-stdout.dat && "
                                                "{ dd bs=5 count=1 of=/dev/null 2>/dev/null; "
                                                "\"$T\" import - -o partly-read.dat; } < prefixed.png");
    EXPECT_EQ(streams.status, 0) << streams.errors;
    EXPECT_EQ(readBytes(dir.file("dash.dat")), expected);
    EXPECT_EQ(readBytes(dir.file("dev-stdout.dat")), expected);
    EXPECT_EQ(readBytes(dir.file("partly-read.dat")), expected);

    // A device is written, never replaced by a file, and a failed write is
    // reported. As root the devices are nodes of the test's own, so that a
    // tool that replaced them could not break the machine's.
    const bool root = geteuid() == 0;
    const bool ownNodes = root && mknod(dir.file("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0 &&
                          mknod(dir.file("full").c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0;
    if (root && !ownNodes) {
        ADD_FAILURE() << "cannot make device nodes as root: " << std::strerror(errno);
    } else {
        const std::string null = ownNodes ? dir.file("null") : "/dev/null";
        const std::string full = ownNodes ? dir.file("full") : "/dev/full";
        EXPECT_EQ(runTool(dir.path(), {"import", "good.png", "-o", null}).status, 0);
        const Result failed = runTool(dir.path(), {"import", "good.png", "-o", full});
        EXPECT_EQ(failed.status, 1);
        EXPECT_EQ(failed.errors, "kalvoran-texture: cannot write " + full + ": No space left on device\n");
        EXPECT_TRUE(S_ISCHR(modeOf(null)));
        EXPECT_TRUE(S_ISCHR(modeOf(full)));
    }

    // The longest name a folder takes leaves no room for a suffix.
    const std::string longName(251, 'n');
    EXPECT_EQ(runTool(dir.path(), {"import", "good.png", "-o", longName + ".dat"}).status, 0);
    EXPECT_EQ(readBytes(dir.file(longName + ".dat")), expected);

    // Printing that does not arrive fails.
    for (const char *command : {"info expected.dat", "--help", "--version"}) {
        SCOPED_TRACE(command);
        const Result full = runShell(dir.path(), std::string("exec \"$T\" ") + command + " > /dev/full");
        EXPECT_EQ(full.status, 1);
        EXPECT_EQ(full.errors, "kalvoran-texture: cannot write standard output: No space left on device\n");
    }
}

// The words before a tool's arguments in a script that runs it as an
// ordinary user, `then` (say, a limit) coming between the switch of user
// and the tool: as nobody when the tests run as root, else as this user.
// As nobody, the tool runs from a copy in `dir`, the script's folder, with
// a clean environment, since the build and its libraries may lie where
// nobody cannot reach.
std::string toolAsUser(const ScratchDir &dir, const std::string &then = "")
{
    if (geteuid() != 0)
        return "exec " + then + " \"$T\" ";
    if (!std::filesystem::exists(dir.file("tool")))
        std::filesystem::copy_file(KALVORAN_TEXTURE_EXECUTABLE, dir.file("tool"));
    return "exec env -i PATH=/usr/bin:/bin setpriv --reuid=65534 --regid=65534 --clear-groups " + then + " ./tool ";
}

// As cp does, a file this user may not write is not replaced. Root may write
// anything, so as root the tool runs as nobody.
TEST(TextureTool, RefusesAnOutputItMayNotWrite)
{
    ScratchDir dir;
    chmod(dir.path().c_str(), 0777);
    writePng(distinctPixels(3, 2), dir.file("good.png"));
    writeBytes(dir.file("locked.dat"), {1, 2, 3});
    chmod(dir.file("locked.dat").c_str(), 0444);
    chmod(dir.file("good.png").c_str(), 0644);
    const std::string asUser = toolAsUser(dir);
    const Result result = runShell(dir.path(), asUser + "import good.png -o locked.dat");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.errors, "kalvoran-texture: cannot write locked.dat: Permission denied\n");
    EXPECT_EQ(readBytes(dir.file("locked.dat")), std::vector<unsigned char>({1, 2, 3}));
    std::set<std::string> files{"good.png", "locked.dat"};
    if (geteuid() == 0)
        files.insert("tool");
    EXPECT_EQ(filesIn(dir.path()), files);
    // The same user may write a new file there: it was the file that was refused.
    const Result created = runShell(dir.path(), asUser + "import good.png -o new.dat");
    EXPECT_EQ(created.status, 0) << created.errors;
}

// A replaced file keeps what writing it in place would have kept: its
// extended attributes and access list. What cannot be replaced is written
// in place: a file in a folder this user may not add to, and a file mounted
// onto its own name.
TEST(TextureTool, ReplacedFilesKeepTheirAttributesAndTheRestIsWrittenInPlace)
{
    ScratchDir dir;
    chmod(dir.path().c_str(), 0777);
    writePng(distinctPixels(3, 2), dir.file("good.png"));
    chmod(dir.file("good.png").c_str(), 0644);
    ASSERT_EQ(runTool(dir.path(), {"import", "good.png", "-o", "expected.dat"}).status, 0);
    const std::vector<unsigned char> expected = readBytes(dir.file("expected.dat"));

    writeBytes(dir.file("kept.dat"), {1, 2, 3});
    ASSERT_EQ(setxattr(dir.file("kept.dat").c_str(), "user.kalvoran", "kept", 4, 0), 0) << std::strerror(errno);
    ASSERT_EQ(runShell(dir.path(), "setfacl -m u:nobody:r kept.dat").status, 0);
    const Result kept = runTool(dir.path(), {"import", "good.png", "-o", "kept.dat"});
    EXPECT_EQ(kept.status, 0) << kept.errors;
    EXPECT_EQ(readBytes(dir.file("kept.dat")), expected);
    char value[16] = {};
    EXPECT_EQ(getxattr(dir.file("kept.dat").c_str(), "user.kalvoran", value, sizeof value), 4);
    EXPECT_STREQ(value, "kept");
    const Result acl = runShell(dir.path(), "getfacl -c kept.dat | grep -qx 'user:nobody:r--'");
    EXPECT_EQ(acl.status, 0) << "the access list is lost";

    ASSERT_EQ(mkdir(dir.file("closed").c_str(), 0777), 0);
    writeBytes(dir.file("closed/open.dat"), {1, 2, 3});
    chmod(dir.file("closed/open.dat").c_str(), 0666);
    chmod(dir.file("closed").c_str(), 0555);
    const Result inPlace = runShell(dir.path(), toolAsUser(dir) + "import good.png -o closed/open.dat");
    EXPECT_EQ(inPlace.status, 0) << inPlace.errors;
    EXPECT_EQ(readBytes(dir.file("closed/open.dat")), expected);
    EXPECT_EQ(filesIn(dir.file("closed")), std::set<std::string>{"open.dat"});
    chmod(dir.file("closed").c_str(), 0755);

    // Only root may mount, and only where a mount namespace of the test's
    // own can be made (not in a chroot, whose root is no mount point).
    if (geteuid() != 0 || runShell(dir.path(), "exec unshare --mount true").status != 0) {
        std::printf("the mount point case needs a mount namespace of its own; not run here\n");
        return;
    }
    writeBytes(dir.file("mounted.dat"), {1, 2, 3});
    writeBytes(dir.file("source.dat"), {4, 5, 6});
    const Result mounted = runShell(dir.path(), "exec unshare --mount sh -c 'mount --bind source.dat mounted.dat && "
                                                "exec \"$T\" import good.png -o mounted.dat'");
    EXPECT_EQ(mounted.status, 0) << mounted.errors;
    EXPECT_EQ(readBytes(dir.file("source.dat")), expected) << "the file mounted there is written";
    EXPECT_EQ(readBytes(dir.file("mounted.dat")), std::vector<unsigned char>({1, 2, 3}));
    for (const std::string &name : filesIn(dir.path()))
        EXPECT_NE(name.rfind(".kalvoran-", 0), 0u) << name << " is left behind";
}

// A PNG of width x height pixels of a gradient, stored without compression
// so that it is made fast and read in a moment, not in no time.
std::vector<unsigned char> storedPng(std::uint32_t width, std::uint32_t height)
{
    std::vector<unsigned char> rows;
    for (std::uint32_t y = 0; y < height; y++) {
        rows.push_back(0);
        for (std::uint32_t x = 0; x < width; x++)
            rows.insert(rows.end(), {static_cast<unsigned char>(x), static_cast<unsigned char>(y), 90, 255});
    }
    std::vector<unsigned char> compressed(compressBound(uLong(rows.size())));
    uLongf length = uLongf(compressed.size());
    compress2(compressed.data(), &length, rows.data(), uLong(rows.size()), 0);
    compressed.resize(length);
    std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    auto chunk = [&](const char *type, const std::vector<unsigned char> &data) {
        for (int k = 0; k < 4; k++)
            png.push_back(static_cast<unsigned char>(data.size() >> (24 - 8 * k)));
        const std::size_t start = png.size();
        png.insert(png.end(), type, type + 4);
        png.insert(png.end(), data.begin(), data.end());
        const std::uint32_t crc = std::uint32_t(crc32(0, &png[start], uInt(png.size() - start)));
        for (int k = 0; k < 4; k++)
            png.push_back(static_cast<unsigned char>(crc >> (24 - 8 * k)));
    };
    std::vector<unsigned char> header;
    for (std::uint32_t side : {width, height})
        for (int k = 0; k < 4; k++)
            header.push_back(static_cast<unsigned char>(side >> (24 - 8 * k)));
    header.insert(header.end(), {8, 6, 0, 0, 0});
    chunk("IHDR", header);
    chunk("IDAT", compressed);
    chunk("IEND", {});
    return png;
}

// The size of the file that the process `pid` has open in `directory`
// other than `input`, which may have no name there: its output on its way;
// -1 while it has none open.
long long openOutputSize(pid_t pid, const std::string &directory, const std::string &input)
{
    const std::string descriptors = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(descriptors, error)) {
        const std::string file = std::filesystem::read_symlink(entry.path(), error).string();
        if (file.rfind(directory + "/", 0) != 0 || file == directory + "/" + input)
            continue;
        struct stat status;
        if (stat(entry.path().c_str(), &status) == 0 && S_ISREG(status.st_mode))
            return status.st_size;
    }
    return -1;
}

// An import that a signal ends removes its temporary file and ends by that
// signal; one whose picture shrinks while it is read says so in one line.
TEST(TextureTool, AnInterruptedImportLeavesNothingBehind)
{
    ScratchDir dir;
    writeBytes(dir.file("big.png"), storedPng(3000, 3000));
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        ChildProcess tool({KALVORAN_TEXTURE_EXECUTABLE, "import", "big.png", "-o", "out.dat"}, dir.path());
        ASSERT_TRUE(waitUntil([&] { return openOutputSize(tool.pid(), dir.path(), "big.png") >= 0 || !tool.running(); }));
        kill(tool.pid(), signal);
        ASSERT_TRUE(tool.waitForExit(60.0));
        EXPECT_TRUE(WIFSIGNALED(tool.exitStatus()) && WTERMSIG(tool.exitStatus()) == signal) << tool.errorOutput();
        EXPECT_EQ(filesIn(dir.path()), std::set<std::string>{"big.png"});
    }
    {
        SCOPED_TRACE("the file size limit");
        ChildProcess tool({"/bin/sh", "-c", "ulimit -c 0; ulimit -f 1000; exec \"$0\" import big.png -o out.dat",
                           KALVORAN_TEXTURE_EXECUTABLE},
                          dir.path());
        ASSERT_TRUE(tool.waitForExit(60.0));
        EXPECT_TRUE(WIFSIGNALED(tool.exitStatus()) && WTERMSIG(tool.exitStatus()) == SIGXFSZ) << tool.errorOutput();
        EXPECT_EQ(filesIn(dir.path()), std::set<std::string>{"big.png"});
    }
    {
        SCOPED_TRACE("a picture that shrinks");
        std::filesystem::copy_file(dir.file("big.png"), dir.file("shrinking.png"));
        ChildProcess tool({KALVORAN_TEXTURE_EXECUTABLE, "import", "shrinking.png", "-o", "out.dat"}, dir.path());
        // Shrunk as soon as the tool has mapped it.
        const std::string maps = "/proc/" + std::to_string(tool.pid()) + "/maps";
        for (int k = 0; k < 20000 && tool.running(); k++) {
            const std::vector<unsigned char> mapped = readBytes(maps);
            if (std::search(mapped.begin(), mapped.end(), std::begin("shrinking.png"), std::end("shrinking.png") - 1) !=
                mapped.end())
                break;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        std::filesystem::resize_file(dir.file("shrinking.png"), 1000);
        ASSERT_TRUE(tool.waitForExit(60.0));
        const std::string errors = tool.errorOutput();
        EXPECT_TRUE(WIFEXITED(tool.exitStatus()) && WEXITSTATUS(tool.exitStatus()) == 1) << errors;
        EXPECT_EQ(errors.rfind("kalvoran-texture: shrinking.png: ", 0), 0u) << errors;
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
        EXPECT_EQ(filesIn(dir.path()), (std::set<std::string>{"big.png", "shrinking.png"}));
    }
}

// A kill, which no handler sees, leaves nothing of the import behind
// either, at any point of its writing: no temporary file, and an existing
// output as it was.
TEST(TextureTool, AKilledImportLeavesNothingBehind)
{
    if (!std::filesystem::exists("/proc/self/fd"))
        GTEST_SKIP() << "without /proc the test cannot tell when the tool has opened its output";
    ScratchDir dir;
    writeBytes(dir.file("big.png"), storedPng(3000, 3000));
    const std::vector<unsigned char> old = {1, 2, 3};
    struct {
        const char *what;
        bool replacing;        // out.dat exists
        long long writtenFirst; // bytes of the output written before the kill
    } const cases[] = {
        {"a new file, as soon as it is opened", false, 0},
        {"a new file, a few megabytes into it", false, 4 << 20},
        {"a replacement, as soon as it is opened", true, 0},
        {"a replacement, a few megabytes into it", true, 4 << 20},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::set<std::string> files{"big.png"};
        if (c.replacing) {
            writeBytes(dir.file("out.dat"), old);
            files.insert("out.dat");
        }
        ChildProcess tool({KALVORAN_TEXTURE_EXECUTABLE, "import", "big.png", "-o", "out.dat"}, dir.path());
        ASSERT_TRUE(waitUntil([&] {
            return openOutputSize(tool.pid(), dir.path(), "big.png") >= c.writtenFirst || !tool.running();
        }));
        kill(tool.pid(), SIGKILL);
        ASSERT_TRUE(tool.waitForExit(60.0));
        ASSERT_TRUE(WIFSIGNALED(tool.exitStatus()) && WTERMSIG(tool.exitStatus()) == SIGKILL)
            << "the import ended before the kill: " << tool.errorOutput();
        EXPECT_EQ(filesIn(dir.path()), files);
        if (c.replacing) {
            EXPECT_EQ(readBytes(dir.file("out.dat")), old);
        }
        std::remove(dir.file("out.dat").c_str());
    }
}

// Pictures large enough to be decoded and laid out on several cores (a PNG's
// inflating beside its unfiltering, the layout's blocks side by side) give,
// upright and as is, the file that one core gives, byte for byte; a broken
// one is refused with the same line.
TEST(TextureTool, ManyCoresGiveWhatOneCoreGives)
{
    ScratchDir dir;
    const Result base = runShell(dir.path(), std::string(imageMagick) +
                                                 " -size 1200x1100 -seed 11 plasma:fractal -blur 0x1 -depth 8 base.png");
    ASSERT_EQ(base.status, 0) << base.errors;
    struct {
        const char *file;
        std::string make; // from base.png
        bool refused;     // broken so that it is refused
    } const cases[] = {
        {"420.jpg", "convert base.png -quality 90 420.jpg", false},
        {"422.jpg", "convert base.png -quality 90 -sampling-factor 2x1 422.jpg", false},
        {"444.jpg", "convert base.png -quality 90 -sampling-factor 1x1 444.jpg", false},
        {"grey.jpg", "convert base.png -colorspace Gray -quality 90 grey.jpg", false},
        {"cmyk.jpg", "convert base.png -colorspace CMYK -quality 90 cmyk.jpg", false},
        {"arithmetic.jpg", "convert base.png -quality 90 a.jpg && jpegtran -arithmetic -outfile arithmetic.jpg a.jpg", false},
        {"restarts.jpg", "convert base.png -quality 90 a.jpg && jpegtran -restart 1 -outfile restarts.jpg a.jpg", false},
        {"turned.jpg", "convert base.png -quality 90 -orient RightTop turned.jpg", false},
        {"cut.jpg", "convert base.png -quality 90 a.jpg && head -c $(($(stat -c %s a.jpg) * 2 / 3)) a.jpg > cut.jpg", true},
        {"flipped.jpg", "convert base.png -quality 90 a.jpg && python3 -c 'import sys; d = bytearray(open(\"a.jpg\", "
                        "\"rb\").read()); d[len(d) * 2 // 3] ^= 0x5a; open(\"flipped.jpg\", \"wb\").write(d)'", false},
        {"photo.png", "convert base.png photo.png", false},
        {"cut.png", "convert base.png a.png && head -c $(($(stat -c %s a.png) * 2 / 3)) a.png > cut.png", true},
        {"corrupt.png", "convert base.png a.png && python3 -c 'import sys; d = bytearray(open(\"a.png\", \"rb\").read()); "
                        "d[len(d) // 2] ^= 0x5a; open(\"corrupt.png\", \"wb\").write(d)'", true},
        {"bad-checksum.png", "convert base.png a.png && python3 " + std::string(KALVORAN_SOURCE_DIR) +
                                 "/tests/png_with_bad_checksum.py a.png bad-checksum.png", true},
        {"photo.gif", "convert base.png -colors 256 photo.gif", false},
        {"cut.gif", "convert base.png -colors 256 a.gif && head -c $(($(stat -c %s a.gif) * 2 / 3)) a.gif > cut.gif", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const Result made = runShell(dir.path(), "/usr/bin/" + c.make);
        ASSERT_EQ(made.status, 0) << made.errors;
        for (const char *layout : {"", " --as-is"}) {
            SCOPED_TRACE(*layout ? "as is" : "upright");
            const Result one = runShell(dir.path(), std::string("exec taskset -c 0 \"$T\" import") + layout + " " +
                                                        c.file + " -o one.dat");
            const Result many = runShell(dir.path(), std::string("exec \"$T\" import") + layout + " " + c.file +
                                                         " -o many.dat");
            EXPECT_EQ(many.status, one.status);
            EXPECT_EQ(many.errors, one.errors);
            EXPECT_EQ(one.status, c.refused ? 1 : 0) << one.errors;
            EXPECT_TRUE(readBytes(dir.file("many.dat")) == readBytes(dir.file("one.dat"))) << "the files differ";
            std::remove(dir.file("one.dat").c_str());
            std::remove(dir.file("many.dat").c_str());
        }
    }
}

// A PNG of a megapixel whose pixel data is the given zlib stream (split
// into IDAT chunks of 64 KiB), its rows grey, 8 bits a pixel.
std::vector<unsigned char> greyPngOfStream(std::uint32_t width, std::uint32_t height,
                                           const std::vector<unsigned char> &stream)
{
    std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    auto chunk = [&](const char *type, const unsigned char *data, std::size_t length) {
        std::vector<unsigned char> typeAndData(type, type + 4);
        typeAndData.insert(typeAndData.end(), data, data + length);
        png.resize(png.size() + 4);
        putBigEndian32(png, png.size() - 4, std::uint32_t(length));
        png.insert(png.end(), typeAndData.begin(), typeAndData.end());
        png.resize(png.size() + 4);
        putBigEndian32(png, png.size() - 4, std::uint32_t(crc32(0, typeAndData.data(), uInt(typeAndData.size()))));
    };
    std::vector<unsigned char> header(13, 0);
    putBigEndian32(header, 0, width);
    putBigEndian32(header, 4, height);
    header[8] = 8; // bits a sample; grey, deflate, no filter method, not interlaced
    chunk("IHDR", header.data(), header.size());
    for (std::size_t at = 0; at < stream.size(); at += 65536)
        chunk("IDAT", stream.data() + at, std::min<std::size_t>(65536, stream.size() - at));
    chunk("IEND", nullptr, 0);
    return png;
}

// A zlib stream of `bytes`: its header naming a window of 2^windowBits
// bytes, whatever window the data was compressed with (15, 32 KiB); with
// `dictionary`, preset; with `finished`, closed with its end and checksum,
// else flushed and left open.
std::vector<unsigned char> zlibStream(const std::vector<unsigned char> &bytes, int windowBits, bool finished,
                                      const std::string &dictionary = "")
{
    z_stream zip{};
    deflateInit2(&zip, 6, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
    if (!dictionary.empty())
        deflateSetDictionary(&zip, reinterpret_cast<const Bytef *>(dictionary.data()), uInt(dictionary.size()));
    std::vector<unsigned char> out(deflateBound(&zip, uLong(bytes.size())) + 64);
    zip.next_in = const_cast<Bytef *>(bytes.data());
    zip.avail_in = uInt(bytes.size());
    zip.next_out = out.data();
    zip.avail_out = uInt(out.size());
    deflate(&zip, finished ? Z_FINISH : Z_SYNC_FLUSH);
    out.resize(out.size() - zip.avail_out);
    deflateEnd(&zip);
    // The header's window, its check bits mended.
    out[0] = static_cast<unsigned char>(((windowBits - 8) << 4) | 8);
    out[1] = static_cast<unsigned char>(out[1] & 0xE0);
    out[1] = static_cast<unsigned char>(out[1] + (31 - (out[0] * 256 + out[1]) % 31) % 31);
    return out;
}

// The import's fast paths give the plain path's verdict, message and bytes
// on PNGs whose zlib streams are not quite what the rows need: accepted or
// refused as libpng alone takes them.
TEST(TextureTool, FastPathsGiveThePlainPathsVerdict)
{
    ScratchDir dir;
    const std::uint32_t width = 1024, height = 1024;
    // Rows that repeat every third row, so that the stream reaches 3 KiB back.
    std::vector<unsigned char> rows;
    for (std::uint32_t y = 0; y < height; y++) {
        rows.push_back(0); // filter: none
        for (std::uint32_t x = 0; x < width; x++)
            rows.push_back(static_cast<unsigned char>(x * 7 + (y % 3) * 50 + (x * x >> 9)));
    }
    std::vector<unsigned char> pastTheRows = rows;
    pastTheRows.insert(pastTheRows.end(), 5000, 0x33);
    std::vector<unsigned char> wrongChecksumPastTheRows = zlibStream(pastTheRows, 15, true);
    wrongChecksumPastTheRows.back() ^= 0x01;
    std::vector<unsigned char> withoutChecksum = zlibStream(rows, 15, true);
    withoutChecksum.resize(withoutChecksum.size() - 4);
    std::vector<unsigned char> shortOfTheRows(rows.begin(), rows.end() - 3000);
    struct {
        const char *file;
        std::vector<unsigned char> stream;
        bool refused;
    } const cases[] = {
        {"whole.png", zlibStream(rows, 15, true), false},
        {"never-ends.png", zlibStream(rows, 15, false), true},
        {"without-checksum.png", withoutChecksum, true},
        {"window-too-small.png", zlibStream(rows, 8, true), true},
        {"past-the-rows.png", zlibStream(pastTheRows, 15, true), false},
        {"wrong-checksum-past-the-rows.png", wrongChecksumPastTheRows, false},
        {"short-of-the-rows.png", zlibStream(shortOfTheRows, 15, true), true},
        {"preset-dictionary.png", zlibStream(rows, 15, true, "a dictionary"), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        writeBytes(dir.file(c.file), greyPngOfStream(width, height, c.stream));
        for (const char *layout : {"", " --as-is"}) {
            SCOPED_TRACE(*layout ? "as is" : "upright");
            const std::string import = std::string("import") + layout + " " + c.file;
            const Result plain = runShell(dir.path(), "KALVORAN_PLAIN_PATHS=all exec \"$T\" " + import + " -o plain.dat");
            const Result fast = runShell(dir.path(), "exec \"$T\" " + import + " -o fast.dat");
            EXPECT_EQ(plain.status, c.refused ? 1 : 0) << plain.errors;
            EXPECT_EQ(fast.status, plain.status);
            EXPECT_EQ(fast.errors, plain.errors);
            EXPECT_TRUE(readBytes(dir.file("fast.dat")) == readBytes(dir.file("plain.dat"))) << "the files differ";
            std::remove(dir.file("plain.dat").c_str());
            std::remove(dir.file("fast.dat").c_str());
        }
    }
}

// Where no thread can be started (a process limit), the layout goes on
// with this one and writes the same file.
TEST(TextureTool, GoesOnWithoutHelperThreadsWhereNoneCanBeStarted)
{
    if (std::getenv("ASAN_OPTIONS") != nullptr)
        GTEST_SKIP() << "the leak checker itself needs a thread at exit";
    ScratchDir dir;
    chmod(dir.path().c_str(), 0777);
    writePng(distinctPixels(1024, 600), dir.file("picture.png"));
    chmod(dir.file("picture.png").c_str(), 0644);
    ASSERT_EQ(runTool(dir.path(), {"import", "picture.png", "-o", "expected.dat"}).status, 0);
    const Result limited = runShell(dir.path(), toolAsUser(dir, "prlimit --nproc=1") + "import picture.png -o limited.dat");
    EXPECT_EQ(limited.status, 0) << limited.errors;
    EXPECT_TRUE(readBytes(dir.file("limited.dat")) == readBytes(dir.file("expected.dat")));
}


// A name of an open descriptor (/dev/stdout, /dev/fd/N) is written as the
// descriptor stands, as cat writes it: appended to where the shell opened
// it to append, after what is already written where it did not, and never
// replaced by a file of its own.
TEST(TextureTool, NamesOfOpenDescriptorsAreWrittenAsTheyStand)
{
    ScratchDir dir;
    writePng(distinctPixels(3, 2), dir.file("good.png"));
    ASSERT_EQ(runTool(dir.path(), {"import", "good.png", "-o", "expected.dat"}).status, 0);
    const std::vector<unsigned char> expected = readBytes(dir.file("expected.dat"));
    std::vector<unsigned char> afterOld = {'o', 'l', 'd', '\n'};
    afterOld.insert(afterOld.end(), expected.begin(), expected.end());
    struct {
        const char *what;
        std::string script;
    } const cases[] = {
        {"/dev/stdout opened to append", "exec \"$T\" import good.png -o /dev/stdout >> out.dat"},
        {"/dev/fd/3 opened to append", "exec \"$T\" import good.png -o /dev/fd/3 3>> out.dat"},
        {"/proc/self/fd/1 opened to append", "exec \"$T\" import good.png -o /proc/self/fd/1 >> out.dat"},
        {"/dev/stdout after what the shell wrote", "{ cat out.dat; \"$T\" import good.png -o /dev/stdout; } > both.dat "
                                                   "&& mv both.dat out.dat"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        writeBytes(dir.file("out.dat"), {'o', 'l', 'd', '\n'});
        const Result result = runShell(dir.path(), c.script);
        EXPECT_EQ(result.status, 0) << result.errors;
        EXPECT_TRUE(readBytes(dir.file("out.dat")) == afterOld) << "the output is not what was there, then the texture";
        EXPECT_EQ(filesIn(dir.path()), (std::set<std::string>{"expected.dat", "good.png", "out.dat"}));
    }
    // Written as it stands, it is still no input's.
    const Result own = runShell(dir.path(), "exec \"$T\" import good.png -o /dev/fd/3 3>> good.png");
    EXPECT_EQ(own.status, 1);
    EXPECT_EQ(own.errors, "kalvoran-texture: cannot write /dev/fd/3: it is the input file good.png; name another output\n");
}

// A file system that fills up is reported as the output's lack of space,
// not as the picture's fault, and leaves nothing behind. Only root may
// mount the small file system, in a mount namespace of the test's own.
TEST(TextureTool, AFullDiskIsReportedAsTheOutputsLackOfSpace)
{
    ScratchDir dir;
    if (geteuid() != 0 || runShell(dir.path(), "exec unshare --mount true").status != 0)
        GTEST_SKIP() << "a full file system needs root and a mount namespace of the test's own";
    writeBytes(dir.file("big.png"), storedPng(1000, 1000));
    ASSERT_EQ(mkdir(dir.file("small").c_str(), 0755), 0);
    struct {
        const char *what;
        std::string command; // run where small/ is a file system of 1 MiB
        std::string output;
    } const cases[] = {
        {"a new file", "\"$T\" import big.png -o small/new.dat", "small/new.dat"},
        {"a new file, as is", "\"$T\" import --as-is big.png -o small/new.dat", "small/new.dat"},
        {"a replacement", "echo old > small/old.dat && \"$T\" import big.png -o small/old.dat", "small/old.dat"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Result result = runShell(dir.path(), "exec unshare --mount sh -c 'mount -t tmpfs -o size=1m tmpfs small && " +
                                                       c.command + "; s=$?; ls -A small >&2; exit $s'");
        EXPECT_EQ(result.status, 1);
        const std::string files = c.output == "small/old.dat" ? "old.dat\n" : "";
        EXPECT_EQ(result.errors, "kalvoran-texture: cannot write " + c.output + ": No space left on device\n" + files);
    }
}

// A memory cgroup of its own with a limit, for the processes a shell
// script moves into it, where the machine lets this process make one
// (cgroup version 1's memory controller, as root); removed again when the
// object goes.
class MemoryCgroup {
public:
    explicit MemoryCgroup(std::uint64_t limit)
    {
        std::ifstream own("/proc/self/cgroup");
        std::string line, below;
        while (std::getline(own, line))
            if (line.find(":memory:") != std::string::npos)
                below = line.substr(line.find(":memory:") + 8);
        const std::string root = "/sys/fs/cgroup/memory";
        if (below.empty() || !std::filesystem::exists(root + below)) {
            why_ = "no cgroup version 1 memory controller of this process's at " + root;
            return;
        }
        path_ = root + (below == "/" ? "" : below) + "/kalvoran-test-" + std::to_string(getpid());
        if (mkdir(path_.c_str(), 0755) != 0) {
            why_ = "cannot make a memory cgroup at " + path_ + ": " + std::strerror(errno);
            path_.clear();
            return;
        }
        std::ofstream(path_ + "/memory.limit_in_bytes") << limit;
        // Without swap to fall back on, so that the limit is the memory.
        std::ofstream(path_ + "/memory.memsw.limit_in_bytes") << limit;
    }
    ~MemoryCgroup()
    {
        if (!path_.empty())
            rmdir(path_.c_str());
    }
    MemoryCgroup(const MemoryCgroup &) = delete;
    MemoryCgroup &operator=(const MemoryCgroup &) = delete;

    bool made() const { return !path_.empty(); }
    const std::string &why() const { return why_; }
    // The words that move a script's shell into the cgroup, so that what it
    // runs next runs there.
    std::string enter() const { return "echo $$ > " + path_ + "/cgroup.procs && "; }

private:
    std::string path_, why_;
};

// A WebP of one pixel on a side x side canvas: 92 bytes of it say that
// the canvas is that large.
std::vector<unsigned char> webpCanvas(const ScratchDir &dir, int side)
{
    const Result made = runShell(dir.path(), std::string(imageMagick) + " -size 1x1 xc:red pixel.png && "
                                                 "cwebp -quiet -lossless pixel.png -o pixel.webp && "
                                                 "webpmux -frame pixel.webp +100+0+0 -frame pixel.webp +100+0+0 "
                                                 "-loop 0 -o canvas.webp");
    EXPECT_EQ(made.status, 0) << made.errors;
    std::vector<unsigned char> webp = readBytes(dir.file("canvas.webp"));
    // The VP8X chunk's canvas sides, less one, 24 bits each, little-endian.
    for (std::size_t at : {std::size_t(24), std::size_t(27)})
        for (int k = 0; k < 3; k++)
            webp[at + std::size_t(k)] = static_cast<unsigned char>((side - 1) >> (8 * k));
    return webp;
}

// Pictures that need more memory than a limit of `limit` bytes leaves, with
// what their decoders allocate, refused in one line by their headers, before
// anything is allocated, where `script` (words of a shell script, the tool's
// arguments to follow) runs the tool under that limit: where the tool would
// otherwise be killed and leave its temporary file, or fail later.
void expectRefusedWithin(const std::string &script, std::uint64_t limit)
{
    ScratchDir dir;
    // 256 MB of output and two canvases of libwebp's own, for 92 bytes.
    writeBytes(dir.file("canvas.webp"), webpCanvas(dir, 8000));
    // 256 MB of pixels for under a megabyte.
    std::vector<unsigned char> rows(std::size_t(8001) * 8000);
    for (std::size_t at = 0; at < rows.size(); at++)
        rows[at] = at % 8001 == 0 ? 0 : static_cast<unsigned char>(at * 7);
    writeBytes(dir.file("large.png"), greyPngOfStream(8000, 8000, zlibStream(rows, 15, true)));
    for (const char *picture : {"canvas.webp", "large.png"}) {
        SCOPED_TRACE(picture);
        const Result result = runShell(dir.path(), script + "import " + picture + " -o out.dat");
        EXPECT_EQ(result.status, 1) << result.errors;
        EXPECT_EQ(result.errors.rfind(std::string("kalvoran-texture: ") + picture + ": ", 0), 0u) << result.errors;
        EXPECT_NE(result.errors.find(" bytes of memory with its file and its decoder, more than the " +
                                     std::to_string(limit) + " bytes this process may use\n"),
                  std::string::npos)
            << result.errors;
        EXPECT_EQ(std::count(result.errors.begin(), result.errors.end(), '\n'), 1) << result.errors;
        EXPECT_EQ(filesIn(dir.path()), (std::set<std::string>{"canvas.webp", "pixel.png", "pixel.webp", "large.png"}));
    }
}

TEST(TextureTool, RefusesWhatDoesNotFitItsMemoryCgroup)
{
    const std::uint64_t limit = std::uint64_t(200) << 20;
    MemoryCgroup group(limit);
    if (!group.made())
        GTEST_SKIP() << group.why();
    expectRefusedWithin(group.enter() + "exec \"$T\" ", limit);
}

TEST(TextureTool, RefusesWhatDoesNotFitItsAddressSpace)
{
    if (std::getenv("ASAN_OPTIONS") != nullptr)
        GTEST_SKIP() << "AddressSanitizer's shadow memory takes no address-space limit";
    const std::uint64_t limit = std::uint64_t(200) << 20;
    expectRefusedWithin("exec prlimit --as=" + std::to_string(limit) + " \"$T\" ", limit);
}

// A zlib stream of `rows`, then `zeros` zero bytes more, closed.
std::vector<unsigned char> zlibStreamGoingOn(const std::vector<unsigned char> &rows, std::size_t zeros)
{
    z_stream zip{};
    deflateInit(&zip, 6);
    std::vector<unsigned char> out, piece(1 << 20);
    const std::vector<unsigned char> zero(1 << 20, 0);
    auto feed = [&](const unsigned char *bytes, std::size_t length, int flush) {
        zip.next_in = const_cast<Bytef *>(bytes);
        zip.avail_in = uInt(length);
        do {
            zip.next_out = piece.data();
            zip.avail_out = uInt(piece.size());
            deflate(&zip, flush);
            out.insert(out.end(), piece.data(), piece.data() + (piece.size() - zip.avail_out));
        } while (zip.avail_out == 0);
    };
    feed(rows.data(), rows.size(), Z_NO_FLUSH);
    for (std::size_t done = 0; done < zeros; done += zero.size())
        feed(zero.data(), std::min(zero.size(), zeros - done), Z_NO_FLUSH);
    feed(nullptr, 0, Z_FINISH);
    deflateEnd(&zip);
    return out;
}

// A PNG whose zlib stream goes on far past its rows (a quarter of a
// gigabyte of zeros in a quarter of a megabyte) is refused in one line,
// rather than inflated to its end, on the fast path and the plain one; one
// that goes on for a little is read as libpng reads it.
TEST(TextureTool, APngWhoseStreamGoesOnFarPastItsRowsIsRefused)
{
    ScratchDir dir;
    const std::uint32_t width = 1024, height = 1024;
    std::vector<unsigned char> rows;
    for (std::uint32_t y = 0; y < height; y++) {
        rows.push_back(0);
        for (std::uint32_t x = 0; x < width; x++)
            rows.push_back(static_cast<unsigned char>(x * 7 + y * 3));
    }
    struct {
        const char *file;
        std::size_t zeros; // past the rows
        std::string error;
    } const cases[] = {
        {"far.png", std::size_t(256) << 20,
         "kalvoran-texture: far.png: PNG: the pixel data goes on for more than 16 KiB past the picture's rows, which "
         "this tool does not read\n"},
        {"a-little.png", 5000, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        writeBytes(dir.file(c.file), greyPngOfStream(width, height, zlibStreamGoingOn(rows, c.zeros)));
        for (const char *paths : {"", "KALVORAN_PLAIN_PATHS=all "}) {
            SCOPED_TRACE(*paths ? "plain paths" : "fast paths");
            const Result result = runShell(dir.path(), std::string(paths) + "exec \"$T\" import " + c.file + " -o out.dat");
            EXPECT_EQ(result.status, c.error.empty() ? 0 : 1) << result.errors;
            EXPECT_EQ(result.errors, c.error);
            EXPECT_EQ(std::filesystem::exists(dir.file("out.dat")), c.error.empty());
            std::remove(dir.file("out.dat").c_str());
        }
    }
}


// A progressive JPEG of a 64 x 64 grey gradient in the first `scans` of
// the finest progression libjpeg writes: each coefficient band alone, its
// bits one scan at a time (704 scans in all).
std::vector<unsigned char> progressiveJpeg(int scans)
{
    std::vector<jpeg_scan_info> script;
    auto add = [&](int first, int last, int high, int low) {
        jpeg_scan_info scan{};
        scan.comps_in_scan = 1;
        scan.Ss = first, scan.Se = last, scan.Ah = high, scan.Al = low;
        script.push_back(scan);
    };
    for (int band = 0; band < 64; band++) {
        add(band, band, 0, 10);
        for (int bit = 10; bit > 0; bit--)
            add(band, band, bit, bit - 1);
    }
    script.resize(std::size_t(scans));
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char *bytes = nullptr;
    unsigned long length = 0;
    jpeg_mem_dest(&info, &bytes, &length);
    info.image_width = 64;
    info.image_height = 64;
    info.input_components = 1;
    info.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&info);
    info.scan_info = script.data();
    info.num_scans = scans;
    jpeg_start_compress(&info, TRUE);
    std::vector<unsigned char> row(64);
    while (info.next_scanline < info.image_height) {
        for (int x = 0; x < 64; x++)
            row[std::size_t(x)] = static_cast<unsigned char>(x * 3 + info.next_scanline);
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::vector<unsigned char> jpeg(bytes, bytes + length);
    std::free(bytes);
    return jpeg;
}

// A progressive JPEG of more scans than any encoder writes, each a pass
// over the whole picture for a few bytes, is refused in one line that says
// why; one of a hundred is read.
TEST(TextureTool, AJpegOfTooManyScansIsRefused)
{
    ScratchDir dir;
    const std::string refusal = ": JPEG: the JPEG picture has more than 100 scans, more than this tool reads: each is a "
                                "pass over the whole picture\n";
    struct {
        int scans;
        std::string error; // after "kalvoran-texture: FILE"
    } const cases[] = {
        {11, ""},
        {100, ""},
        {101, refusal},
        {704, refusal},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.scans) + " scans");
        const std::string file = std::to_string(c.scans) + "-scans.jpg";
        writeBytes(dir.file(file), progressiveJpeg(c.scans));
        const Result result = runTool(dir.path(), {"import", file, "-o", "out.dat"});
        EXPECT_EQ(result.status, c.error.empty() ? 0 : 1) << result.errors;
        EXPECT_EQ(result.errors, c.error.empty() ? "" : "kalvoran-texture: " + file + c.error);
        EXPECT_EQ(std::filesystem::exists(dir.file("out.dat")), c.error.empty());
        std::remove(dir.file("out.dat").c_str());
    }
}

// A stream is judged as its first bytes arrive: a header that its decoder
// or the limits refuse is refused with the line the same bytes get from a
// file, however long the stream goes on.
TEST(TextureTool, AStreamIsJudgedByItsFirstBytes)
{
    ScratchDir dir;
    writePng(distinctPixels(16, 16), dir.file("good.png"));
    const Result madeJpeg = runShell(dir.path(), std::string(imageMagick) + " -size 16x16 gradient: good.jpg");
    ASSERT_EQ(madeJpeg.status, 0) << madeJpeg.errors;
    // The JPEG's header up to its first scan, its sides 60000 x 60000.
    std::vector<unsigned char> jpeg = readBytes(dir.file("good.jpg"));
    std::size_t frame = offsetOf(jpeg, {0xFF, 0xC0});
    ASSERT_NE(frame, 0u);
    putBigEndian16(jpeg, frame + 5, 60000);
    putBigEndian16(jpeg, frame + 7, 60000);
    jpeg.resize(offsetOf(jpeg, {0xFF, 0xDA}) + 14);
    writeBytes(dir.file("wide-head.jpg"), jpeg);
    // The PNG's signature and header, its sides 100000 x 100000, and the
    // start of a pixel data chunk as long as a chunk may be.
    std::vector<unsigned char> png = readBytes(dir.file("good.png"));
    png.resize(33);
    announcePngSides(png, 100000, 100000);
    png.insert(png.end(), {0x7f, 0xff, 0xff, 0xff, 'I', 'D', 'A', 'T'});
    writeBytes(dir.file("wide-head.png"), png);
    // A PNG's signature and a chunk of no type: its first 16 bytes.
    png.resize(8);
    png.resize(16, 0);
    writeBytes(dir.file("signature.png"), png);
    const bool sanitized = std::getenv("ASAN_OPTIONS") != nullptr;
    // Each is the bytes that settle it, then endless zeros: a tool that read
    // on would not end. Outside the sanitizers,
    // in an address space that such a tool would soon fill.
    const std::string limited = sanitized ? "" : "prlimit --as=" + std::to_string(std::uint64_t(2) << 30) + " ";
    for (const char *head : {"signature.png", "wide-head.png", "wide-head.jpg"}) {
        SCOPED_TRACE(head);
        const Result file = runTool(dir.path(), {"import", head, "-o", "out.dat"});
        ASSERT_EQ(file.status, 1);
        ASSERT_EQ(file.errors.rfind(std::string("kalvoran-texture: ") + head + ": ", 0), 0u) << file.errors;
        const Result stream = runShell(dir.path(), std::string("{ cat ") + head + "; cat /dev/zero; } | " + limited +
                                                       "\"$T\" import - -o out.dat");
        EXPECT_EQ(stream.status, 1);
        EXPECT_EQ(stream.errors, "kalvoran-texture: standard input" + file.errors.substr(std::strlen("kalvoran-texture: ") +
                                                                                          std::strlen(head)));
        EXPECT_FALSE(std::filesystem::exists(dir.file("out.dat")));
    }
}

// Reading a stream costs the memory that reading the same file costs.
TEST(TextureTool, AStreamCostsWhatTheSameFileCosts)
{
    if (std::getenv("ASAN_OPTIONS") != nullptr)
        GTEST_SKIP() << "AddressSanitizer's shadow memory takes no address-space limit, which the cost is checked by";
    ScratchDir dir;
    // On one core, so that no thread's stack counts; 64 MiB of file and as
    // much of pixels in an address space that holds them with room to
    // spare, but not a second copy of the file.
    writeBytes(dir.file("stored.png"), storedPng(4096, 4096));
    const std::string within = "exec taskset -c 0 prlimit --as=" + std::to_string(std::uint64_t(180) << 20) + " \"$T\" ";
    const Result file = runShell(dir.path(), within + "import stored.png -o file.dat");
    ASSERT_EQ(file.status, 0) << "the limit leaves too little for the file itself: " << file.errors;
    const Result stream = runShell(dir.path(), "cat stored.png | " + within + "import - -o stream.dat");
    EXPECT_EQ(stream.status, 0) << stream.errors;
    EXPECT_TRUE(readBytes(dir.file("stream.dat")) == readBytes(dir.file("file.dat"))) << "the files differ";
}

} // namespace
