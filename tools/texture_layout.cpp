// Picture <-> texture file pixel layouts; see texture_layout.h.
#include "texture_layout.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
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

// Where the stored pixel (sx, sy) of a storedWidth x storedHeight picture
// is seen once the orientation has turned it upright: (x, y), y down from
// the top. The orientation says how the stored rows and columns are turned.
static void seenFromStored(int orientation, std::int64_t w, std::int64_t h, std::int64_t sx, std::int64_t sy,
                           std::int64_t *x, std::int64_t *y)
{
    switch (orientation) {
    case 2: *x = w - 1 - sx, *y = sy; break;         // mirrored left to right
    case 3: *x = w - 1 - sx, *y = h - 1 - sy; break; // turned half round
    case 4: *x = sx, *y = h - 1 - sy; break;         // mirrored top to bottom
    case 5: *x = sy, *y = sx; break;                 // transposed
    case 6: *x = h - 1 - sy, *y = sx; break;         // stored turned a quarter anticlockwise
    case 7: *x = h - 1 - sy, *y = w - 1 - sx; break; // transposed the other way
    case 8: *x = sy, *y = w - 1 - sx; break;         // stored turned a quarter clockwise
    default: *x = sx, *y = sy; break;
    }
}

// Stored rows laid out together: few enough that a band of picture columns
// stays in the cache, enough that each column fills a cache line of the file.
static const int bandRows = 16;

struct TextureLayoutJob::Shared {
    std::mutex mutex;
    std::condition_variable changed;
    int finalRows = 0;  // stored rows that may be laid out
    int nextBand = 0;   // the next band a thread takes
    bool stopping = false;
    std::vector<std::thread> threads;
};

TextureLayoutJob::TextureLayoutJob(int storedWidth, int storedHeight, int orientation, Layout layout)
    : storedWidth_(storedWidth), storedHeight_(storedHeight)
{
    fileSidesFor(layout, storedWidth, storedHeight, orientation, &fileWidth_, &fileHeight_);
    const int seenHeight = layout == Layout::upright ? fileWidth_ : fileHeight_;
    // File pixel (r, c) is the seen pixel (x = r, y = seenHeight - 1 - c)
    // upright, (x = c, y = r) as is: an affine map of (sx, sy), taken from
    // three points.
    auto fileIndex = [&](std::int64_t sx, std::int64_t sy) {
        std::int64_t x = 0, y = 0;
        seenFromStored(orientation, storedWidth, storedHeight, sx, sy, &x, &y);
        return layout == Layout::upright ? x * fileWidth_ + (seenHeight - 1 - y) : y * fileWidth_ + x;
    };
    firstIndex_ = fileIndex(0, 0);
    xStep_ = fileIndex(1, 0) - firstIndex_;
    yStep_ = fileIndex(0, 1) - firstIndex_;

    const std::size_t pixelBytes = std::size_t(storedWidth) * std::size_t(storedHeight) * 4;
    file_ = LargeBuffer(textureHeaderSize + pixelBytes);
    const std::int32_t header[3] = {fileWidth_, fileHeight_, 4};
    for (int field = 0; field < 3; field++)
        for (int byte = 0; byte < 4; byte++)
            file_.data()[field * 4 + byte] = static_cast<unsigned char>(std::uint32_t(header[field]) >> (8 * byte));

    if (firstIndex_ == 0 && xStep_ == 1 && yStep_ == storedWidth) {
        picture_ = file_.data() + textureHeaderSize; // the stored rows in order
        return;
    }
    storedCopy_ = LargeBuffer(pixelBytes);
    picture_ = storedCopy_.data();
    shared_ = std::make_unique<Shared>();
    const unsigned cores = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
    for (unsigned k = 0; k < cores; k++)
        shared_->threads.emplace_back([this] { work(); });
}

TextureLayoutJob::~TextureLayoutJob()
{
    if (!shared_)
        return;
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->stopping = true;
    }
    shared_->changed.notify_all();
    for (std::thread &thread : shared_->threads)
        thread.join();
}

void TextureLayoutJob::rowsFinal(int count)
{
    if (!shared_)
        return;
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        // Woken a band at a time, not a row at a time.
        if (count < storedHeight_ && count / bandRows == shared_->finalRows / bandRows)
            return;
        shared_->finalRows = std::max(shared_->finalRows, count);
    }
    shared_->changed.notify_all();
}

void TextureLayoutJob::finish()
{
    if (!shared_)
        return;
    rowsFinal(storedHeight_);
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->stopping = true;
    }
    shared_->changed.notify_all();
    for (std::thread &thread : shared_->threads)
        thread.join();
    shared_->threads.clear();
}

void TextureLayoutJob::work()
{
    const int bands = (storedHeight_ + bandRows - 1) / bandRows;
    std::unique_lock<std::mutex> lock(shared_->mutex);
    for (;;) {
        const int band = shared_->nextBand;
        if (band >= bands)
            return;
        const int bandEnd = std::min(storedHeight_, (band + 1) * bandRows);
        // Stopping with rows not final means the decoder gave up: nothing to do.
        shared_->changed.wait(lock, [&] { return shared_->finalRows >= bandEnd || shared_->stopping; });
        if (shared_->finalRows < bandEnd)
            return;
        shared_->nextBand = band + 1;
        lock.unlock();
        layOutBand(band);
        lock.lock();
    }
}

void TextureLayoutJob::layOutBand(int band) const
{
    const int firstRow = band * bandRows, rows = std::min(bandRows, storedHeight_ - firstRow);
    unsigned char *const pixels = file_.data() + textureHeaderSize;
    const unsigned char *const source = picture_ + std::size_t(firstRow) * storedWidth_ * 4;
    const std::size_t sourceRowBytes = std::size_t(storedWidth_) * 4;
    std::uint32_t pixel;
    if (xStep_ == 1 || xStep_ == -1) {
        // Stored rows stay rows, perhaps reversed.
        for (int k = 0; k < rows; k++) {
            const std::int64_t start = firstIndex_ + std::int64_t(firstRow + k) * yStep_;
            const unsigned char *from = source + k * sourceRowBytes;
            for (int x = 0; x < storedWidth_; x++) {
                std::memcpy(&pixel, from + std::size_t(x) * 4, 4);
                std::memcpy(pixels + (start + x * xStep_) * 4, &pixel, 4);
            }
        }
        return;
    }
    // Stored columns become file rows: each column of the band fills one
    // short run of a file row, read across the band's rows.
    for (int x = 0; x < storedWidth_; x++) {
        const std::int64_t start = firstIndex_ + x * xStep_ + std::int64_t(firstRow) * yStep_;
        const unsigned char *from = source + std::size_t(x) * 4;
        for (int k = 0; k < rows; k++) {
            std::memcpy(&pixel, from + k * sourceRowBytes, 4);
            std::memcpy(pixels + (start + k * yStep_) * 4, &pixel, 4);
        }
    }
}

bool writeTextureFile(std::FILE *out, const unsigned char *picture, int storedWidth, int storedHeight,
                      int orientation, Layout layout)
{
    TextureLayoutJob job(storedWidth, storedHeight, orientation, layout);
    std::memcpy(job.pictureRows(), picture, std::size_t(storedWidth) * std::size_t(storedHeight) * 4);
    job.finish();
    return std::fwrite(job.fileBytes(), 1, job.fileSize(), out) == job.fileSize();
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
