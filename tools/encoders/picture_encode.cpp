// The picture writers of export; see picture_encode.h.
#include "picture_encode.h"

#include <png.h>
#include <webp/encode.h>
#include <zlib.h>

#include <cstdio> // jpeglib.h needs FILE and size_t declared first

#include <jpeglib.h>

#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <vector>

#include "file_input.h"
#include "tool_failure.h"

namespace {

// JPEG and WebP share this number, both on a scale of 0 to 100; PNG is lossless and has no use for
// it.
constexpr int quality = 92;

// The ending keeps its dot. A dot before the last slash belongs to a folder: "shots.v2/cover"
// gives an empty string, "shots.v2/Cover.JPG" gives ".jpg".
std::string lowerCaseEnding(const std::string &name)
{
    const std::size_t dot = name.find_last_of('.'), slash = name.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return std::string();
    std::string ending = name.substr(dot);
    // The parameter is unsigned because std::tolower is undefined for the negative values a plain
    // char can hold for bytes outside ASCII.
    std::transform(ending.begin(), ending.end(), ending.begin(), [](unsigned char c) { return std::tolower(c); });
    return ending;
}

void writeAll(std::FILE *out, const unsigned char *bytes, std::size_t size)
{
    if (std::fwrite(bytes, 1, size, out) != size)
        throw Failure(systemError("the write failed"));
}

// Hands each row of the picture, top row first, to `write`, a band at a
// time. The encoders' error jumps leave through `write`, so nothing here may
// hold what a destructor would have to undo.
template <typename WriteRow>
void forEachRow(const PictureRows &picture, WriteRow write)
{
    // Widened before the multiplication, so that neither this nor the row offset below is computed
    // in int.
    const std::size_t rowBytes = std::size_t(picture.width) * 4;
    for (int y = 0; y < picture.height; y += picture.bandRows) {
        // The last band may be shorter: height 10 with bandRows 4 gives bands of 4, 4 and 2 rows.
        // bandRows must be at least 1, or y would never advance.
        const int count = std::min(picture.bandRows, picture.height - y);
        const unsigned char *band = picture.band(y, count);
        for (int k = 0; k < count; k++)
            write(band + k * rowBytes);
    }
}

// libpng holds one pointer to this for both its output and its errors, so it has to outlive the
// write struct.
struct PngWriter {
    std::FILE *out;
    std::string error;
};

// A short write becomes a libpng error, which goes through keepPngError back to the setjmp in
// encodePng.
void writePngBytes(png_structp png, png_bytep bytes, png_size_t size)
{
    auto *writer = static_cast<PngWriter *>(png_get_io_ptr(png));
    if (std::fwrite(bytes, 1, size, writer->out) != size)
        png_error(png, std::strerror(errno));
}

// Given a null flush function, libpng would put in its own, which takes the output pointer for a
// FILE; here it is a PngWriter.
void flushNothing(png_structp) {}

// libpng requires that an error handler does not return. The text is copied before the jump, since
// the message may lie in a stack frame that the jump discards.
[[noreturn]] void keepPngError(png_structp png, png_const_charp message)
{
    static_cast<PngWriter *>(png_get_error_ptr(png))->error = message;
    png_longjmp(png, 1);
}

void ignorePngWarning(png_structp, png_const_charp) {}

void encodePng(std::FILE *out, const PictureRows &picture)
{
    PngWriter writer{out, {}};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &writer, keepPngError, ignorePngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // Reached when either struct could not be made; destroying a null png does nothing.
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        throw Failure("no memory for the PNG encoder");
    }
    // Any libpng error from here on comes back to this point with a nonzero value. png and info
    // are set before it and not changed until they are destroyed, so both still hold their values
    // after a jump.
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        throw Failure("PNG: " + writer.error);
    }
    png_set_write_fn(png, &writer, writePngBytes, flushNothing);
    // PNG's own bound on a side, not libpng's narrower default: every
    // picture that imports goes back.
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    // Run-length matches only: on photographs, after PNG's row filters, the
    // full match search of zlib's default finds little more and takes six
    // times as long (2048 x 2048: 0.7 s and 5.6 MB against 4.9 s and 5.9 MB).
    png_set_compression_strategy(png, Z_RLE);
    png_set_IHDR(png, info, png_uint_32(picture.width), png_uint_32(picture.height), 8, PNG_COLOR_TYPE_RGB_ALPHA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    forEachRow(picture, [&](const unsigned char *row) { png_write_row(png, row); });
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
}

// stopJpeg is handed only the address of `info` and steps back from it to the whole struct, so
// `info` must stay a member held by value.
struct JpegWriter {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    std::jmp_buf jump;
    std::string reason;
};

