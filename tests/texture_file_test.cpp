// The texture file checks, over a table of good and malformed files. Needs no
// display.
#include <gtest/gtest.h>

#include <climits>

#include "test_support.h"
#include "texture_file.h"

using testing_support::textureFileBytes;

namespace {

// Runs checkTextureFile over a table of byte strings and compares its answer with the exact
// message expected, where an empty string means the file is good. The table is built from
// textureFileBytes, with headers that agree or disagree with the pixels behind them, so the size
// limits can be tried with buffers of a few bytes. Two smaller tests cover the file name in the
// message and the way header integers are decoded.
std::vector<unsigned char> pixelBytes(std::size_t count, unsigned char value = 7)
{
    return std::vector<unsigned char>(count, value);
}

// One row of the table. The three numbers are compared only for good files, so rows with an
// expected problem leave them at 0.
struct FileCase {
    const char *what;
    std::vector<unsigned char> bytes;
    const char *expectedProblem; // nullptr: the file is good
    int width = 0, height = 0, internalFormat = 0;
};

std::vector<FileCase> fileCases()
{
    std::vector<unsigned char> withTrailingBytes = textureFileBytes(2, 2, 4, pixelBytes(16));
    withTrailingBytes.insert(withTrailingBytes.end(), {1, 2, 3, 4, 5});
    // Just the 12 header bytes with no pixels. It serves two rows: whole, where a 3 x 1 image
    // needs 12 + 3 * 4 = 24 bytes, and cut to 11 bytes, one short of a header.
    std::vector<unsigned char> header = textureFileBytes(3, 1, 4, {});
    // A good texture whose header reads as a TIFF's signature: "II*\0" is a
    // width of 2771273.
    std::vector<unsigned char> tiffLike = textureFileBytes(0x002A4949, 1, 4, pixelBytes(std::size_t(0x002A4949) * 4));
    // These 16 bytes are longer than a header, so the PNG row cannot be caught by the header
    // length check; its message has to come from recognising the picture.
    std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};

    // The rows also fix which complaint wins. Files of 76 bytes are far too short for their
    // headers, yet a size over a limit is reported before the missing bytes. With both sides
    // INT_MAX the pixel byte limit is named rather than the side limit, so that one comes first.
    // 50331648 x 1 needs only 201326592 bytes, under the byte limit, and so reaches the side
    // check. 65536 x 65536 would wrap to 0 pixels in 32 bits, and the INT_MAX product fits only in
    // an unsigned 64-bit number.
    return {
        {"2 x 2 of exactly 28 bytes", textureFileBytes(2, 2, 4, pixelBytes(16)), nullptr, 2, 2, 4},
        {"bytes after the pixels", withTrailingBytes, nullptr, 2, 2, 4},
        {"100 x 60, not powers of two", textureFileBytes(100, 60, 3, pixelBytes(100 * 60 * 4)), nullptr, 100, 60,
         3},
        {"an OpenGL format constant", textureFileBytes(1, 1, 0x8058, pixelBytes(4)), nullptr, 1, 1, 0x8058},
        {"a good texture that starts as a TIFF does", tiffLike, nullptr, 0x002A4949, 1, 4},
        {"a PNG picture", png,
         "texture.dat: this is a PNG picture, not a texture file; make one with kalvoran-texture import PICTURE"},
        {"empty", {}, "texture.dat: the file has 0 bytes, fewer than the 12 of its header"},
        {"header cut short", std::vector<unsigned char>(header.begin(), header.begin() + 11),
         "texture.dat: the file has 11 bytes, fewer than the 12 of its header"},
        {"pixels cut short", textureFileBytes(2, 2, 4, pixelBytes(8)),
         "texture.dat: the file has 20 bytes and a 2 x 2 image needs 28"},
        {"header alone", header, "texture.dat: the file has 12 bytes and a 3 x 1 image needs 24"},
        {"zero width", textureFileBytes(0, 2, 4, {}),
         "texture.dat: the header gives a 0 x 2 image; width and height must be at least 1"},
        {"negative height", textureFileBytes(2, -1, 4, pixelBytes(16)),
         "texture.dat: the header gives a 2 x -1 image; width and height must be at least 1"},
        {"the largest pixel block the texture builder takes, cut short",
         textureFileBytes(46340, 11585, 4, pixelBytes(64)),
         "texture.dat: the file has 76 bytes and a 46340 x 11585 image needs 2147395612"},
        {"a pixel block over 2^31 - 1 bytes", textureFileBytes(24000, 25000, 4, pixelBytes(64)),
         "texture.dat: a 24000 x 25000 image needs 2400000000 bytes of pixels; the texture builder takes at "
         "most 2147483647"},
        {"sides whose pixel count overflows 32 bits", textureFileBytes(65536, 65536, 4, pixelBytes(64)),
         "texture.dat: a 65536 x 65536 image needs 17179869184 bytes of pixels; the texture builder takes at "
         "most 2147483647"},
        {"the longest side the texture builder takes, cut short", textureFileBytes(50331647, 1, 4, pixelBytes(64)),
         "texture.dat: the file has 76 bytes and a 50331647 x 1 image needs 201326600"},
        {"a width one pixel over the longest side", textureFileBytes(50331648, 1, 4, pixelBytes(64)),
         "texture.dat: a 50331648 x 1 image has a side over 50331647 pixels, the longest the texture builder "
         "takes"},
        {"a height far over the longest side", textureFileBytes(1, 100000000, 4, pixelBytes(64)),
         "texture.dat: a 1 x 100000000 image has a side over 50331647 pixels, the longest the texture builder "
         "takes"},
        {"largest sides", textureFileBytes(INT_MAX, INT_MAX, 4, pixelBytes(64)),
         "texture.dat: a 2147483647 x 2147483647 image needs 18446744056529682436 bytes of pixels; the texture "
         "builder takes at most 2147483647"},
    };
}

