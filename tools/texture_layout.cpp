// Picture <-> texture file pixel layouts; see texture_layout.h.
#include "texture_layout.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

// Transposing touches the picture column-wise; doing it for this many file
// rows at a time keeps the reads within a few cache lines of each other.
static const int rowsPerBlock = 64;

void fileSidesFor(Layout layout, int pictureWidth, int pictureHeight, int *fileWidth, int *fileHeight)
{
    *fileWidth = layout == Layout::upright ? pictureHeight : pictureWidth;
    *fileHeight = layout == Layout::upright ? pictureWidth : pictureHeight;
}

static bool writeInt32(std::FILE *out, std::int32_t value)
{
    const auto bits = std::uint32_t(value);
    const unsigned char bytes[4] = {static_cast<unsigned char>(bits), static_cast<unsigned char>(bits >> 8),
                                    static_cast<unsigned char>(bits >> 16), static_cast<unsigned char>(bits >> 24)};
    return std::fwrite(bytes, 1, 4, out) == 4;
}

bool writeTextureFile(std::FILE *out, const unsigned char *picture, int pictureWidth, int pictureHeight,
                      Layout layout)
{
    int fileWidth = 0, fileHeight = 0;
    fileSidesFor(layout, pictureWidth, pictureHeight, &fileWidth, &fileHeight);
    if (!writeInt32(out, fileWidth) || !writeInt32(out, fileHeight) || !writeInt32(out, 4))
        return false;
    const std::size_t rowBytes = std::size_t(fileWidth) * 4;
    if (layout == Layout::asIs)
        return std::fwrite(picture, rowBytes, std::size_t(fileHeight), out) == std::size_t(fileHeight);

    std::vector<unsigned char> block(rowBytes * rowsPerBlock);
    for (int firstRow = 0; firstRow < fileHeight; firstRow += rowsPerBlock) {
        const int rows = std::min(rowsPerBlock, fileHeight - firstRow);
        // File rows firstRow.. are picture columns firstRow.., bottom up.
        for (int c = 0; c < fileWidth; c++) {
            const unsigned char *source =
                picture + (std::size_t(pictureHeight - 1 - c) * pictureWidth + firstRow) * 4;
            for (int r = 0; r < rows; r++)
                std::memcpy(&block[r * rowBytes + std::size_t(c) * 4], source + std::size_t(r) * 4, 4);
        }
        if (std::fwrite(block.data(), rowBytes, std::size_t(rows), out) != std::size_t(rows))
            return false;
    }
    return true;
}

std::vector<unsigned char> pictureFromTexturePixels(const unsigned char *pixels, int fileWidth, int fileHeight,
                                                    Layout layout, int *pictureWidth, int *pictureHeight)
{
    const std::size_t bytes = std::size_t(fileWidth) * std::size_t(fileHeight) * 4;
    if (layout == Layout::asIs) {
        *pictureWidth = fileWidth;
        *pictureHeight = fileHeight;
        return std::vector<unsigned char>(pixels, pixels + bytes);
    }
    *pictureWidth = fileHeight;
    *pictureHeight = fileWidth;
    std::vector<unsigned char> picture(bytes);
    for (int r = 0; r < fileHeight; r++)
        for (int c = 0; c < fileWidth; c++)
            std::memcpy(&picture[(std::size_t(fileWidth - 1 - c) * fileHeight + r) * 4],
                        pixels + (std::size_t(r) * fileWidth + c) * 4, 4);
    return picture;
}
