// The one entry to the decoders; see picture_decode.h.
#include "picture_decode.h"

#include <unistd.h>

#include <climits>
#include <new>

#include "picture_decoders.h"
#include "picture_format.h"
#include "texture_file.h"
#include "tool_failure.h"

namespace {

// Room for the decoded pixels, once the sides are known to fit the editor.
// The pixels are left as they are: untouched pages cost no memory, so a
// picture whose data ends early never takes its full size.
unsigned char *checkedBuffer(std::unique_ptr<unsigned char[]> &buffer, int width, int height, std::uint64_t mostPixels,
                             std::size_t size, std::uint64_t allowedPixels)
{
    const std::string sides = std::to_string(width) + " x " + std::to_string(height);
    // This check comes first because the casts to an unsigned type below would turn a negative
    // side into a huge number.
    if (width <= 0 || height <= 0)
        throw Failure("the header gives a " + sides + " picture");
    if (width > maxTextureSide || height > maxTextureSide)
        throw Failure("a " + sides + " picture has a side over " + std::to_string(maxTextureSide) +
                      " pixels, the longest the editor takes");
    // Each side is widened before the product is taken, as two large int sides times 4 could
    // overflow an int.
    const std::uint64_t bytes = std::uint64_t(width) * std::uint64_t(height) * 4;
    // In bytes the limit is 2147483647: 23170 x 23170 takes 2147395600 and passes, 23171 x 23171
    // takes 2147580964 and is refused.
    if (bytes > std::uint64_t(INT_MAX))
        throw Failure("a " + sides + " picture needs " + std::to_string(bytes) +
                      " bytes of pixels; the editor's textures take at most " + std::to_string(INT_MAX));
    // A decoder that can give no bound passes anyPixelCount, the largest 64-bit value, so this
    // never refuses its pictures.
    if (std::uint64_t(width) * std::uint64_t(height) > mostPixels)
        throw Failure("the header claims a " + sides + " picture, more than " + std::to_string(size) +
                      " bytes can hold: the file is cut short or a decompression bomb");
    if (std::uint64_t(width) * std::uint64_t(height) > allowedPixels)
        throw Failure("a " + sides + " picture is larger than this run allows");
    // sysconf gives -1 where it cannot tell, and the check is then skipped. It compares with all
    // the physical memory, not with what is free.
    const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0 && bytes > std::uint64_t(pages) * std::uint64_t(pageSize))
        throw Failure("a " + sides + " picture needs " + std::to_string(bytes) + " bytes, more than this machine's " +
                      std::to_string(std::uint64_t(pages) * std::uint64_t(pageSize)) + " bytes of memory");
    // The nothrow form gives null instead of throwing, so the refusal can name the sides. If a
    // decoder asks again, the new room is allocated before the old one is freed.
    buffer.reset(new (std::nothrow) unsigned char[bytes]);
    if (!buffer)
        throw Failure("no memory for the " + std::to_string(bytes) + " bytes of a " + sides + " picture");
    // The caller's unique_ptr keeps ownership; the decoder only writes through this pointer and
    // must not free it.
    return buffer.get();
}

} // namespace

Picture decodePicture(const std::vector<unsigned char> &bytes, const std::string &name,
                      const std::string &conversionExample)
{
    return decodePictureAs(pictureFormatOf(bytes.data(), bytes.size()), bytes, name, conversionExample,
                           anyPixelCount);
}

Picture decodePictureAs(PictureFormat format, const std::vector<unsigned char> &bytes, const std::string &name,
                        const std::string &conversionExample, std::uint64_t allowedPixels)
{
    // Stays null for an unknown format and for a known one without a decoder here; both are
    // refused below, before anything is decoded.
    DecodedPicture (*decode)(const unsigned char *, std::size_t, const PictureBuffer &) = nullptr;
    switch (format) {
    case PictureFormat::png: decode = decodePng; break;
    case PictureFormat::jpeg: decode = decodeJpeg; break;
    case PictureFormat::gif: decode = decodeGif; break;
    case PictureFormat::webp: decode = decodeWebp; break;
    case PictureFormat::tiff: decode = decodeTiff; break;
    default: break;
    }
    if (decode == nullptr)
        throw Failure(name +
                      (format == PictureFormat::unknown
                           ? std::string(": not a picture this tool can read (it reads PNG, JPEG, GIF, WebP and TIFF)")
                           : std::string(": a ") + pictureFormatName(format) + " picture, which this tool does not read") +
                      "; convert it to PNG first, for example with ImageMagick: " + conversionExample);

    // Declared outside the try because the decoder fills its buffer through the lambda; if
    // decoding throws, the unique_ptr frees the pixels.
    Picture picture;
    try {
        const DecodedPicture decoded =
            decode(bytes.data(), bytes.size(), [&](int width, int height, std::uint64_t mostPixels) {
                return checkedBuffer(picture.rgba, width, height, mostPixels, bytes.size(), allowedPixels);
            });
        // These sides must match those the buffer was last requested with, since readers of rgba
        // work out its length from them.
        picture.width = decoded.width;
        picture.height = decoded.height;
        picture.orientation = decoded.orientation;
    } catch (const Failure &failure) {
        // Refusals from checkedBuffer and from the decoders carry no picture name, so it is added
        // here, once.
        throw Failure(name + ": " + pictureFormatName(format) + ": " + failure.what());
    } catch (const std::bad_alloc &) {
        throw Failure(name + ": " + pictureFormatName(format) + ": out of memory");
    }
    return picture;
}
