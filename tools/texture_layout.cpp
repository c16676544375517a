// Picture <-> texture file pixel layouts; see texture_layout.h.
#include "texture_layout.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

// Transposing touches the picture column-wise; doing it for this many file
// rows at a time keeps the reads within a few cache lines of each other.
static const int rowsPerBlock = 64;

static bool turnedSideways(int orientation)
{
    return orientation >= 5 && orientation <= 8;
}

void fileSidesFor(Layout layout, int storedWidth, int storedHeight, int orientation, int *fileWidth,
                  int *fileHeight)
{
    const int seenWidth = turnedSideways(orientation) ? storedHeight : storedWidth;
    const int seenHeight = turnedSideways(orientation) ? storedWidth : storedHeight;
    *fileWidth = layout == Layout::upright ? seenHeight : seenWidth;
    *fileHeight = layout == Layout::upright ? seenWidth : seenHeight;
}

// Where in the stored picture, in pixels from its start, the pixel at (x, y)
// of the picture as seen lies (y down from the top). The orientation says
// how the stored rows and columns are to be turned to be seen upright.
static std::int64_t storedIndex(int orientation, int storedWidth, int storedHeight, std::int64_t x, std::int64_t y)
{
    const std::int64_t w = storedWidth, h = storedHeight;
    std::int64_t sx = x, sy = y;
    switch (orientation) {
    case 2: sx = w - 1 - x; break;                  // mirrored left to right
    case 3: sx = w - 1 - x, sy = h - 1 - y; break;  // turned half round
    case 4: sy = h - 1 - y; break;                  // mirrored top to bottom
    case 5: sx = y, sy = x; break;                  // transposed
    case 6: sx = y, sy = h - 1 - x; break;          // stored turned a quarter anticlockwise
    case 7: sx = w - 1 - y, sy = h - 1 - x; break;  // transposed the other way
    case 8: sx = w - 1 - y, sy = x; break;          // stored turned a quarter clockwise
    default: break;
    }
    return sy * w + sx;
}

static bool writeInt32(std::FILE *out, std::int32_t value)
{
    const auto bits = std::uint32_t(value);
    const unsigned char bytes[4] = {static_cast<unsigned char>(bits), static_cast<unsigned char>(bits >> 8),
                                    static_cast<unsigned char>(bits >> 16), static_cast<unsigned char>(bits >> 24)};
    return std::fwrite(bytes, 1, 4, out) == 4;
}

bool writeTextureFile(std::FILE *out, const unsigned char *picture, int storedWidth, int storedHeight,
                      int orientation, Layout layout)
{
    int fileWidth = 0, fileHeight = 0;
    fileSidesFor(layout, storedWidth, storedHeight, orientation, &fileWidth, &fileHeight);
    if (!writeInt32(out, fileWidth) || !writeInt32(out, fileHeight) || !writeInt32(out, 4))
        return false;
    const std::size_t rowBytes = std::size_t(fileWidth) * 4;
    const int seenHeight = layout == Layout::upright ? fileWidth : fileHeight;
    // File pixel (r, c) is the seen pixel (x = r, y = seenHeight - 1 - c)
    // upright, (x = c, y = r) as is; either way a fixed step in the stored
    // picture per file row and per file column.
    auto storedAt = [&](std::int64_t r, std::int64_t c) {
        return layout == Layout::upright ? storedIndex(orientation, storedWidth, storedHeight, r, seenHeight - 1 - c)
                                         : storedIndex(orientation, storedWidth, storedHeight, c, r);
    };
    const std::int64_t first = storedAt(0, 0);
    const std::int64_t rowStep = storedAt(1, 0) - first, columnStep = storedAt(0, 1) - first;
    const unsigned char *origin = picture + first * 4;

    if (columnStep == 1 && rowStep == fileWidth) // the stored rows in order
        return std::fwrite(picture, rowBytes, std::size_t(fileHeight), out) == std::size_t(fileHeight);

    std::vector<unsigned char> block(rowBytes * rowsPerBlock);
    for (int firstRow = 0; firstRow < fileHeight; firstRow += rowsPerBlock) {
        const int rows = std::min(rowsPerBlock, fileHeight - firstRow);
        if (columnStep == 1 || columnStep == -1) {
            for (int r = 0; r < rows; r++) {
                const unsigned char *source = origin + (firstRow + r) * rowStep * 4;
                unsigned char *target = &block[std::size_t(r) * rowBytes];
                for (int c = 0; c < fileWidth; c++)
                    std::memcpy(target + std::size_t(c) * 4, source + c * columnStep * 4, 4);
            }
        } else {
            // Across the stored rows: walk the block column by column, so that
            // the reads of one column follow a stored row.
            for (int c = 0; c < fileWidth; c++) {
                const unsigned char *source = origin + (firstRow * rowStep + c * columnStep) * 4;
                for (int r = 0; r < rows; r++)
                    std::memcpy(&block[r * rowBytes + std::size_t(c) * 4], source + r * rowStep * 4, 4);
            }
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