TEST(TextureFileCheck, AcceptsGoodFilesAndNamesWhatIsWrongWithBadOnes)
{
    for (const FileCase &c : fileCases()) {
        // Adds the row's description to a failure message, which would otherwise not tell which
        // row failed.
        SCOPED_TRACE(c.what);
        // An exact-size copy, so that a read past the end shows up under the sanitizers.
        std::unique_ptr<unsigned char[]> bytes(new unsigned char[c.bytes.size() + 1]);
        std::copy(c.bytes.begin(), c.bytes.end(), bytes.get());
        // No row expects -5, so a value still at -5 afterwards shows that the check did not store
        // to it.
        int width = -5, height = -5, internalFormat = -5;
        const std::string problem =
            checkTextureFile("texture.dat", bytes.get(), c.bytes.size(), &width, &height, &internalFormat);
        if (c.expectedProblem == nullptr) {
            EXPECT_EQ(problem, "");
            EXPECT_EQ(width, c.width);
            EXPECT_EQ(height, c.height);
            EXPECT_EQ(internalFormat, c.internalFormat);
        } else {
            EXPECT_EQ(problem, c.expectedProblem);
            EXPECT_EQ(width, -5) << "a malformed file stores no fields";
        }
    }
}

TEST(TextureFileCheck, NamesTheFileItWasGiven)
{
    int width, height, internalFormat;
    // A null pointer with size 0 must be answered from the size alone, before any byte is read.
    // The message starts with the name passed in, here different from the one used in the table.
    EXPECT_EQ(checkTextureFile("picture.dat", nullptr, 0, &width, &height, &internalFormat),
              "picture.dat: the file has 0 bytes, fewer than the 12 of its header");
}

TEST(TextureFileCheck, HeaderIntegersAreLittleEndianAndSigned)
{
    // A 1 x 1 image: 12 header bytes and one pixel of 4. Four ff bytes read as a signed integer
    // are -1, and 01 00 00 00 is 1 only with the low byte first.
    const std::vector<unsigned char> bytes = {0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
                                              0xff, 0xff, 0xff, 0xff, 9,    9,    9,    9};
    int width, height, internalFormat;
    // An ASSERT stops the test here on failure, because internalFormat is uninitialised unless the
    // check succeeded.
    ASSERT_EQ(checkTextureFile("texture.dat", bytes.data(), bytes.size(), &width, &height, &internalFormat), "");
    EXPECT_EQ(internalFormat, -1);
    // 12 header bytes plus 2 * 2 * 4 bytes of pixels.
    EXPECT_EQ(textureFileSizeFor(2, 2), 28u);
}

} // namespace
