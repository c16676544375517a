// Picture <-> texture file pixel layouts; see texture_layout.h.
#include "texture_layout.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>

#include "texture_file.h"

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
    case 2: sx = w - 1 - x; break;                 // mirrored left to right
    case 3: sx = w - 1 - x, sy = h - 1 - y; break; // turned half round
    case 4: sy = h - 1 - y; break;                 // mirrored top to bottom
    case 5: sx = y, sy = x; break;                 // transposed
    case 6: sx = y, sy = h - 1 - x; break;         // stored turned a quarter anticlockwise
    case 7: sx = w - 1 - y, sy = h - 1 - x; break; // transposed the other way
    case 8: sx = w - 1 - y, sy = x; break;         // stored turned a quarter clockwise
    default: break;
    }
    return sy * w + sx;
}

// File rows laid out and written together: a block of them stays in the
// cache while a picture column fills its run across them.
static const int blockRows = 32;

TextureLayoutJob::TextureLayoutJob(int storedWidth, int storedHeight, int orientation, Layout layout)
{
    fileSidesFor(layout, storedWidth, storedHeight, orientation, &fileWidth_, &fileHeight_);
    const int seenHeight = layout == Layout::upright ? fileWidth_ : fileHeight_;
    // File pixel (r, c) is the seen pixel (x = r, y = seenHeight - 1 - c)
    // upright, (x = c, y = r) as is: an affine map, taken from three points.
    auto storedAt = [&](std::int64_t r, std::int64_t c) {
        return layout == Layout::upright ? storedIndex(orientation, storedWidth, storedHeight, r, seenHeight - 1 - c)
                                         : storedIndex(orientation, storedWidth, storedHeight, c, r);
    };
    firstIndex_ = storedAt(0, 0);
    rowStep_ = storedAt(1, 0) - firstIndex_;
    columnStep_ = storedAt(0, 1) - firstIndex_;
    picture_ = LargeBuffer(std::size_t(storedWidth) * std::size_t(storedHeight) * 4);
}

void TextureLayoutJob::layOutRows(int firstRow, int rows, unsigned char *block) const
{
    const unsigned char *const picture = picture_.data();
    const std::size_t rowBytes = std::size_t(fileWidth_) * 4;
    std::uint32_t pixel;
    if (columnStep_ == 1 || columnStep_ == -1) {
        // Stored rows stay rows, perhaps reversed.
        for (int k = 0; k < rows; k++) {
            const unsigned char *from = picture + (firstIndex_ + (firstRow + k) * rowStep_) * 4;
            unsigned char *to = block + k * rowBytes;
            for (int c = 0; c < fileWidth_; c++) {
                std::memcpy(&pixel, from + c * columnStep_ * 4, 4);
                std::memcpy(to + std::size_t(c) * 4, &pixel, 4);
            }
        }
        return;
    }
    // Stored columns become file rows: for each file column, the block's
    // rows come from one short run of a stored row.
    for (int c = 0; c < fileWidth_; c++) {
        const unsigned char *from = picture + (firstIndex_ + std::int64_t(firstRow) * rowStep_ + c * columnStep_) * 4;
        unsigned char *to = block + std::size_t(c) * 4;
        for (int k = 0; k < rows; k++) {
            std::memcpy(&pixel, from + k * rowStep_ * 4, 4);
            std::memcpy(to + k * rowBytes, &pixel, 4);
        }
    }
}

bool TextureLayoutJob::writeTo(std::FILE *out) const
{
    unsigned char header[textureHeaderSize];
    const std::int32_t fields[3] = {fileWidth_, fileHeight_, 4};
    for (int field = 0; field < 3; field++)
        for (int byte = 0; byte < 4; byte++)
            header[field * 4 + byte] = static_cast<unsigned char>(std::uint32_t(fields[field]) >> (8 * byte));
    if (std::fwrite(header, 1, sizeof header, out) != sizeof header)
        return false;
    if (firstIndex_ == 0 && columnStep_ == 1 && rowStep_ == fileWidth_) // the stored rows in order
        return std::fwrite(picture_.data(), 1, picture_.size(), out) == picture_.size();

    // A round of blocks at a time, one a thread, then written in order.
    const std::size_t rowBytes = std::size_t(fileWidth_) * 4;
    const int threads = int(std::max(1u, std::min(4u, std::thread::hardware_concurrency())));
    std::vector<unsigned char> blocks(std::size_t(threads) * blockRows * rowBytes);
    for (int roundStart = 0; roundStart < fileHeight_; roundStart += threads * blockRows) {
        const int roundRows = std::min(threads * blockRows, fileHeight_ - roundStart);
        std::vector<std::thread> helpers;
        for (int k = 1; k * blockRows < roundRows; k++)
            helpers.emplace_back([&, k] {
                layOutRows(roundStart + k * blockRows, std::min(blockRows, roundRows - k * blockRows),
                           &blocks[std::size_t(k) * blockRows * rowBytes]);
            });
        layOutRows(roundStart, std::min(blockRows, roundRows), blocks.data());
        for (std::thread &helper : helpers)
            helper.join();
        if (std::fwrite(blocks.data(), rowBytes, std::size_t(roundRows), out) != std::size_t(roundRows))
            return false;
    }
    return true;
}

bool writeTextureFile(std::FILE *out, const unsigned char *picture, int storedWidth, int storedHeight,
                      int orientation, Layout layout)
{
    TextureLayoutJob job(storedWidth, storedHeight, orientation, layout);
    std::memcpy(job.pictureRows(), picture, std::size_t(storedWidth) * std::size_t(storedHeight) * 4);
    return job.writeTo(out);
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