// Takes the place of libjpeg's default handler, which would end the process. It must not return
// either, as libjpeg does not expect to go on after an error.
[[noreturn]] void stopJpeg(j_common_ptr info)
{
    auto *writer = reinterpret_cast<JpegWriter *>(reinterpret_cast<char *>(info) - offsetof(JpegWriter, info));
    char message[JMSG_LENGTH_MAX];
    info->err->format_message(info, message);
    writer->reason = message;
    std::longjmp(writer->jump, 1);
}

void encodeJpeg(std::FILE *out, const PictureRows &picture)
{
    JpegWriter writer;
    // jpeg_std_error fills in the whole error manager, so error_exit can be replaced only after
    // it.
    writer.info.err = jpeg_std_error(&writer.errors);
    writer.errors.error_exit = stopJpeg;
    // Set before jpeg_create_compress, which can itself report an error. `info` starts zeroed, so
    // destroying it that early finds nothing to release.
    if (setjmp(writer.jump) != 0) {
        jpeg_destroy_compress(&writer.info);
        throw Failure("JPEG: " + writer.reason);
    }
    jpeg_create_compress(&writer.info);
    jpeg_stdio_dest(&writer.info, out);
    writer.info.image_width = JDIMENSION(picture.width);
    writer.info.image_height = JDIMENSION(picture.height);
    writer.info.input_components = 4;
    writer.info.in_color_space = JCS_EXT_RGBA; // the alpha is left out
    // The defaults are chosen from in_color_space, so that is set first; they include a quality of
    // their own, so ours comes after.
    jpeg_set_defaults(&writer.info);
    jpeg_set_quality(&writer.info, quality, TRUE);
    jpeg_start_compress(&writer.info, TRUE);
    forEachRow(picture, [&](const unsigned char *row) {
        // libjpeg's row type is not const, but compression only reads the samples.
        JSAMPROW samples = const_cast<JSAMPROW>(row);
        jpeg_write_scanlines(&writer.info, &samples, 1);
    });
    jpeg_finish_compress(&writer.info);
    jpeg_destroy_compress(&writer.info);
    if (std::ferror(out))
        throw Failure(systemError("the write failed"));
}

void encodeWebp(std::FILE *out, const PictureRows &picture)
{
    const int width = picture.width, height = picture.height;
    if (width > WEBP_MAX_DIMENSION || height > WEBP_MAX_DIMENSION)
        throw Failure("WebP: a " + std::to_string(width) + " x " + std::to_string(height) +
                      " picture is larger than WebP's " + std::to_string(WEBP_MAX_DIMENSION) + " pixels a side");
    // libwebp takes the whole picture at once, and WebP's bound on a side
    // keeps that below a gigabyte.
    const std::size_t rowBytes = std::size_t(width) * 4;
    // Asks for all rows in one call, whatever bandRows says, so `band` must be able to give the
    // full height.
    const unsigned char *rgba = picture.band(0, height);
    std::uint8_t *webp = nullptr;
    // The stride fits an int: at most 16383 * 4 = 65532 bytes.
    const std::size_t size = WebPEncodeRGBA(rgba, width, height, int(rowBytes), float(quality), &webp);
    // Owned before the size is checked, so the buffer is freed on every way out, also when
    // writeAll throws.
    std::unique_ptr<std::uint8_t, void (*)(void *)> owned(webp, WebPFree);
    if (size == 0)
        throw Failure("WebP: the encoder failed");
    writeAll(out, webp, size);
}

} // namespace

OutputFormat outputFormatFor(const std::string &name)
{
    if (name == standardStreamName)
        return OutputFormat::png;
    const std::string ending = lowerCaseEnding(name);
    // Only a name without a dot counts as having no ending: "cover" is PNG, while "cover." has the
    // ending "." and is refused below.
    if (ending.empty() || ending == ".png")
        return OutputFormat::png;
    if (ending == ".jpg" || ending == ".jpeg")
        return OutputFormat::jpeg;
    if (ending == ".webp")
        return OutputFormat::webp;
    throw Failure("cannot write " + name + ": export writes PNG, JPEG (.jpg, .jpeg) and WebP (.webp), not " + ending);
}

// `out` stays open in every case; closing it, and noticing a failure to write what stdio still
// buffers, is left to the caller.
void encodePicture(std::FILE *out, OutputFormat format, const PictureRows &picture)
{
    switch (format) {
    case OutputFormat::png: encodePng(out, picture); break;
    case OutputFormat::jpeg: encodeJpeg(out, picture); break;
    case OutputFormat::webp: encodeWebp(out, picture); break;
    }
}
