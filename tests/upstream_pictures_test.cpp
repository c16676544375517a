// The pictures that the decoder libraries test themselves with, from their
// Debian source packages (scripts/fetch-test-pictures): each one imports,
// upright and as is, as ImageMagick reads it, or is refused in one line, and
// leaves nothing behind, where ImageMagick refuses it too.
//
// ImageMagick applies a PNG's gamma and colour-space chunks (gAMA, cHRM,
// sRGB, iCCP) to the samples; the tool keeps the samples as stored, so a
// PNG is compared with ImageMagick's reading of a copy without them.
// ImageMagick 6 reads HEIF and AVIF through libheif too, but keeps their
// YCbCr samples and drops their alpha, so a HEIF or AVIF picture is compared
// with libheif's own heif-convert, which turns, mirrors and crops the primary
// picture as the file says and leaves its EXIF orientation unapplied, as the
// tool does; its PNG is then read as above.
// Most of libheif's fuzzing corpus is broken: there the point is that the
// tool ends, in one line, where heif-convert refuses. The table below names
// every picture that its reference reads otherwise, why, and what it is
// compared with instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "test_support.h"
#include "tool_support.h"

using namespace testing_support;

namespace {

enum class Reference {
    imageMagick, // ImageMagick, after the options given
    libtiff,     // libtiff's own RGBA reader (tiff2rgba), which ImageMagick then reads
    libheif,     // libheif's heif-convert, its primary picture, which ImageMagick then reads
};

bool isHeif(const std::vector<unsigned char> &bytes)
{
    return bytes.size() >= 12 && std::memcmp(bytes.data() + 4, "ftyp", 4) == 0;
}

struct Exception {
    const char *library, *file;
    Reference reference;
    const char *imageMagickOptions;
    const char *reason;
};

const Exception exceptions[] = {
    {"libpng1.6", "pngtest.png", Reference::imageMagick, "-transpose",
     "ImageMagick 6 leaves the orientation of a PNG's eXIf chunk (5, transposed) unapplied"},
    {"tiff", "test_images_minisblack-2c-8b-alpha.tiff", Reference::libtiff, "",
     "ImageMagick 6 reads grey with premultiplied alpha in separate planes as green"},
    {"tiff", "test_images_ojpeg_chewey_subsamp21_multi_strip.tiff", Reference::libtiff, "",
     "ImageMagick 6 takes old-style JPEG's YCbCr samples for RGB"},
    {"tiff", "test_images_ojpeg_zackthecat_subsamp22_single_strip.tiff", Reference::libtiff, "",
     "ImageMagick 6 takes old-style JPEG's YCbCr samples for RGB"},
    {"tiff", "test_images_ojpeg_single_strip_no_rowsperstrip.tiff", Reference::libtiff, "",
     "ImageMagick 6 refuses a directory whose tags are out of order, which libtiff reads with a warning"},
};

struct Pixels {
    int width = 0, height = 0;
    std::vector<unsigned char> rgba; // empty: the picture was refused
    bool deep = false;               // the reference's samples had more than 8 bits
};

// How far a channel may be from the reference's, by format: 16-bit and
// floating-point samples are rounded to 8 bits in two steps there, JPEG and
// lossy WebP decoders may round their colour conversion otherwise. libheif
// decodes HEIF and AVIF for both, but samples of more than 8 bits it cuts
// to 8 for the tool, where heif-convert writes them in 16 bits.
int toleranceFor(const std::vector<unsigned char> &bytes, const Pixels &reference)
{
    if (isHeif(bytes))
        return reference.deep ? 1 : 0;
    if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8)
        return 2;
    if (bytes.size() >= 12 && std::memcmp(bytes.data() + 8, "WEBP", 4) == 0)
        return 2;
    if (bytes.size() >= 3 && std::memcmp(bytes.data(), "GIF", 3) == 0)
        return 0;
    return 1;
}

// The PNG without the chunks that make ImageMagick change its samples.
std::vector<unsigned char> withoutColourSpace(const std::vector<unsigned char> &png)
{
    std::vector<unsigned char> kept(png.begin(), png.begin() + std::min<std::size_t>(8, png.size()));
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::size_t length = std::size_t(png[at]) << 24 | std::size_t(png[at + 1]) << 16 |
                                   std::size_t(png[at + 2]) << 8 | png[at + 3];
        const std::size_t end = std::min(png.size(), at + 12 + length);
        const std::string type(png.begin() + long(at + 4), png.begin() + long(at + 8));
        if (type != "gAMA" && type != "cHRM" && type != "sRGB" && type != "iCCP")
            kept.insert(kept.end(), png.begin() + long(at), png.begin() + long(end));
        at = end;
    }
    return kept;
}

