// TIFF and BigTIFF pictures through libtiff: the first page, with its
// orientation tag. Grey, RGB, palette and CMYK pictures of any sample size
// libtiff reads (1 to 32-bit integers, signed or not, and 16-, 32- and
// 64-bit floating point), in strips or tiles, one plane or several, with
// their alpha as it is meant (premultiplied alpha undone), are read sample
// by sample through libtiff's scanline and tile interfaces, a row or a tile
// at a time; YCbCr, CIE L*a*b*, LogLuv and old-style JPEG through libtiff's
// RGBA reader, in any layout that takes.
#include <tiffio.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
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

// How the samples of a pixel make its colour.
struct SampleLayout {
    std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    std::uint16_t bits = 1, format = SAMPLEFORMAT_UINT, samples = 1, planar = PLANARCONFIG_CONTIG;
    int colours = 1;      // samples of colour: 1 grey or palette, 3 RGB, 4 CMYK
    int alpha = -1;       // the alpha sample's index, or -1
    bool premultiplied = false;
    // A palette, as 8-bit RGB, for each index.
    std::vector<unsigned char> palette;
};

// Sample `index` of a row of packed samples, as a fraction of its full
// scale from 0 to 1 (floating-point samples as they are, clamped), or, as
// `asNumber`, the number itself (a palette index). Signed integers are read
// as the bits stand, as ImageMagick reads them.
double sampleAt(const unsigned char *row, std::size_t index, const SampleLayout &layout, bool asNumber)
{
    const unsigned bits = layout.bits;
    if (bits >= 8 && bits % 8 == 0) {
        const unsigned char *at = row + index * (bits / 8);
        if (layout.format == SAMPLEFORMAT_IEEEFP) {
            double value = 0;
            if (bits == 32) {
                float single;
                std::memcpy(&single, at, 4);
                value = single;
            } else if (bits == 64) {
                std::memcpy(&value, at, 8);
            } else { // 16-bit: a half
                std::uint16_t half;
                std::memcpy(&half, at, 2);
                const int exponent = (half >> 10) & 0x1F, mantissa = half & 0x3FF;
                value = exponent == 0    ? std::ldexp(mantissa, -24)
                        : exponent == 31 ? (mantissa != 0 ? 0.0 : HUGE_VAL)
                                         : std::ldexp(mantissa + 1024, exponent - 25);
                if (half & 0x8000)
                    value = -value;
            }
            return std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 1.0);
        }
        // libtiff gives multi-byte samples in this machine's byte order.
        std::uint64_t value = 0;
        switch (bits) {
        case 8: value = at[0]; break;
        case 16: { std::uint16_t v; std::memcpy(&v, at, 2); value = v; break; }
        case 32: { std::uint32_t v; std::memcpy(&v, at, 4); value = v; break; }
        default: // 24-bit
            for (unsigned k = 0; k < bits / 8; k++)
                value |= std::uint64_t(at[k]) << (8 * k);
            break;
        }
        return asNumber ? double(value) : double(value) / (std::ldexp(1.0, int(bits)) - 1);
    }
    // Packed below a byte, or 10, 12, 14 bits and the like: the most
    // significant bit first.
    std::uint64_t value = 0;
    const std::uint64_t firstBit = index * bits;
    for (unsigned k = 0; k < bits; k++) {
        const std::uint64_t bit = firstBit + k;
        value = value << 1 | ((row[bit / 8] >> (7 - bit % 8)) & 1);
    }
    return asNumber ? double(value) : double(value) / (std::ldexp(1.0, int(bits)) - 1);
}

unsigned char toByte(double fraction)
{
    return static_cast<unsigned char>(std::lround(std::clamp(fraction, 0.0, 1.0) * 255.0));
}

