// JPEG pictures through libjpeg-turbo's TurboJPEG API: baseline,
// progressive and greyscale, with the orientation of an EXIF block.
#include <turbojpeg.h>

#include <memory>
#include <string>

#include "picture_decoders.h"
#include "tool_failure.h"

namespace {

struct HandleCloser {
    void operator()(void *handle) const { tjDestroy(handle); }
};

} // namespace

void decodeJpeg(const unsigned char *data, std::size_t size, const PictureTarget &target)
{
    std::unique_ptr<void, HandleCloser> handle(tjInitDecompress());
    if (!handle)
        throw Failure("no memory for the JPEG decoder");
    auto reason = [&] { return std::string(tjGetErrorStr2(handle.get())); };
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    if (size > 0xFFFFFFFFu ||
        tjDecompressHeader3(handle.get(), data, static_cast<unsigned long>(size), &width, &height, &subsampling,
                            &colourspace) != 0)
        throw Failure(reason());
    // Each 8 x 8 block of the first component costs at least one bit.
    unsigned char *pixels =
        target.bufferFor(width, height, exifOrientation(data, size), 8 * 64 * std::uint64_t(size) + 65536);
    // A warning (a file cut short, a corrupt stretch) is a failure too.
    if (tjDecompress2(handle.get(), data, static_cast<unsigned long>(size), pixels, width, width * 4, height, TJPF_RGBA,
                      TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS) != 0)
        throw Failure(reason());
}
