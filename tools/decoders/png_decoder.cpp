// PNG pictures through libpng: every colour type and bit depth, palettes
// with and without transparency, 16-bit samples rounded to 8 bits, Adam7
// interlacing, and the orientation of an eXIf chunk wherever it lies.
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <exception>
#include <memory>
#include <system_error>
#include <string>
#include <vector>

#include "large_buffer.h"
#include "picture_decoders.h"
#include "png_rewrap.h"
#include "tool_failure.h"

namespace {

struct Reader {
    const unsigned char *data;
    std::size_t size, offset;
    std::string error;           // libpng's message, kept for after the longjmp
    PngRewrap *rewrap = nullptr; // the file re-wrapped, where it is read so
    const PictureTarget *target = nullptr;
    // Once the last row is being read, the IDAT data still in the file and
    // how much of it may be read.
    bool bounded = false;
    std::vector<std::pair<std::size_t, std::size_t>> lastData;
    std::uint64_t dataLeft = 0;
};

// How many bytes of [from, from + count) the spans hold.
std::uint64_t bytesWithin(const std::vector<std::pair<std::size_t, std::size_t>> &spans, std::size_t from,
                          std::size_t count)
{
    std::uint64_t within = 0;
    for (const auto &span : spans)
        if (span.second > from && span.first < from + count)
            within += std::min(span.second, from + count) - std::max(span.first, from);
    return within;
}

void readBytes(png_structp png, png_bytep out, png_size_t count)
{
    auto *reader = static_cast<Reader *>(png_get_io_ptr(png));
    if (reader->rewrap != nullptr) {
        // Where it stops short, the original is read again without it.
        if (reader->rewrap->read(out, count) < count)
            png_error(png, "the re-wrapped data stops short");
        return;
    }
    if (count > reader->size - reader->offset) {
        if (reader->target->ranOut)
            reader->target->ranOut();
        png_error(png, "the file ends before the picture does");
    }
    if (reader->bounded) {
        const std::uint64_t data = bytesWithin(reader->lastData, reader->offset, count);
        if (data > reader->dataLeft)
            png_error(png, "the pixel data goes on for more than 16 KiB past the picture's rows, which this tool "
                           "does not read");
        reader->dataLeft -= data;
    }
    std::memcpy(out, reader->data + reader->offset, count);
    reader->offset += count;
}

// Whether the picture's data should be inflated ahead of libpng, which then
// unfilters the rows from it (png_rewrap.h): on a thread of its own where
// there is more than one core, else as libpng asks for it; a picture of a
// megapixel or more whose stream the re-wrap takes. A picture that turns
// out not to be exact is then decoded twice, which a broken picture alone
// can cost.
bool inflatedAhead(const unsigned char *data, std::size_t size)
{
#ifdef PNG_IGNORE_ADLER32
    if (size < 33 || std::memcmp(data + 12, "IHDR", 4) != 0 || !fastPathAllowed("png-rewrap"))
        return false;
    const std::uint64_t pixels = std::uint64_t(pngUint32(data + 16)) * pngUint32(data + 20);
    return pixels >= fastPathPixels && PngRewrap::takes(data, size);
#else
    (void)data;
    (void)size;
    return false; // libpng would check the re-wrapped data's checksum
#endif
}

[[noreturn]] void keepError(png_structp png, png_const_charp message)
{
    static_cast<Reader *>(png_get_error_ptr(png))->error = message;
    png_longjmp(png, 1);
}

void ignoreWarning(png_structp, png_const_charp) {}


// The orientation of the file's eXIf chunk, before or after the pixels, or
// 1. The chunks are walked here, not by libpng, which would allocate
// whatever length the chunk claims; one that runs past the end of the file,
// or whose CRC is wrong, is passed over (libpng then refuses a cut file).
int orientationOf(const unsigned char *data, std::size_t size)
{
    for (std::size_t at = 8; size >= 12 && at <= size - 12;) {
        const std::uint32_t length = pngUint32(data + at);
        if (length > size - 12 - at)
            return 1;
        const unsigned char *type = data + at + 4;
        if (std::memcmp(type, "IEND", 4) == 0)
            return 1;
        if (std::memcmp(type, "eXIf", 4) == 0)
            return pngChunkCrcHolds(data + at, length) ? exifOrientation(type + 4, length) : 1;
        at += 12 + std::size_t(length);
    }
    return 1;
}

// The most compressed pixel data read past the rows: plenty for the end of
// the stream and its checksum, however the encoder split them, and few
// enough that what they inflate to (17 MB at most, a few hundredths of a
// second's work) bounds the time a stream that goes on past its rows takes.
constexpr std::size_t mostDataPastTheRows = 16 << 10;
static_assert(mostDataPastTheRows == 16 << 10, "the refusal's line names 16 KiB");

// The spans of IDAT chunk data in the file that end past `offset`.
std::vector<std::pair<std::size_t, std::size_t>> pixelDataFrom(const unsigned char *data, std::size_t size,
                                                                std::size_t offset)
{
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    for (std::size_t at = 8; size >= 12 && at <= size - 12;) {
        const std::uint32_t length = pngUint32(data + at);
        if (length > size - 12 - at || std::memcmp(data + at + 4, "IEND", 4) == 0)
            break;
        const std::size_t start = at + 8, end = start + length;
        if (std::memcmp(data + at + 4, "IDAT", 4) == 0 && end > offset)
            spans.emplace_back(std::max(start, offset), end);
        at = end + 4;
    }
    return spans;
}

// Decodes the picture, from `rewrap` where it is not null: true when it is
// done, false when libpng stopped on the re-wrapped data. Throws Failure
// with libpng's reason when it stops on the original.
bool decodeFrom(const unsigned char *data, std::size_t size, const PictureTarget &target, PngRewrap *rewrap)
{
    Reader reader{data, size, 0, {}, rewrap, &target, false, {}, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, keepError, ignoreWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        throw Failure("no memory for the decoder");
    }
    std::vector<png_bytep> rows;
    // Set before the jump point; a pending exception from bufferFor is
    // rethrown once libpng's state is gone.
    std::exception_ptr refusal;
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_read_struct(&png, &info, nullptr);
        if (rewrap != nullptr)
            return false;
        throw Failure(reader.error.empty() ? "not a readable picture" : reader.error);
    }
    png_set_read_fn(png, &reader, readBytes);
    // PNG's own bound on a side; the editor's narrower limits are applied with
    // a message of their own once the sides are known.
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    // libpng's own bounds on what ancillary chunks may cost: how many it
    // keeps, and how much one may take once decompressed.
    png_set_chunk_cache_max(png, 128);
    png_set_chunk_malloc_max(png, png_alloc_size_t(8) << 20);
    // Ancillary chunks the import has no use for are skipped unread: libpng
    // would otherwise allocate whatever length a text chunk claims.
    static const png_byte skipped[] = "tEXt\0zTXt\0iTXt\0iCCP\0sPLT\0tIME\0pHYs\0bKGD\0hIST\0cHRM\0gAMA\0sRGB\0"
                                      "sBIT\0oFFs\0pCAL\0sCAL\0eXIf";
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, skipped, int(sizeof skipped / 5));
#ifdef PNG_IGNORE_ADLER32
    if (reader.rewrap != nullptr) {
        // The re-wrapped stream's CRCs and checksum are made up; the
        // originals were checked as it was made.
        png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
        png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
    }
