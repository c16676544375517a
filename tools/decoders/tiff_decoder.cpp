// TIFF pictures through libtiff: the first page, in any sample layout
// libtiff's RGBA interface takes, with its orientation tag.
#include <tiffio.h>

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "picture_decoders.h"
#include "tool_failure.h"

namespace {

struct Reader {
    const unsigned char *data;
    std::size_t size;
    toff_t offset;
};

// libtiff's messages for this picture: the last error is kept, warnings
// are dropped, so that a command prints one line.
int keepError(TIFF *, void *lastError, const char *, const char *format, va_list arguments)
{
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    *static_cast<std::string *>(lastError) = text;
    return 1;
}

int dropWarning(TIFF *, void *, const char *, const char *, va_list)
{
    return 1;
}

// The most libtiff may allocate at once: enough for a strip of a very large
// picture in one piece, far from what a header can make it ask for.
constexpr tmsize_t mostLibraryAllocation = tmsize_t(512) << 20;

tsize_t readBytes(thandle_t handle, tdata_t out, tsize_t count)
{
    auto *reader = static_cast<Reader *>(handle);
    if (count < 0 || reader->offset >= reader->size)
        return 0;
    const std::size_t available = std::min(std::size_t(count), std::size_t(reader->size - reader->offset));
    if (available == 0)
        return 0;
    std::memcpy(out, reader->data + reader->offset, available);
    reader->offset += available;
    return tsize_t(available);
}

tsize_t writeNothing(thandle_t, tdata_t, tsize_t)
{
    return 0;
}

toff_t seekTo(thandle_t handle, toff_t offset, int whence)
{
    auto *reader = static_cast<Reader *>(handle);
    const toff_t base = whence == SEEK_CUR ? reader->offset : whence == SEEK_END ? reader->size : 0;
    reader->offset = base + offset;
    return reader->offset;
}

int closeNothing(thandle_t)
{
    return 0;
}

toff_t sizeOf(thandle_t handle)
{
    return static_cast<Reader *>(handle)->size;
}

struct TiffCloser {
    void operator()(TIFF *tiff) const { TIFFClose(tiff); }
};

} // namespace

void decodeTiff(const unsigned char *data, std::size_t size, const PictureTarget &target)
{
    std::string lastError;
    auto fail = [&](const char *fallback) { throw Failure(lastError.empty() ? fallback : lastError); };
    std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions *)> options(TIFFOpenOptionsAlloc(), TIFFOpenOptionsFree);
    if (!options)
        throw Failure("no memory for the TIFF decoder");
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), mostLibraryAllocation);
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), keepError, &lastError);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), dropWarning, nullptr);

    Reader reader{data, size, 0};
    // "m": no memory mapping, the bytes are in memory already.
    std::unique_ptr<TIFF, TiffCloser> tiff(TIFFClientOpenExt("picture", "rm", &reader, readBytes, writeNothing,
                                                             seekTo, closeNothing, sizeOf, nullptr, nullptr,
                                                             options.get()));
    if (!tiff)
        fail("not a readable TIFF picture");
    std::uint32_t width = 0, height = 0;
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    if (!TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height))
        fail("the TIFF picture has no sides");
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_ORIENTATION, &orientation);
    if (width > std::uint32_t(INT_MAX) || height > std::uint32_t(INT_MAX))
        throw Failure("a " + std::to_string(width) + " x " + std::to_string(height) + " picture is too large");
    // libtiff multiplies unassociated alpha into the colours; this tool's
    // pixels, like every other format's, are not premultiplied. Calling the
    // alpha associated, in memory only, makes libtiff copy the samples as
    // they are.
    std::uint16_t extraCount = 0;
    std::uint16_t *extraKinds = nullptr;
    if (TIFFGetField(tiff.get(), TIFFTAG_EXTRASAMPLES, &extraCount, &extraKinds) && extraCount > 0 &&
        extraKinds[0] == EXTRASAMPLE_UNASSALPHA) {
        std::vector<std::uint16_t> kinds(extraKinds, extraKinds + extraCount);
        kinds[0] = EXTRASAMPLE_ASSOCALPHA;
        TIFFSetField(tiff.get(), TIFFTAG_EXTRASAMPLES, extraCount, kinds.data());
    }
    char reason[1024] = "";
    if (!TIFFRGBAImageOK(tiff.get(), reason))
        throw Failure(std::string("libtiff cannot read this picture: ") + reason);
    // Strips and tiles may be compressed without a bound.
    PictureHeader header;
    header.width = int(width);
    header.height = int(height);
    header.orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;
    unsigned char *pixels = target.bufferFor(header);
    // Read as stored, top row first; the orientation is applied later, with
    // the layout, as for every other format.
    TIFFRGBAImage image;
    if (!TIFFRGBAImageBegin(&image, tiff.get(), 1, reason))
        throw Failure(std::string("libtiff cannot read this picture: ") + reason);
    image.req_orientation = ORIENTATION_TOPLEFT;
    image.orientation = ORIENTATION_TOPLEFT;
    const int read = TIFFRGBAImageGet(&image, reinterpret_cast<std::uint32_t *>(pixels), width, height);
    TIFFRGBAImageEnd(&image);
    if (!read)
        fail("the TIFF picture could not be decoded");
}