// The PNG that heif-convert writes of the primary picture of `file` in
// `dir`, or "" where it writes none. It writes every picture of the top
// level, numbered from 1 when there are several, in the order heif-info
// lists them.
std::string heifConvertPrimary(const ScratchDir &dir, const std::string &file)
{
    runShell(dir.path(), "/usr/bin/heif-info '" + file + "' > heif-info.txt");
    const std::vector<unsigned char> info = readBytes(dir.file("heif-info.txt"));
    std::istringstream lines(std::string(info.begin(), info.end()));
    int pictures = 0, primary = 0;
    const std::string primaryMark = ", primary";
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("image: ", 0) != 0)
            continue;
        pictures++;
        if (line.size() > primaryMark.size() &&
            line.compare(line.size() - primaryMark.size(), primaryMark.size(), primaryMark) == 0)
            primary = pictures;
    }
    if (primary == 0)
        return "";
    runShell(dir.path(), "/usr/bin/heif-convert '" + file + "' heif.png > heif-convert.txt");
    // A picture after the primary one may fail, which fails heif-convert
    // after it has written the primary picture.
    const std::string written = pictures == 1 ? "heif.png" : "heif-" + std::to_string(primary) + ".png";
    return std::filesystem::exists(dir.file(written)) ? written : "";
}

// What the reference reads of `file` in `dir`.
Pixels referencePixels(const ScratchDir &dir, const std::string &file, Reference reference,
                       const Exception *exception)
{
    std::string source = file;
    bool deep = false;
    if (reference == Reference::libtiff) {
        if (runShell(dir.path(), "/usr/bin/tiff2rgba '" + file + "' libtiff.tif").status != 0)
            return {};
        source = "libtiff.tif";
    } else {
        if (reference == Reference::libheif && (source = heifConvertPrimary(dir, file)).empty())
            return {};
        const std::vector<unsigned char> bytes = readBytes(dir.file(source));
        if (bytes.size() >= 8 && std::memcmp(bytes.data(), "\x89PNG", 4) == 0) {
            deep = bytes.size() > 24 && bytes[24] > 8; // the bit depth in IHDR
            writeBytes(dir.file("reference.png"), withoutColourSpace(bytes));
            source = "reference.png";
        }
    }
    const std::string options = exception != nullptr ? exception->imageMagickOptions : "";
    runShell(dir.path(), std::string(imageMagick) + " '" + source + "[0]' -auto-orient " + options +
                             " -print '%w %h' -depth 8 rgba:reference.rgba > reference.sides");
    Pixels pixels;
    pixels.deep = deep;
    pixels.rgba = readBytes(dir.file("reference.rgba"));
    const std::vector<unsigned char> sides = readBytes(dir.file("reference.sides"));
    if (std::sscanf(std::string(sides.begin(), sides.end()).c_str(), "%d %d", &pixels.width, &pixels.height) != 2 ||
        std::size_t(pixels.width) * pixels.height * 4 != pixels.rgba.size())
        return {};
    return pixels;
}

Pixels texturePixels(const std::vector<unsigned char> &texture)
{
    Pixels pixels;
    if (texture.size() < 12)
        return pixels;
    std::memcpy(&pixels.width, texture.data(), 4);
    std::memcpy(&pixels.height, texture.data() + 4, 4);
    pixels.rgba.assign(texture.begin() + 12, texture.end());
    return pixels;
}

// The upright texture of a picture, from its pixels as seen: file row r is
// the picture's column r, bottom pixel first.
Pixels uprightFrom(const Pixels &seen)
{
    Pixels file{seen.height, seen.width, std::vector<unsigned char>(seen.rgba.size())};
    for (int r = 0; r < file.height; r++)
        for (int c = 0; c < file.width; c++)
            std::memcpy(&file.rgba[(std::size_t(r) * file.width + c) * 4],
                        &seen.rgba[(std::size_t(seen.height - 1 - c) * seen.width + r) * 4], 4);
    return file;
}