// Turns the samples of one pixel (fractions, or a palette index first) into
// RGBA.
void pixelFromSamples(const double *samples, const SampleLayout &layout, unsigned char *out)
{
    double alpha = layout.alpha >= 0 ? samples[layout.alpha] : 1.0;
    double colour[3];
    switch (layout.photometric) {
    case PHOTOMETRIC_PALETTE: {
        const std::size_t index = std::min(std::size_t(samples[0]), layout.palette.size() / 3 - 1);
        for (int k = 0; k < 3; k++)
            colour[k] = layout.palette[index * 3 + std::size_t(k)] / 255.0;
        break;
    }
    case PHOTOMETRIC_MINISWHITE: colour[0] = colour[1] = colour[2] = 1.0 - samples[0]; break;
    case PHOTOMETRIC_MINISBLACK: colour[0] = colour[1] = colour[2] = samples[0]; break;
    case PHOTOMETRIC_SEPARATED: // CMYK: what each ink and the black leave of white
        for (int k = 0; k < 3; k++)
            colour[k] = (1.0 - samples[k]) * (1.0 - samples[3]);
        break;
    default: colour[0] = samples[0], colour[1] = samples[1], colour[2] = samples[2]; break;
    }
    if (layout.premultiplied) {
        // Undone, as a picture is meant to be seen; a fully transparent
        // pixel has no colour left to find.
        for (double &c : colour)
            c = alpha > 0 ? std::min(c / alpha, 1.0) : 0.0;
    }
    for (int k = 0; k < 3; k++)
        out[k] = toByte(colour[k]);
    out[3] = toByte(alpha);
}

// Whether the sample reader takes the picture, and how its samples lie.
bool sampleLayoutOf(TIFF *tiff, SampleLayout &layout)
{
    std::uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &layout.bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &layout.format);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &layout.samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &layout.planar);
    if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &layout.photometric))
        layout.photometric = layout.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    if (compression == COMPRESSION_OJPEG)
        return false;
    if (compression == COMPRESSION_JPEG && layout.photometric == PHOTOMETRIC_YCBCR) {
        // libjpeg turns YCbCr into RGB itself.
        TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        layout.photometric = PHOTOMETRIC_RGB;
    }
    std::uint16_t inks = INKSET_CMYK;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_INKSET, &inks);
    switch (layout.photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK: layout.colours = 1; break;
    case PHOTOMETRIC_PALETTE: layout.colours = 1; break;
    case PHOTOMETRIC_RGB: layout.colours = 3; break;
    case PHOTOMETRIC_SEPARATED: layout.colours = 4; break;
    default: return false;
    }
    if (layout.photometric == PHOTOMETRIC_SEPARATED && inks != INKSET_CMYK)
        return false;
    const bool integer = layout.format == SAMPLEFORMAT_UINT || layout.format == SAMPLEFORMAT_INT;
    const bool floating = layout.format == SAMPLEFORMAT_IEEEFP && (layout.bits == 16 || layout.bits == 32 ||
                                                                   layout.bits == 64);
    if (layout.samples < layout.colours || layout.bits == 0 || (!integer && !floating) ||
        (integer && layout.bits > 32) || (layout.photometric == PHOTOMETRIC_PALETTE && (!integer || layout.bits > 16)))
        return false;
    // The first extra sample is alpha if it says so, or if it is the one
    // sample beyond the colours and says nothing.
    std::uint16_t extraCount = 0;
    std::uint16_t *extraKinds = nullptr;
    TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extraKinds);
    if (layout.samples > layout.colours) {
        const std::uint16_t kind =
            extraCount > 0 && extraKinds != nullptr ? extraKinds[0] : std::uint16_t(EXTRASAMPLE_UNSPECIFIED);
        if (kind == EXTRASAMPLE_ASSOCALPHA || kind == EXTRASAMPLE_UNASSALPHA ||
            (kind == EXTRASAMPLE_UNSPECIFIED && layout.samples == layout.colours + 1))
            layout.alpha = layout.colours;
        layout.premultiplied = kind == EXTRASAMPLE_ASSOCALPHA;
    }
    if (layout.photometric == PHOTOMETRIC_PALETTE) {
        std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
        if (!TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue))
            return false;
        const std::size_t entries = std::size_t(1) << layout.bits;
        // Old writers stored 8-bit colours in the 16-bit fields.
        bool eightBit = true;
        for (std::size_t k = 0; k < entries; k++)
            eightBit = eightBit && red[k] < 256 && green[k] < 256 && blue[k] < 256;
        layout.palette.resize(entries * 3);
        for (std::size_t k = 0; k < entries; k++) {
            const std::uint16_t rgb[3] = {red[k], green[k], blue[k]};
            for (int c = 0; c < 3; c++)
                layout.palette[k * 3 + std::size_t(c)] =
                    eightBit ? static_cast<unsigned char>(rgb[c]) : toByte(rgb[c] / 65535.0);
        }
    }
    return true;
}

