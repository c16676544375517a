// GIF pictures through giflib: the first frame, at its own size, with its
// local or the global palette, interlaced or not, and the transparent
// colour of its graphics control block.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "picture_decoders.h"
#include "tool_failure.h"

namespace {

struct Reader {
    const unsigned char *data;
    std::size_t size, offset;
    const PictureTarget *target;
};

int readBytes(GifFileType *gif, GifByteType *out, int count)
{
    auto *reader = static_cast<Reader *>(gif->UserData);
    const std::size_t available = count > 0 ? std::min(std::size_t(count), reader->size - reader->offset) : 0;
    if (available < std::size_t(std::max(count, 0)) && reader->target->ranOut)
        reader->target->ranOut();
    if (available == 0)
        return 0;
    std::memcpy(out, reader->data + reader->offset, available);
    reader->offset += available;
    return int(available);
}

std::string reasonFor(int error)
{
    const char *text = GifErrorString(error);
    return text != nullptr ? std::string(text) : "not a readable picture (error " + std::to_string(error) + ")";
}

// A row of palette indices as RGBA.
void paint(const GifPixelType *line, int width, const unsigned char (*colours)[4], unsigned char *out)
{
    for (int x = 0; x < width; x++)
        std::memcpy(out + std::size_t(x) * 4, colours[line[x]], 4);
}

struct GifCloser {
    void operator()(GifFileType *gif) const { DGifCloseFile(gif, nullptr); }
};

} // namespace

void decodeGif(const unsigned char *data, std::size_t size, const PictureTarget &target)
{
    Reader reader{data, size, 0, &target};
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
            throw Failure("the file holds no picture");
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
            throw Failure("the picture has no palette");
        const int width = frame.Width, height = frame.Height;
        if (width <= 0 || height <= 0)
            throw Failure("the picture's first frame is empty");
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
        std::vector<GifPixelType> line(static_cast<std::size_t>(width));
        // Interlaced rows arrive in four passes: every 8th from 0, every 8th
        // from 4, every 4th from 2, every 2nd from 1.
        static const int passStart[] = {0, 4, 2, 1}, passStep[] = {8, 8, 4, 2};
        const int passes = frame.Interlace ? 4 : 1;
        for (int pass = 0; pass < passes; pass++) {
            const int start = frame.Interlace ? passStart[pass] : 0, step = frame.Interlace ? passStep[pass] : 1;
            for (int y = start; y < height; y += step) {
                if (DGifGetLine(gif.get(), line.data(), width) == GIF_ERROR)
                    fail();
                paint(line.data(), width, colours, pixels + std::size_t(y) * width * 4);
            }
        }
        return;
    }
}
