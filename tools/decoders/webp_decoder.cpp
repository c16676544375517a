// WebP pictures through libwebp: lossy and lossless, with or without
// alpha, the first frame of an animation on its canvas, and the orientation
// of an EXIF chunk.
#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#include <memory>
#include <string>

#include "picture_decoders.h"
#include "tool_failure.h"

namespace {

struct DemuxCloser {
    void operator()(WebPDemuxer *demux) const { WebPDemuxDelete(demux); }
};

std::string reasonFor(VP8StatusCode status)
{
    switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY: return "out of memory while decoding the picture";
    case VP8_STATUS_INVALID_PARAM: return "the decoder refused its parameters";
    case VP8_STATUS_BITSTREAM_ERROR: return "the coded data is corrupt";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "the picture uses a feature the decoder lacks";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "the file ends before the picture does";
    default: return "the picture could not be decoded";
    }
}

// What libwebp allocates beside its output to decode a frame of `features`:
// a lossless frame's pixels, as 32-bit ARGB, and a lossy one's alpha plane,
// with the lossless pixels its alpha may be coded as. A lossy frame without
// alpha takes a few rows only.
std::uint64_t decoderBytes(const WebPBitstreamFeatures &features)
{
    const std::uint64_t pixels = std::uint64_t(features.width) * std::uint64_t(features.height);
    if (features.format == 2)
        return pixels * 4;
    return features.has_alpha ? pixels * 5 : 0;
}

struct AnimationCloser {
    void operator()(WebPAnimDecoder *decoder) const { WebPAnimDecoderDelete(decoder); }
};

// The first frame of an animation, as libwebp composes it on the canvas:
// at its offset, transparent black around it, or opaque black where the
// file says the picture has no alpha.
void decodeFirstFrame(const WebPData &whole, const WebPDemuxer *demux, bool hasAlpha, int orientation,
                      std::uint64_t firstFrameBytes, const PictureTarget &target)
{
    // The canvas's sides are checked before libwebp's decoder makes room
    // for the canvas itself.
    PictureHeader header;
    header.width = int(WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH));
    header.height = int(WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT));
    header.orientation = orientation;
    // libwebp's animation decoder holds two canvases of its own, the frame
    // being drawn and the one before, and decodes the first frame beside
    // them.
    header.workingBytes = 2 * std::uint64_t(header.width) * std::uint64_t(header.height) * 4 + firstFrameBytes;
    unsigned char *pixels = target.bufferFor(header);
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options))
        throw Failure("the decoder library is of another version");
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    std::unique_ptr<WebPAnimDecoder, AnimationCloser> decoder(WebPAnimDecoderNew(&whole, &options));
    WebPAnimInfo info;
    if (!decoder || !WebPAnimDecoderGetInfo(decoder.get(), &info) || int(info.canvas_width) != header.width ||
        int(info.canvas_height) != header.height)
        throw Failure("the animation is corrupt");
    std::uint8_t *canvas = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp))
        throw Failure("the animation's first frame could not be decoded");
    const std::size_t bytes = std::size_t(info.canvas_width) * info.canvas_height * 4;
    std::memcpy(pixels, canvas, bytes);
    if (!hasAlpha)
        for (std::size_t k = 3; k < bytes; k += 4)
            pixels[k] = 255;
}

} // namespace

void decodeWebp(const unsigned char *data, std::size_t size, const PictureTarget &target)
{
    const WebPData whole{data, size};
    WebPDemuxState state;
    std::unique_ptr<WebPDemuxer, DemuxCloser> demux(WebPDemuxPartial(&whole, &state));
    const bool cutShort = state == WEBP_DEMUX_PARSED_HEADER || state == WEBP_DEMUX_PARSING_HEADER;
    if (cutShort && target.ranOut)
        target.ranOut();
    if (!demux || state != WEBP_DEMUX_DONE)
        throw Failure(state == WEBP_DEMUX_PARSED_HEADER || state == WEBP_DEMUX_PARSING_HEADER
                          ? "the file ends before the picture does"
                          : "the file's structure is corrupt");
    int orientation = 1;
    WebPChunkIterator exif;
    if (WebPDemuxGetChunk(demux.get(), "EXIF", 1, &exif)) {
        orientation = exifOrientation(exif.chunk.bytes, exif.chunk.size);
        WebPDemuxReleaseChunkIterator(&exif);
    }
    const std::uint32_t flags = WebPDemuxGetI(demux.get(), WEBP_FF_FORMAT_FLAGS);
    WebPIterator frame;
    if (!WebPDemuxGetFrame(demux.get(), 1, &frame))
        throw Failure("the file holds no picture");
    const WebPData bitstream = frame.fragment;
    WebPDemuxReleaseIterator(&frame);

    WebPBitstreamFeatures features;
    const VP8StatusCode status = WebPGetFeatures(bitstream.bytes, bitstream.size, &features);
    if (status == VP8_STATUS_NOT_ENOUGH_DATA && target.ranOut)
        target.ranOut();
    if (status != VP8_STATUS_OK)
        throw Failure(reasonFor(status));
    if (flags & ANIMATION_FLAG) {
        decodeFirstFrame(whole, demux.get(), (flags & ALPHA_FLAG) != 0, orientation, decoderBytes(features), target);
        return;
    }
    const int width = features.width, height = features.height;
    // Arithmetic and entropy coding can make a flat picture almost free.
    PictureHeader header;
    header.width = width;
    header.height = height;
    header.orientation = orientation;
    header.workingBytes = decoderBytes(features);
    unsigned char *pixels = target.bufferFor(header);

    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config))
        throw Failure("the decoder library is of another version");
    config.output.colorspace = MODE_RGBA;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = pixels;
    config.output.u.RGBA.stride = width * 4;
    config.output.u.RGBA.size = std::size_t(width) * height * 4;
    const VP8StatusCode decoded = WebPDecode(bitstream.bytes, bitstream.size, &config);
    WebPFreeDecBuffer(&config.output);
    if (decoded != VP8_STATUS_OK)
        throw Failure(reasonFor(decoded));
}
