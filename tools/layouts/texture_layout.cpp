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
static const std::size_t blockBytes = std::size_t(1) << 20;

TextureLayoutJob::TextureLayoutJob(int storedWidth, int storedHeight, int orientation, Layout layout,
                                   unsigned char *fileMapping)
    : storedWidth_(storedWidth), storedHeight_(storedHeight), mapping_(fileMapping)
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
    // Stored rows become file columns upright, unless the picture is stored
    // turned sideways; and the other way round as is. (The steps alone do not
    // tell it for a picture one pixel wide.)
    transposed_ = (layout == Layout::upright) != turnedSideways(orientation);
    // Whole file rows a block where a row fits, else a stretch of one row.
    const std::size_t rowBytes = std::size_t(fileWidth_) * 4;
    rowsPerBlock_ = int(std::min<std::size_t>(std::max<std::size_t>(blockBytes / rowBytes, 1), fileHeight_));
    piecesPerRow_ = rowBytes > blockBytes ? int((rowBytes + blockBytes - 1) / blockBytes) : 1;
    // A band of stored rows a helper lays out at once: enough of them that a
    // transposed layout writes a run of pixels to each file row it touches.
    bandRows_ = int(std::clamp<std::size_t>(blockBytes / (std::size_t(storedWidth) * 4), 1, 64));

    inPlace_ = mapping_ != nullptr && storedInFileOrder();
    if (inPlace_) {
        rows_ = mapping_ + textureHeaderSize;
        return;
    }
    picture_ = LargeBuffer(std::size_t(storedWidth) * std::size_t(storedHeight) * 4);
    rows_ = picture_.data();
    if (mapping_ != nullptr)
        laidOut_.assign(std::size_t(storedHeight), 0);
}

TextureLayoutJob::~TextureLayoutJob()
{
    {
        std::lock_guard<std::mutex> held(lock_);
        ending_ = true;
        changed_.notify_all();
    }
    for (std::thread &helper : helpers_)
        helper.join();
}

std::uint64_t TextureLayoutJob::fileBytes(int storedWidth, int storedHeight)
{
    return textureFileSizeFor(storedWidth, storedHeight);
}

void TextureLayoutJob::rowsDecoded(int first, int count)
{
    if (mapping_ == nullptr || inPlace_ || count <= 0)
        return;
    std::fill(laidOut_.begin() + first, laidOut_.begin() + first + count, 1);
    std::unique_lock<std::mutex> held(lock_);
    if (!helpersStarted_) {
        helpersStarted_ = true;
        // A helper or a few, beside the decoder; none on one core.
        const unsigned cores = usableCores();
        const unsigned wanted = cores > 1 ? std::clamp(cores / 4, 1u, 4u) : 0;
        for (unsigned k = 0; k < wanted; k++) {
            try {
                helpers_.emplace_back([this] { layOutBands(); });
            } catch (const std::system_error &) {
                break; // no thread to be had: the decoder's thread lays out
            }
        }
    }
    if (helpers_.empty()) {
        held.unlock();
        layOutStoredRows(first, count);
        return;
    }
    bands_.emplace_back(first, count);
    changed_.notify_one();
}

void TextureLayoutJob::layOutBands()
{
    std::unique_lock<std::mutex> held(lock_);
    for (;;) {
        changed_.wait(held, [&] { return ending_ || !bands_.empty(); });
        if (bands_.empty())
            return;
        const std::pair<int, int> band = bands_.back();
        bands_.pop_back();
        held.unlock();
        layOutStoredRows(band.first, band.second);
        held.lock();
    }
}

void TextureLayoutJob::layOutStoredRows(int first, int count) const
{
    // The file pixels that stored rows [first, first + count) make: whole
    // file rows, where stored rows stay rows; else the same stretch of file
    // columns in every file row. Either way the stored row of file row r
    // (or of file column c) is y0 plus or minus r (or c).
    const bool rowsStayRows = !transposed_;
    const std::int64_t step = rowsStayRows ? rowStep_ : columnStep_;
    const std::int64_t y0 = firstIndex_ / storedWidth_, sign = step > 0 ? 1 : -1;
    const std::int64_t from = sign > 0 ? first - y0 : y0 - (first + count - 1);
    const std::int64_t to = from + count; // file rows or columns [from, to)
    unsigned char *const file = mapping_ + textureHeaderSize;
    const unsigned char *const picture = rows_;
    std::uint32_t pixel;
    const std::int64_t rows0 = rowsStayRows ? from : 0, rows1 = rowsStayRows ? to : fileHeight_;
    const std::int64_t columns0 = rowsStayRows ? 0 : from, columns1 = rowsStayRows ? fileWidth_ : to;
    for (std::int64_t r = rows0; r < rows1; r++) {
        unsigned char *out = file + (r * fileWidth_ + columns0) * 4;
        const unsigned char *in = picture + (firstIndex_ + r * rowStep_ + columns0 * columnStep_) * 4;
        for (std::int64_t c = columns0; c < columns1; c++) {
            std::memcpy(&pixel, in, 4);
            std::memcpy(out, &pixel, 4);
            out += 4;
            in += columnStep_ * 4;
        }
    }
}

bool TextureLayoutJob::finish(std::FILE *out)
{
    if (mapping_ == nullptr)
        return writeTo(out);
    // The rows a decoder did not name, or all of them, a band at a time.
    if (!inPlace_) {
        for (int y = 0; y < storedHeight_;) {
            if (laidOut_[std::size_t(y)]) {
                y++;
                continue;
            }
            int end = y;
            while (end < storedHeight_ && end - y < bandRows_ && !laidOut_[std::size_t(end)])
                end++;
            rowsDecoded(y, end - y);
            y = end;
        }
    }
    {
        std::lock_guard<std::mutex> held(lock_);
        ending_ = true;
        changed_.notify_all();
    }
    for (std::thread &helper : helpers_)
        helper.join();
    helpers_.clear();
    putTextureHeader(mapping_, fileWidth_, fileHeight_);
    return true;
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

bool TextureLayoutJob::writeTo(std::FILE *out) const
{
    // Everything the decoder put in the picture, whichever rows it named.
    unsigned char header[textureHeaderSize];
    putTextureHeader(header, fileWidth_, fileHeight_);
    if (std::fwrite(header, 1, sizeof header, out) != sizeof header)
        return false;
    if (storedInFileOrder())
        return std::fwrite(rows_, 1, picture_.size(), out) == picture_.size();

    const std::int64_t blocks = blockCount();
    const std::size_t slotBytes = std::min(blockBytes, std::size_t(rowsPerBlock_) * fileWidth_ * 4);
    // With one core, or one block, this thread lays out and writes alone.
    const int helpersWanted = usableCores() > 1 && blocks > 1 ? int(std::min(usableCores(), 4u)) : 0;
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
