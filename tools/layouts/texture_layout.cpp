// Picture <-> texture file pixel layouts; see texture_layout.h.
#include "texture_layout.h"

#include <algorithm>
#include <cstdint>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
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

void putTextureHeader(unsigned char *header, int fileWidth, int fileHeight)
{
    const std::int32_t fields[3] = {fileWidth, fileHeight, 4};
    for (int field = 0; field < 3; field++)
        for (int byte = 0; byte < 4; byte++)
            header[field * 4 + byte] = static_cast<unsigned char>(std::uint32_t(fields[field]) >> (8 * byte));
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

// What a helper lays out at a time: enough to stay in the cache while a
// picture column fills its run across a block's rows, and small enough that
// a few blocks on their way to the file cost little memory.
// (The fuzzing build makes them small, so that its pictures have many.)
#ifndef KALVORAN_LAYOUT_BLOCK_BYTES
#define KALVORAN_LAYOUT_BLOCK_BYTES (1 << 20)
#endif
static const std::size_t blockBytes = KALVORAN_LAYOUT_BLOCK_BYTES;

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
    // Whole file rows a block where a row fits, else a stretch of one row.
    const std::size_t rowBytes = std::size_t(fileWidth_) * 4;
    rowsPerBlock_ = int(std::min<std::size_t>(std::max<std::size_t>(blockBytes / rowBytes, 1), fileHeight_));
    piecesPerRow_ = rowBytes > blockBytes ? int((rowBytes + blockBytes - 1) / blockBytes) : 1;
    picture_ = LargeBuffer(std::size_t(storedWidth) * std::size_t(storedHeight) * 4);
    rows_ = picture_.data();
}

std::int64_t TextureLayoutJob::blockCount() const
{
    return piecesPerRow_ > 1 ? std::int64_t(fileHeight_) * piecesPerRow_
                             : (fileHeight_ + rowsPerBlock_ - 1) / rowsPerBlock_;
}

std::size_t TextureLayoutJob::layOutBlock(std::int64_t block, unsigned char *out) const
{
    const unsigned char *const picture = rows_;
    std::uint32_t pixel;
    if (piecesPerRow_ > 1) {
        // A stretch of one long file row.
        const std::int64_t r = block / piecesPerRow_, piece = block % piecesPerRow_;
        const std::int64_t pieceWidth = std::int64_t(blockBytes / 4);
        const std::int64_t first = piece * pieceWidth, end = std::min<std::int64_t>(first + pieceWidth, fileWidth_);
        const unsigned char *from = picture + (firstIndex_ + r * rowStep_) * 4;
        for (std::int64_t c = first; c < end; c++) {
            std::memcpy(&pixel, from + c * columnStep_ * 4, 4);
            std::memcpy(out + (c - first) * 4, &pixel, 4);
        }
        return std::size_t(end - first) * 4;
    }
    const int firstRow = int(block * rowsPerBlock_);
    const int rows = std::min(rowsPerBlock_, fileHeight_ - firstRow);
    const std::size_t rowBytes = std::size_t(fileWidth_) * 4;
    if (columnStep_ == 1 || columnStep_ == -1) {
        // Stored rows stay rows, perhaps reversed.
        for (int k = 0; k < rows; k++) {
            const unsigned char *from = picture + (firstIndex_ + (firstRow + k) * rowStep_) * 4;
            unsigned char *to = out + k * rowBytes;
            for (int c = 0; c < fileWidth_; c++) {
                std::memcpy(&pixel, from + c * columnStep_ * 4, 4);
                std::memcpy(to + std::size_t(c) * 4, &pixel, 4);
            }
        }
    } else {
        // Stored columns become file rows: for each file column, the
        // block's rows come from one short run of a stored row.
        for (int c = 0; c < fileWidth_; c++) {
            const unsigned char *from =
                picture + (firstIndex_ + std::int64_t(firstRow) * rowStep_ + std::int64_t(c) * columnStep_) * 4;
            unsigned char *to = out + std::size_t(c) * 4;
            for (int k = 0; k < rows; k++) {
                std::memcpy(&pixel, from + k * rowStep_ * 4, 4);
                std::memcpy(to + k * rowBytes, &pixel, 4);
            }
        }
    }
    return rowBytes * std::size_t(rows);
}

namespace {

// Blocks on their way from the helpers that lay them out, in any order, to
// the one thread that writes them, in order. Block b goes into slot b %
// slots once block b - slots has been written.
struct BlockPipeline {
    std::mutex lock;
    std::condition_variable changed;
    std::int64_t nextBlock = 0; // the next block a helper takes
    std::int64_t written = 0;   // blocks written so far
    bool stopped = false;       // a write failed: the helpers end
    std::vector<std::int64_t> blockIn; // per slot, the block laid out in it, or -1
    std::vector<std::size_t> bytesIn;  // and its length
};

} // namespace