// The samples of a pixel that make its colour and alpha, the first ones.
std::uint32_t usedSamples(const SampleLayout &layout)
{
    return std::uint32_t(layout.alpha >= 0 ? layout.alpha + 1 : layout.colours);
}

// The most bytes a byte of the file can stand for once decompressed, or 0
// for a compression without a bound this tool knows: deflate turns at most
// 258 bytes into 2 bits; an LZW code of at least 9 bits stands for at most
// 4094 bytes; PackBits repeats a byte at most 128 times for 2.
std::uint64_t mostExpansionOf(TIFF *tiff)
{
    std::uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    switch (compression) {
    case COMPRESSION_NONE: return 1;
    case COMPRESSION_PACKBITS: return 64;
    case COMPRESSION_LZW: return 4094 * 8 / 9 + 1;
    case COMPRESSION_DEFLATE:
    case COMPRESSION_ADOBE_DEFLATE: return 1032;
    default: return 0;
    }
}

// What the sample reader decodes into at once: a row, a tile, or a strip
// of each plane it reads.
std::uint64_t decodedBytesAtOnce(TIFF *tiff, const SampleLayout &layout)
{
    const std::uint32_t used = usedSamples(layout);
    const bool separate = layout.planar == PLANARCONFIG_SEPARATE && layout.samples > 1;
    return TIFFIsTiled(tiff) ? TIFFTileSize64(tiff) * (separate ? used : 1)
           : separate        ? TIFFStripSize64(tiff) * used
                             : TIFFScanlineSize64(tiff);
}

