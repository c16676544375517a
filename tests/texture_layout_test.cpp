// The import's layout on its own: for every orientation, in both layouts and
// at sides that leave part tiles and part blocks, the texture file that
// TextureLayoutJob writes holds each pixel where the picture, turned as
// its orientation says and laid out, puts it. The picture seen is made here
// from the stored one by plain turns and mirrors, a pixel at a time.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "texture_file.h"
#include "texture_layout.h"

namespace {

// RGBA pixels, top row first.
struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
    std::uint32_t at(int x, int y) const { return pixels[std::size_t(y) * width + x]; }
};

Picture turnedClockwise(const Picture &picture)
{
    Picture turned{picture.height, picture.width, {}};
    for (int y = 0; y < turned.height; y++)
        for (int x = 0; x < turned.width; x++)
            turned.pixels.push_back(picture.at(y, picture.height - 1 - x));
    return turned;
}

Picture mirrored(const Picture &picture)
{
    Picture mirror{picture.width, picture.height, {}};
    for (int y = 0; y < mirror.height; y++)
        for (int x = 0; x < mirror.width; x++)
            mirror.pixels.push_back(picture.at(picture.width - 1 - x, y));
    return mirror;
}

// The stored picture as it is meant to be seen, as EXIF's orientations 1
// to 8 say.
Picture seenAs(const Picture &stored, int orientation)
{
    auto turns = [](Picture picture, int quarters) {
        for (int k = 0; k < quarters; k++)
            picture = turnedClockwise(picture);
        return picture;
    };
    switch (orientation) {
    case 2: return mirrored(stored);
    case 3: return turns(stored, 2);
    case 4: return mirrored(turns(stored, 2));
    case 5: return mirrored(turnedClockwise(stored));
    case 6: return turnedClockwise(stored);
    case 7: return turnedClockwise(mirrored(stored));
    case 8: return turns(stored, 3);
    default: return stored;
    }
}

// What TextureLayoutJob writes for `stored`, header and all.
std::vector<unsigned char> laidOut(const Picture &stored, int orientation, Layout layout)
{
    TextureLayoutJob job(stored.width, stored.height, orientation, layout);
    std::memcpy(job.pictureRows(), stored.pixels.data(), stored.pixels.size() * 4);
    std::FILE *file = std::tmpfile();
    EXPECT_NE(file, nullptr);
    if (file == nullptr)
        return {};
    EXPECT_TRUE(job.finish(file));
    std::vector<unsigned char> bytes(std::size_t(std::ftell(file)));
    std::rewind(file);
    EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), file), bytes.size());
    std::fclose(file);
    return bytes;
}

TEST(TextureLayout, EveryOrientationInBothLayoutsPutsEachPixelWhereItIsSeen)
{
    // A pixel, a row, a column, sides either side of a tile's, and a
    // picture of more than one block, whose blocks are no whole number of
    // tiles.
    const int sides[][2] = {{1, 1}, {37, 1}, {1, 37}, {16, 16}, {17, 33}, {23, 17}, {700, 450}, {450, 701}};
    for (const auto &side : sides) {
        Picture stored{side[0], side[1], {}};
        for (std::uint32_t k = 0; k < std::uint32_t(side[0]) * std::uint32_t(side[1]); k++)
            stored.pixels.push_back(k * 2654435761u);
        for (int orientation = 1; orientation <= 8; orientation++) {
            const Picture seen = seenAs(stored, orientation);
            for (Layout layout : {Layout::upright, Layout::asIs}) {
                SCOPED_TRACE(std::to_string(side[0]) + " x " + std::to_string(side[1]) + ", orientation " +
                             std::to_string(orientation) + (layout == Layout::upright ? ", upright" : ", as is"));
                // Upright, file row r is the seen column r from the bottom up.
                const int fileWidth = layout == Layout::upright ? seen.height : seen.width;
                const int fileHeight = layout == Layout::upright ? seen.width : seen.height;
                std::vector<unsigned char> expected(textureHeaderSize);
                putTextureHeader(expected.data(), fileWidth, fileHeight);
                for (int r = 0; r < fileHeight; r++)
                    for (int c = 0; c < fileWidth; c++) {
                        const std::uint32_t pixel =
                            layout == Layout::upright ? seen.at(r, seen.height - 1 - c) : seen.at(c, r);
                        const unsigned char *bytes = reinterpret_cast<const unsigned char *>(&pixel);
                        expected.insert(expected.end(), bytes, bytes + 4);
                    }
                const std::vector<unsigned char> written = laidOut(stored, orientation, layout);
                ASSERT_EQ(written.size(), expected.size());
                std::size_t first = 0;
                while (first < written.size() && written[first] == expected[first])
                    first++;
                EXPECT_EQ(first, written.size()) << "the first wrong byte is byte " << first << " of "
                                                 << written.size();
            }
        }
    }
}

} // namespace