// Every test picture of one library's source package.
void checkPicturesOf(const std::string &library)
{
    const std::filesystem::path folder = std::filesystem::path(KALVORAN_TEST_PICTURES) / library;
    std::set<std::string> files;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        files.insert(entry.path().filename().string());
    ASSERT_FALSE(files.empty()) << "no test pictures in " << folder;
    std::set<std::string> exceptionsUsed;
    int imported = 0, refused = 0;
    for (const std::string &file : files) {
        SCOPED_TRACE(library + "/" + file);
        const Exception *exception = nullptr;
        for (const Exception &e : exceptions)
            if (library == e.library && file == e.file)
                exception = &e;
        if (exception != nullptr)
            exceptionsUsed.insert(file);

        ScratchDir dir;
        std::filesystem::copy_file(folder / file, dir.file(file));
        const std::vector<unsigned char> bytes = readBytes(dir.file(file));
        const Result asIs = runTool(dir.path(), {"import", "--as-is", file, "-o", "as-is.dat"});
        const Result upright = runTool(dir.path(), {"import", file, "-o", "upright.dat"});
        ASSERT_NE(asIs.status, -1) << "ended by a signal or hung: " << asIs.errors;
        ASSERT_NE(upright.status, -1) << "ended by a signal or hung: " << upright.errors;
        EXPECT_EQ(upright.status, asIs.status) << upright.errors;
        const Reference by = exception != nullptr ? exception->reference
                             : isHeif(bytes)      ? Reference::libheif
                                                  : Reference::imageMagick;
        const Pixels reference = referencePixels(dir, file, by, exception);

        if (reference.rgba.empty()) {
            refused++;
            EXPECT_EQ(asIs.status, 1) << "the reference refuses what the tool reads";
            EXPECT_EQ(asIs.errors.rfind("kalvoran-texture: " + file + ": ", 0), 0u) << asIs.errors;
            EXPECT_EQ(std::count(asIs.errors.begin(), asIs.errors.end(), '\n'), 1) << asIs.errors;
            EXPECT_EQ(upright.errors, asIs.errors);
            EXPECT_FALSE(std::filesystem::exists(dir.file("as-is.dat")));
            EXPECT_FALSE(std::filesystem::exists(dir.file("upright.dat")));
            continue;
        }
        imported++;
        ASSERT_EQ(asIs.status, 0) << "refused, though the reference reads it: " << asIs.errors;
        EXPECT_EQ(asIs.errors, "");
        const Pixels seen = texturePixels(readBytes(dir.file("as-is.dat")));
        EXPECT_EQ(seen.width, reference.width);
        EXPECT_EQ(seen.height, reference.height);
        const int difference = largestDifference(seen.rgba, reference.rgba);
        EXPECT_GE(difference, 0) << "not as many pixels as the reference";
        EXPECT_LE(difference, toleranceFor(bytes, reference));
        const Pixels laidOut = texturePixels(readBytes(dir.file("upright.dat")));
        const Pixels expected = uprightFrom(seen);
        EXPECT_EQ(laidOut.width, expected.width);
        EXPECT_EQ(laidOut.height, expected.height);
        EXPECT_TRUE(laidOut.rgba == expected.rgba) << "the upright file is not the as-is picture laid out";
    }
    for (const Exception &e : exceptions) {
        if (library == e.library) {
            EXPECT_EQ(exceptionsUsed.count(e.file), 1u) << "an exception for a picture that is not there: " << e.file;
        }
    }
    std::printf("%s: %d pictures imported, %d refused\n", library.c_str(), imported, refused);
}

// ImageMagick is every library's reference, libtiff's and libheif's own
// readers theirs too.
TEST(UpstreamPictures, OfLibpng)
{
    SKIP_WITHOUT_TOOLS(imageMagick);
    checkPicturesOf("libpng1.6");
}
TEST(UpstreamPictures, OfLibjpegTurbo)
{
    SKIP_WITHOUT_TOOLS(imageMagick);
    checkPicturesOf("libjpeg-turbo");
}
TEST(UpstreamPictures, OfLibtiff)
{
    SKIP_WITHOUT_TOOLS(imageMagick, "/usr/bin/tiff2rgba");
    checkPicturesOf("tiff");
}
TEST(UpstreamPictures, OfGiflib)
{
    SKIP_WITHOUT_TOOLS(imageMagick);
    checkPicturesOf("giflib");
}
TEST(UpstreamPictures, OfLibwebp)
{
    SKIP_WITHOUT_TOOLS(imageMagick);
    checkPicturesOf("libwebp");
}
TEST(UpstreamPictures, OfLibexif)
{
    SKIP_WITHOUT_TOOLS(imageMagick);
    checkPicturesOf("libexif");
}
TEST(UpstreamPictures, OfLibheif)
{
    SKIP_WITHOUT_TOOLS(imageMagick, "/usr/bin/heif-convert");
    checkPicturesOf("libheif");
}

} // namespace
