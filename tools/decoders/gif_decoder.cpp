// GIF pictures through giflib: the first frame, at its own size, with its
// local or the global palette, interlaced or not, and the transparent
// colour of its graphics control block.
#include <gif_lib.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "large_buffer.h"
#include "picture_decoders.h"
#include "tool_failure.h"

namespace {

struct Reader {
    const unsigned char *data;
    std::size_t size, offset;
};

int readBytes(GifFileType *gif, GifByteType *out, int count)
{
    auto *reader = static_cast<Reader *>(gif->UserData);
    const std::size_t available = count > 0 ? std::min(std::size_t(count), reader->size - reader->offset) : 0;
    if (available == 0)
        return 0;
    std::memcpy(out, reader->data + reader->offset, available);
    reader->offset += available;
    return int(available);
}

std::string reasonFor(int error)
{
    const char *text = GifErrorString(error);
    return text != nullptr ? std::string(text) : "not a readable GIF picture (error " + std::to_string(error) + ")";
}

// A row of palette indices as RGBA.
void paint(const GifPixelType *line, int width, const unsigned char (*colours)[4], unsigned char *out)
{
    for (int x = 0; x < width; x++)
        std::memcpy(out + std::size_t(x) * 4, colours[line[x]], 4);
}

// Decodes the rows of a frame stored top down with LZW on this thread and
// their colours on a second one, a ring of rows apart at most, so that the
// two take the time of the slower. False, and nothing read, where no thread
// can be started; throws Failure with giflib's reason for a corrupt row.
bool decodeRowsSideBySide(GifFileType *gif, int width, int height, const unsigned char (*colours)[4],
                          unsigned char *pixels, const PictureTarget &target)
{
    // Rows go across in batches, since each crossing wakes the other thread.
    constexpr int batch = 16, ring = 8 * batch;
    std::vector<GifPixelType> lines(std::size_t(ring) * std::size_t(width));
    std::mutex lock;
    std::condition_variable changed;
    int decoded = 0, painted = 0;
    bool stopped = false;
    std::thread painter;
    try {
        painter = std::thread([&] {
            RowsInOrder done(target);
            for (int y = 0; y < height;) {
                int ready;
                {
                    std::unique_lock<std::mutex> held(lock);
                    changed.wait(held, [&] { return stopped || decoded > y; });
                    if (decoded <= y)
                        return;
                    ready = decoded;
                }
                for (; y < ready; y++) {
                    paint(&lines[std::size_t(y % ring) * std::size_t(width)], width, colours,
                          pixels + std::size_t(y) * width * 4);
                    done.rowDone(y);
                }
                std::lock_guard<std::mutex> held(lock);
                painted = ready;
                changed.notify_all();
            }
        });
    } catch (const std::system_error &) {
        return false;
    }
    bool corrupt = false;
    for (int y = 0; y < height && !corrupt;) {
        {
            std::unique_lock<std::mutex> held(lock);
            changed.wait(held, [&] { return y + batch - painted <= ring; });
        }
        const int end = std::min(height, y + batch);
        for (; y < end && !corrupt; y++)
            corrupt = DGifGetLine(gif, &lines[std::size_t(y % ring) * std::size_t(width)], width) == GIF_ERROR;
        std::lock_guard<std::mutex> held(lock);
        if (corrupt)
            stopped = true;
        else
            decoded = y;
        changed.notify_all();
    }
    painter.join();
    if (corrupt)
        throw Failure(reasonFor(gif->Error));
    return true;
}

struct GifCloser {
    void operator()(GifFileType *gif) const { DGifCloseFile(gif, nullptr); }
};


} // namespace

void decodeGif(const unsigned char *data, std::size_t size, const PictureTarget &target)
{
    Reader reader{data, size, 0};
    int error = 0;
    std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&reader, readBytes, &error));
    if (!gif)
        throw Failure(reasonFor(error));
    auto fail = [&] { throw Failure(reasonFor(gif->Error)); };

    int transparent = NO_TRANSPARENT_COLOR;
    for (;;) {
        GifRecordType record;
        if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR)
            fail();
        if (record == TERMINATE_RECORD_TYPE)
            throw Failure("the GIF file holds no picture");
        if (record == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType *block = nullptr;
            if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR)
                fail();
            if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr) {
                GraphicsControlBlock control;
                if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK)
                    transparent = control.TransparentColor;
            }
            while (block != nullptr)
                if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR)
                    fail();
            continue;
        }
        if (record != IMAGE_DESC_RECORD_TYPE)
            continue;

        if (DGifGetImageDesc(gif.get()) == GIF_ERROR)
            fail();
        const GifImageDesc &frame = gif->Image;
        const ColorMapObject *palette = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
        if (palette == nullptr)
            throw Failure("the GIF picture has no palette");
        const int width = frame.Width, height = frame.Height;
        if (width <= 0 || height <= 0)
            throw Failure("the GIF picture's first frame is empty");
        PictureHeader header;
        header.width = width;
        header.height = height;
        // An LZW code of at least 3 bits stands for at most 4096 pixels.
        header.mostPixels = 4096 * 8 / 3 * std::uint64_t(size) + 65536;
        unsigned char *pixels = target.bufferFor(header);

        // The RGBA bytes of each of the 256 indices; one past the palette is
        // transparent black. A transparent pixel keeps its palette colour, as
        // in a PNG.
        unsigned char colours[256][4] = {};
        for (int index = 0; index < palette->ColorCount && index < 256; index++) {
            const GifColorType &colour = palette->Colors[index];
            colours[index][0] = colour.Red;
            colours[index][1] = colour.Green;
            colours[index][2] = colour.Blue;
            colours[index][3] = index == transparent ? 0 : 255;
        }
        if (!frame.Interlace && usableCores() > 1 && std::uint64_t(width) * height >= (std::uint64_t(1) << 20) &&
            decodeRowsSideBySide(gif.get(), width, height, colours, pixels, target))
            return;
        std::vector<GifPixelType> line(static_cast<std::size_t>(width));
        // Interlaced rows arrive in four passes: every 8th from 0, every 8th
        // from 4, every 4th from 2, every 2nd from 1.
        static const int passStart[] = {0, 4, 2, 1}, passStep[] = {8, 8, 4, 2};
        const int passes = frame.Interlace ? 4 : 1;
        RowsInOrder done(target);
        for (int pass = 0; pass < passes; pass++) {
            const int start = frame.Interlace ? passStart[pass] : 0, step = frame.Interlace ? passStep[pass] : 1;
            for (int y = start; y < height; y += step) {
                if (DGifGetLine(gif.get(), line.data(), width) == GIF_ERROR)
                    fail();
                paint(line.data(), width, colours, pixels + std::size_t(y) * width * 4);
                // Rows come in order, and are done at once, only without interlacing.
                if (!frame.Interlace)
                    done.rowDone(y);
            }
        }
        return;
    }
}
