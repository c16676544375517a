// The picture writers of export; see picture_encode.h.
#include "picture_encode.h"

#include <png.h>
#include <turbojpeg.h>
#include <webp/encode.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <memory>
#include <vector>

#include "file_input.h"
#include "tool_failure.h"

namespace {

constexpr int quality = 92;

std::string lowerCaseEnding(const std::string &name)
{
    const std::size_t dot = name.find_last_of('.'), slash = name.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return std::string();
    std::string ending = name.substr(dot);
    std::transform(ending.begin(), ending.end(), ending.begin(), [](unsigned char c) { return std::tolower(c); });
    return ending;
}

void writeAll(std::FILE *out, const unsigned char *bytes, std::size_t size)
{
    if (std::fwrite(bytes, 1, size, out) != size)
        throw Failure(systemError("the write failed"));
}

struct PngWriter {
    std::FILE *out;
    std::string error;
};

void writePngBytes(png_structp png, png_bytep bytes, png_size_t size)
{
    auto *writer = static_cast<PngWriter *>(png_get_io_ptr(png));
    if (std::fwrite(bytes, 1, size, writer->out) != size)
        png_error(png, std::strerror(errno));
}

void flushNothing(png_structp) {}

[[noreturn]] void keepPngError(png_structp png, png_const_charp message)
{
    static_cast<PngWriter *>(png_get_error_ptr(png))->error = message;
    png_longjmp(png, 1);
}

void ignorePngWarning(png_structp, png_const_charp) {}

void encodePng(std::FILE *out, const unsigned char *rgba, int width, int height)
{
    PngWriter writer{out, {}};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &writer, keepPngError, ignorePngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        throw Failure("no memory for the PNG encoder");
    }
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        throw Failure("PNG: " + writer.error);
    }
    png_set_write_fn(png, &writer, writePngBytes, flushNothing);
    // Run-length matches only: on photographs, after PNG's row filters, the
    // full match search of zlib's default finds little more and takes six
    // times as long (2048 x 2048: 0.7 s and 5.6 MB against 4.9 s and 5.9 MB).
    png_set_compression_strategy(png, Z_RLE);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; y++)
        png_write_row(png, rgba + std::size_t(y) * width * 4);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
}

void encodeJpeg(std::FILE *out, const unsigned char *rgba, int width, int height)
{
    std::unique_ptr<void, int (*)(tjhandle)> handle(tjInitCompress(), tjDestroy);
    if (!handle)
        throw Failure("no memory for the JPEG encoder");
    unsigned char *jpeg = nullptr;
    unsigned long size = 0;
    if (tjCompress2(handle.get(), rgba, width, width * 4, height, TJPF_RGBA, &jpeg, &size, TJSAMP_420, quality,
                    0) != 0) {
        tjFree(jpeg);
        throw Failure(std::string("JPEG: ") + tjGetErrorStr2(handle.get()));
    }
    std::unique_ptr<unsigned char, void (*)(unsigned char *)> owned(jpeg, tjFree);
    writeAll(out, jpeg, size);
}

void encodeWebp(std::FILE *out, const unsigned char *rgba, int width, int height)
{
    if (width > WEBP_MAX_DIMENSION || height > WEBP_MAX_DIMENSION)
        throw Failure("WebP: a " + std::to_string(width) + " x " + std::to_string(height) +
                      " picture is larger than WebP's " + std::to_string(WEBP_MAX_DIMENSION) + " pixels a side");
    std::uint8_t *webp = nullptr;
    const std::size_t size = WebPEncodeRGBA(rgba, width, height, width * 4, float(quality), &webp);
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
    if (ending.empty() || ending == ".png")
        return OutputFormat::png;
    if (ending == ".jpg" || ending == ".jpeg")
        return OutputFormat::jpeg;
    if (ending == ".webp")
        return OutputFormat::webp;
    throw Failure("cannot write " + name + ": export writes PNG, JPEG (.jpg, .jpeg) and WebP (.webp), not " + ending);
}

void encodePicture(std::FILE *out, OutputFormat format, const unsigned char *rgba, int width, int height)
{
    switch (format) {
    case OutputFormat::png: encodePng(out, rgba, width, height); break;
    case OutputFormat::jpeg: encodeJpeg(out, rgba, width, height); break;
    case OutputFormat::webp: encodeWebp(out, rgba, width, height); break;
    }
}