// Reads the picture sample by sample: each row (or tile) of each plane as
// libtiff decodes it, turned into RGBA.
void readSamples(TIFF *tiff, const SampleLayout &layout, std::uint32_t width, std::uint32_t height,
                 unsigned char *pixels, const std::function<void(const char *)> &fail)
{
    const bool separate = layout.planar == PLANARCONFIG_SEPARATE && layout.samples > 1;
    const std::uint32_t used = usedSamples(layout);
    const int planes = separate ? int(used) : 1;
    // Only the samples that make the colour and the alpha are kept.
    std::vector<double> samples(std::size_t(width) * used);
    auto isIndex = [&](std::uint32_t sample) { return sample == 0 && layout.photometric == PHOTOMETRIC_PALETTE; };
    // The decoded bytes of `count` pixels of a row from `x`, of one plane or
    // of all, into `samples`.
    auto takeRow = [&](const unsigned char *row, std::uint32_t x, std::uint32_t count, int plane) {
        const std::size_t perPixel = separate ? 1 : layout.samples;
        for (std::uint32_t k = 0; k < count; k++)
            for (std::uint32_t s = 0; s < (separate ? 1 : used); s++)
                samples[(std::size_t(x) + k) * used + (separate ? std::size_t(plane) : s)] =
                    sampleAt(row, std::size_t(k) * perPixel + s, layout, isIndex(separate ? std::uint32_t(plane) : s));
    };
    auto paint = [&](std::uint32_t y, std::uint32_t x, std::uint32_t count) {
        unsigned char *out = pixels + (std::size_t(y) * width + x) * 4;
        for (std::uint32_t k = 0; k < count; k++)
            pixelFromSamples(&samples[(std::size_t(x) + k) * used], layout, out + std::size_t(k) * 4);
    };
    if (TIFFIsTiled(tiff)) {
        std::uint32_t tileWidth = 0, tileHeight = 0;
        TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth);
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileHeight);
        const tmsize_t tileBytes = TIFFTileSize(tiff), tileRowBytes = TIFFTileRowSize(tiff);
        if (tileWidth == 0 || tileHeight == 0 || tileBytes <= 0 || tileRowBytes <= 0)
            fail("the picture's tiles have no size");
        // Not zeroed: libtiff fills what is read.
        std::unique_ptr<unsigned char[]> tile(new unsigned char[std::size_t(tileBytes) * std::size_t(planes)]);
        for (std::uint32_t top = 0; top < height; top += tileHeight)
            for (std::uint32_t left = 0; left < width; left += tileWidth) {
                for (int plane = 0; plane < planes; plane++)
                    if (TIFFReadTile(tiff, &tile[std::size_t(plane) * std::size_t(tileBytes)], left, top, 0,
                                     std::uint16_t(plane)) < 0)
                        fail("the picture could not be decoded");
                const std::uint32_t across = std::min(tileWidth, width - left);
                for (std::uint32_t r = 0; r < tileHeight && top + r < height; r++) {
                    for (int plane = 0; plane < planes; plane++)
                        takeRow(&tile[std::size_t(plane) * std::size_t(tileBytes) + r * std::size_t(tileRowBytes)],
                                left, across, plane);
                    paint(top + r, left, across);
                }
            }
        return;
    }
    const tmsize_t rowBytes = TIFFScanlineSize(tiff);
    if (rowBytes <= 0)
        fail("the picture's rows have no size");
    if (separate) {
        // A strip of each plane for the same rows, then those rows.
        std::uint32_t rowsPerStrip = height;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        rowsPerStrip = std::clamp<std::uint32_t>(rowsPerStrip, 1, height);
        const tmsize_t stripBytes = TIFFStripSize(tiff);
        if (stripBytes <= 0)
            fail("the picture's strips have no size");
        std::unique_ptr<unsigned char[]> strips(new unsigned char[std::size_t(stripBytes) * used]);
        for (std::uint32_t top = 0; top < height; top += rowsPerStrip) {
            for (std::uint32_t plane = 0; plane < used; plane++)
                if (TIFFReadEncodedStrip(tiff, TIFFComputeStrip(tiff, top, std::uint16_t(plane)),
                                         &strips[plane * std::size_t(stripBytes)], -1) < 0)
                    fail("the picture could not be decoded");
            for (std::uint32_t r = 0; r < rowsPerStrip && top + r < height; r++) {
                for (std::uint32_t plane = 0; plane < used; plane++)
                    takeRow(&strips[plane * std::size_t(stripBytes) + r * std::size_t(rowBytes)], 0, width,
                            int(plane));
                paint(top + r, 0, width);
            }
        }
        return;
    }
    // One plane: a row at a time, so that a strip of any size is never held
    // whole.
    std::vector<unsigned char> row(static_cast<std::size_t>(rowBytes));
    for (std::uint32_t y = 0; y < height; y++) {
        if (TIFFReadScanline(tiff, row.data(), y, 0) < 0)
            fail("the picture could not be decoded");
        takeRow(row.data(), 0, width, 0);
        paint(y, 0, width);
    }
}

// libtiff's RGBA reader multiplies unassociated alpha into the colours, and
// leaves associated alpha multiplied in; this tool's pixels, like every
// other format's, are not premultiplied. Calling unassociated alpha
// associated, in memory only, makes the reader copy the samples as they
// are; whether premultiplied samples remain to be undone is returned.
bool keepAlphaAsStored(TIFF *tiff)
{
    std::uint16_t extraCount = 0;
    std::uint16_t *extraKinds = nullptr;
    if (!TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extraKinds) || extraCount == 0)
        return false;
    if (extraKinds[0] == EXTRASAMPLE_ASSOCALPHA)
        return true;
    if (extraKinds[0] == EXTRASAMPLE_UNASSALPHA) {
        std::vector<std::uint16_t> kinds(extraKinds, extraKinds + extraCount);
        kinds[0] = EXTRASAMPLE_ASSOCALPHA;
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, extraCount, kinds.data());
    }
    return false;
}

} // namespace