bool TextureLayoutJob::finish(std::FILE *out) const
{
    unsigned char header[textureHeaderSize];
    putTextureHeader(header, fileWidth_, fileHeight_);
    if (std::fwrite(header, 1, sizeof header, out) != sizeof header)
        return false;
    if (storedInFileOrder())
        return std::fwrite(rows_, 1, picture_.size(), out) == picture_.size();

    const std::int64_t blocks = blockCount();
    const std::size_t slotBytes = std::min(blockBytes, std::size_t(rowsPerBlock_) * fileWidth_ * 4);
    // With one core, or one block, this thread lays out and writes alone.
    const bool helped = usableCores() > 1 && blocks > 1 && fastPathAllowed("block-helpers");
    const int helpersWanted = helped ? int(std::min(usableCores(), 4u)) : 0;
    BlockPipeline pipeline;
    const int slots = std::max(2 * helpersWanted, 1);
    pipeline.blockIn.assign(std::size_t(slots), -1);
    pipeline.bytesIn.assign(std::size_t(slots), 0);
    std::vector<unsigned char> buffers(std::size_t(slots) * slotBytes);
    auto slotOf = [&](std::int64_t block) { return std::size_t(block % slots); };

    auto help = [&] {
        std::unique_lock<std::mutex> held(pipeline.lock);
        for (;;) {
            const std::int64_t block = pipeline.nextBlock++;
            if (block >= blocks)
                return;
            pipeline.changed.wait(held, [&] { return pipeline.stopped || block < pipeline.written + slots; });
            if (pipeline.stopped)
                return;
            held.unlock();
            const std::size_t bytes = layOutBlock(block, &buffers[slotOf(block) * slotBytes]);
            held.lock();
            pipeline.blockIn[slotOf(block)] = block;
            pipeline.bytesIn[slotOf(block)] = bytes;
            pipeline.changed.notify_all();
        }
    };
    std::vector<std::thread> helpers;
    for (int k = 0; k < helpersWanted; k++) {
        try {
            helpers.emplace_back(help);
        } catch (const std::system_error &) {
            break; // no thread to be had (a process limit): go on with fewer
        }
    }

    bool wrote = true;
    for (std::int64_t block = 0; block < blocks && wrote; block++) {
        unsigned char *slot = &buffers[slotOf(block) * slotBytes];
        std::size_t bytes;
        if (helpers.empty()) {
            bytes = layOutBlock(block, slot);
        } else {
            std::unique_lock<std::mutex> held(pipeline.lock);
            pipeline.changed.wait(held, [&] { return pipeline.blockIn[slotOf(block)] == block; });
            bytes = pipeline.bytesIn[slotOf(block)];
        }
        wrote = std::fwrite(slot, 1, bytes, out) == bytes;
        std::lock_guard<std::mutex> held(pipeline.lock);
        pipeline.written = block + 1;
        pipeline.stopped = !wrote;
        pipeline.changed.notify_all();
    }
    {
        std::lock_guard<std::mutex> held(pipeline.lock);
        pipeline.stopped = true;
        pipeline.changed.notify_all();
    }
    for (std::thread &helper : helpers)
        helper.join();
    return wrote;
}

bool writeTextureFile(std::FILE *out, const unsigned char *picture, int storedWidth, int storedHeight,
                      int orientation, Layout layout)
{
    TextureLayoutJob job(storedWidth, storedHeight, orientation, layout);
    std::memcpy(job.pictureRows(), picture, std::size_t(storedWidth) * std::size_t(storedHeight) * 4);
    return job.finish(out);
}

TexturePicture::TexturePicture(const unsigned char *pixels, int fileWidth, int fileHeight, Layout layout)
    : pixels_(pixels), fileWidth_(fileWidth), fileHeight_(fileHeight), layout_(layout),
      width_(layout == Layout::asIs ? fileWidth : fileHeight), height_(layout == Layout::asIs ? fileHeight : fileWidth)
{
}

int TexturePicture::bandRows() const
{
    const std::size_t rowBytes = std::size_t(width_) * 4;
    return int(std::min<std::size_t>(std::max<std::size_t>(blockBytes / rowBytes, 1), std::size_t(height_)));
}

const unsigned char *TexturePicture::rows(int first, int count)
{
    if (layout_ == Layout::asIs)
        return pixels_ + std::size_t(first) * std::size_t(fileWidth_) * 4;
    // Picture pixel (x, y) is file pixel (r = x, c = fileWidth - 1 - y): the
    // band's rows are a short run of each file row, backwards.
    band_.resize(std::size_t(count) * std::size_t(width_) * 4);
    for (int r = 0; r < fileHeight_; r++) {
        const unsigned char *from = pixels_ + (std::size_t(r) * fileWidth_ + std::size_t(fileWidth_ - 1 - first)) * 4;
        for (int k = 0; k < count; k++)
            std::memcpy(&band_[(std::size_t(k) * width_ + r) * 4], from - std::size_t(k) * 4, 4);
    }
    return band_.data();
}