#endif
    png_read_info(png, info);

    const png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
    const int bitDepth = png_get_bit_depth(png, info), colourType = png_get_color_type(png, info);
    const std::uint64_t storedRowBytes = (std::uint64_t(width) * png_get_channels(png, info) * bitDepth + 7) / 8;

    // The sides are checked, and room made, before libpng sizes its own
    // row buffers from them.
    unsigned char *pixels = nullptr;
    try {
        PictureHeader header;
        header.width = int(width);
        header.height = int(height);
        header.orientation = orientationOf(data, size);
        // Deflate turns at most 258 bytes into 2 bits; each row has a filter byte.
        const std::uint64_t mostRows = (1032 * std::uint64_t(size) + 65536) / (storedRowBytes + 1);
        header.mostPixels = mostRows >= height ? anyPixelCount : mostRows * width;
        pixels = target.bufferFor(header);
    } catch (...) {
        refusal = std::current_exception();
    }
    if (refusal) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::rethrow_exception(refusal);
    }
    png_set_expand(png); // palette to RGB, grey below 8 bits to 8, tRNS to alpha
    if (bitDepth == 16)
        png_set_scale_16(png); // rounds, where stripping would cut
    if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    if (!(colourType & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);

    rows.resize(height);
    for (png_uint_32 y = 0; y < height; y++)
        rows[y] = pixels + std::size_t(y) * width * 4;
    // As png_read_image reads them, but that before the last call, which
    // reads the last row and then inflates whatever the stream holds past
    // the rows, a thousand times what it takes in the file at most, the
    // pixel data left is bounded: the last row's, stored or coded worse,
    // and a little more. (A re-wrapped stream holds just the rows.)
    for (int pass = 0; pass < passes; pass++)
        for (png_uint_32 y = 0; y < height; y++) {
            if (pass == passes - 1 && y == height - 1 && rewrap == nullptr) {
                reader.lastData = pixelDataFrom(data, size, reader.offset);
                reader.dataLeft = storedRowBytes + storedRowBytes / 4 + 1024 + mostDataPastTheRows;
                reader.bounded = true;
            }
            png_read_row(png, rows[y], nullptr);
        }
    // Up to the end chunk, so that a file cut short after its pixel data is
    // refused too.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

} // namespace

void decodePng(const unsigned char *data, std::size_t size, const PictureTarget &target)
{
    if (inflatedAhead(data, size)) {
        try {
            PngRewrap rewrap(data, size, usableCores() > 1);
            if (decodeFrom(data, size, target, &rewrap))
                return;
        } catch (const std::system_error &) {
            // No thread to be had: libpng inflates alone.
        }
    }
    decodeFrom(data, size, target, nullptr);
}