void decodeTiff(const unsigned char *data, std::size_t size, const PictureTarget &target)
{
    std::string lastError;
    auto fail = [&](const char *fallback) { throw Failure(lastError.empty() ? fallback : lastError); };
    std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions *)> options(TIFFOpenOptionsAlloc(), TIFFOpenOptionsFree);
    if (!options)
        throw Failure("no memory for the decoder");
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), mostLibraryAllocation);
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), keepError, &lastError);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), dropWarning, nullptr);

    Reader reader{data, size, 0};
    // "m": no memory mapping, the bytes are in memory already.
    std::unique_ptr<TIFF, TiffCloser> tiff(TIFFClientOpenExt("picture", "rm", &reader, readBytes, writeNothing,
                                                             seekTo, closeNothing, sizeOf, nullptr, nullptr,
                                                             options.get()));
    if (!tiff)
        fail("not a readable picture");
    std::uint32_t width = 0, height = 0;
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    if (!TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height))
        fail("the picture has no sides");
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_ORIENTATION, &orientation);
    if (width > std::uint32_t(INT_MAX) || height > std::uint32_t(INT_MAX))
        throw Failure("a " + std::to_string(width) + " x " + std::to_string(height) + " picture is too large");

    SampleLayout layout;
    const bool bySample = sampleLayoutOf(tiff.get(), layout);
    char reason[1024] = "";
    if (!bySample && !TIFFRGBAImageOK(tiff.get(), reason))
        throw Failure(std::string("libtiff cannot read this picture: ") + reason);
    PictureHeader header;
    header.width = int(width);
    header.height = int(height);
    header.orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;
    // A pixel's samples, all of them, fill the decoded strips and tiles; of
    // subsampled YCbCr, at least its luma.
    std::uint16_t bits = 1, samples = 1, photometric = PHOTOMETRIC_MINISBLACK;
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetField(tiff.get(), TIFFTAG_PHOTOMETRIC, &photometric);
    const std::uint64_t pixelBits = std::uint64_t(std::max<std::uint16_t>(bits, 1)) *
                                    (photometric == PHOTOMETRIC_YCBCR ? 1 : std::max<std::uint16_t>(samples, 1));
    const std::uint64_t expansion = mostExpansionOf(tiff.get());
    if (expansion != 0)
        header.mostPixels = std::uint64_t(size) * expansion * 8 / pixelBits;
    if (bySample) {
        // What the sample reader decodes into is bounded as the picture is,
        // and capped as libtiff's own allocations are.
        const std::uint64_t decoded = decodedBytesAtOnce(tiff.get(), layout);
        if (decoded == 0)
            fail("the picture's strips or tiles have no size");
        if (expansion != 0 && decoded / expansion > size)
            throw Failure("the header claims strips or tiles of " + std::to_string(decoded) + " bytes, more than " +
                          std::to_string(size) + " bytes can hold: the file is cut short or a decompression bomb");
        if (decoded > std::uint64_t(mostLibraryAllocation))
            throw Failure("the picture's strips or tiles take " + std::to_string(decoded) +
                          " bytes each, more than this tool decodes at once");
        header.workingBytes = decoded + std::uint64_t(width) * usedSamples(layout) * sizeof(double);
    }
    unsigned char *pixels = target.bufferFor(header);
    // Read as stored, top row first; the orientation is applied later, with
    // the layout, as for every other format.
    if (bySample) {
        readSamples(tiff.get(), layout, width, height, pixels, fail);
        return;
    }
    const bool premultiplied = keepAlphaAsStored(tiff.get());
    TIFFRGBAImage image;
    if (!TIFFRGBAImageBegin(&image, tiff.get(), 1, reason))
        throw Failure(std::string("libtiff cannot read this picture: ") + reason);
    image.req_orientation = ORIENTATION_TOPLEFT;
    image.orientation = ORIENTATION_TOPLEFT;
    const int read = TIFFRGBAImageGet(&image, reinterpret_cast<std::uint32_t *>(pixels), width, height);
    TIFFRGBAImageEnd(&image);
    if (!read)
        fail("the picture could not be decoded");
    if (premultiplied) {
        for (std::size_t k = 0; k < std::size_t(width) * height; k++) {
            unsigned char *pixel = pixels + k * 4;
            for (int c = 0; c < 3; c++)
                pixel[c] = pixel[3] > 0 ? static_cast<unsigned char>(std::min(255, (pixel[c] * 255 + pixel[3] / 2) /
                                                                                       pixel[3]))
                                        : 0;
        }
    }
}
