// JPEG XL pictures through libjxl, as djxl shows them: 8 to 16 bits and
// floating point, grey or colour, with alpha (premultiplied alpha undone by
// libjxl), lossy, lossless or a JPEG recompressed losslessly; of an
// animation, its first frame on the canvas. The orientation the codestream
// gives (EXIF's eight) is read, not applied, and the layout turns the
// pixels as for the other formats.
//
// Bounds. JPEG XL codes a flat picture in almost nothing (a group of
// 1024 x 1024 coded pixels, upsampled eight times on each side, in a few
// bits), so a file's size bounds its pixels no more usefully than "any"; a
// header's sides are held to the editor's limits and to the memory, with
// what libjxl itself holds while it decodes. libjxl 0.7 allocates its
// frames with malloc, past its JxlMemoryManager (which holds only the
// decoder's own object) and past any limit of its API, so a manager of
// ours would bound nothing: the sides are checked before libjxl reads a
// frame, from the header alone. What the header cannot bound is a frame
// larger than the picture (a layer reaching past the canvas, a frame kept
// only for later ones to refer to): libjxl 0.7 shows no such frame before
// it decodes it, and bounds it only in its own fuzzing builds.
//
// libjxl prints its reasons for refusing a file on standard error, which is
// closed to it while it decodes; the refusal is a line of our own.
#include <jxl/decode.h>
#include <jxl/thread_parallel_runner.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "decoder_support.h"
#include "large_buffer.h"
#include "picture_decoders.h"
#include "tool_failure.h"

namespace {

struct DecoderCloser {
    void operator()(JxlDecoder *decoder) const { jxl.DecoderDestroy(decoder); }
};
struct RunnerCloser {
    void operator()(void *runner) const { jxl.ThreadParallelRunnerDestroy(runner); }
};

// What libjxl holds beside the picture while it decodes, a pixel: measured
// on a 4032 x 3024 photograph (peak resident memory less the file, the
// picture and the tool's own), about 4 bytes lossy or lossless, but 33 to 36
// once it has an extra channel (alpha, lossy), where libjxl keeps the
// whole frame's colour and alpha as floats. An animation may keep up to
// four frames of the canvas for later ones to refer to, 16 bytes each.
std::uint64_t workingBytesPerPixel(const JxlBasicInfo &info)
{
    std::uint64_t bytes = info.num_extra_channels > 0 ? 44 : 8;
    if (info.have_animation)
        bytes += 4 * 16;
    return bytes;
}

} // namespace

void decodeJpegXl(const unsigned char *data, std::size_t size, const PictureTarget &target)
{
    std::unique_ptr<JxlDecoder, DecoderCloser> decoder(jxl.DecoderCreate(nullptr));
    if (!decoder)
        throw Failure("out of memory");
    std::unique_ptr<void, RunnerCloser> runner;
#ifdef KALVORAN_FUZZING
    // The fuzzers decode in their own thread, for findings that repeat.
    const unsigned cores = 1;
#else
    const unsigned cores = usableCores();
#endif
    if (cores > 1) {
        runner.reset(jxl.ThreadParallelRunnerCreate(nullptr, cores));
        if (!runner || jxl.DecoderSetParallelRunner(decoder.get(), jxl.ThreadParallelRunner, runner.get()) !=
                           JXL_DEC_SUCCESS)
            throw Failure("libjxl cannot start its threads");
    }
    // The pixels as stored, their orientation applied by the layout.
    if (jxl.DecoderSubscribeEvents(decoder.get(), JXL_DEC_BASIC_INFO | JXL_DEC_FULL_IMAGE) != JXL_DEC_SUCCESS ||
        jxl.DecoderSetKeepOrientation(decoder.get(), JXL_TRUE) != JXL_DEC_SUCCESS ||
        jxl.DecoderSetUnpremultiplyAlpha(decoder.get(), JXL_TRUE) != JXL_DEC_SUCCESS ||
        jxl.DecoderSetInput(decoder.get(), data, size) != JXL_DEC_SUCCESS)
        throw Failure("libjxl refused its settings");

    const JxlPixelFormat rgba = {4, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    PictureHeader header;
    unsigned char *pixels = nullptr;
    for (;;) {
        JxlDecoderStatus status;
        {
            [[maybe_unused]] const QuietStandardError quiet;
            status = jxl.DecoderProcessInput(decoder.get());
        }
        switch (status) {
        case JXL_DEC_BASIC_INFO: {
            JxlBasicInfo info;
            if (jxl.DecoderGetBasicInfo(decoder.get(), &info) != JXL_DEC_SUCCESS)
                throw Failure("the header cannot be read");
            header.width = int(std::min<std::uint32_t>(info.xsize, INT32_MAX));
            header.height = int(std::min<std::uint32_t>(info.ysize, INT32_MAX));
            header.orientation = info.orientation >= 1 && info.orientation <= 8 ? int(info.orientation) : 1;
            header.workingBytes = std::uint64_t(info.xsize) * info.ysize * workingBytesPerPixel(info);
            pixels = target.bufferFor(header);
            break;
        }
        case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
            std::size_t bytes = 0;
            if (pixels == nullptr || jxl.DecoderImageOutBufferSize(decoder.get(), &rgba, &bytes) != JXL_DEC_SUCCESS ||
                bytes != std::size_t(header.width) * std::size_t(header.height) * 4 ||
                jxl.DecoderSetImageOutBuffer(decoder.get(), &rgba, pixels, bytes) != JXL_DEC_SUCCESS)
                throw Failure("libjxl cannot write the picture as 8-bit RGBA");
            break;
        }
        case JXL_DEC_FULL_IMAGE:
            // The first frame, which is all an animation shows here.
            return;
        case JXL_DEC_NEED_MORE_INPUT:
            if (target.ranOut)
                target.ranOut();
            throw Failure("the file ends before the picture does");
        case JXL_DEC_SUCCESS: throw Failure("the file holds no picture");
        case JXL_DEC_ERROR: throw Failure("libjxl cannot decode it: the file is damaged or uses what this libjxl lacks");
        default: throw Failure("libjxl asked for what this decoder does not give");
        }
    }
}
