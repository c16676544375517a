// The bounding decoder plugins of the HEIF decoder and the readers of the
// stream parameters they need; see heif_streams.h.
//
// libheif 1.15 has no limit on what its codecs allocate, but lets a context
// have decoder plugins of its own, the one of highest priority winning. Each
// plugin here wraps the one libheif would have taken (found through
// heif_get_decoder_descriptors, whose descriptors are libheif's plugins
// themselves), reads the stream that libheif pushes, and passes it on only
// while the pictures it holds fit what is left of the import's allowance.
// One import decodes at a time in a process, its tiles on libheif's
// threads, so the allowance and the refusal are the process's own.
#include "heif_streams.h"

#include <libheif/heif.h>
#include <libheif/heif_plugin.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "tool_failure.h"

namespace {

// Reads bits from most significant on, as both codecs write them; past the
// end it reads zeros and says so in `overrun`.
struct BitReader {
    const unsigned char *data;
    std::size_t size, bit = 0;
    bool overrun = false;

    std::uint64_t bits(int count)
    {
        std::uint64_t value = 0;
        for (int k = 0; k < count; k++, bit++) {
            if (bit / 8 >= size) {
                overrun = true;
                value <<= 1;
                continue;
            }
            value = value << 1 | (data[bit / 8] >> (7 - bit % 8) & 1);
        }
        return value;
    }
    // An unsigned Exp-Golomb number, ue(v) in HEVC.
    std::uint64_t expGolomb()
    {
        int zeros = 0;
        while (bits(1) == 0 && !overrun)
            if (++zeros > 32) {
                overrun = true;
                return 0;
            }
        return ((std::uint64_t(1) << zeros) - 1) + bits(zeros);
    }
};

// An HEVC NAL unit's payload without its emulation prevention bytes (a 3
// after two zero bytes), up to `wanted` bytes: a sequence parameter set's
// sides come within its first hundred.
std::vector<unsigned char> rbspStart(const unsigned char *nal, std::size_t size, std::size_t wanted)
{
    std::vector<unsigned char> rbsp;
    int zeros = 0;
    for (std::size_t k = 2; k < size && rbsp.size() < wanted; k++) {
        if (zeros >= 2 && nal[k] == 3) {
            zeros = 0;
            continue;
        }
        zeros = nal[k] == 0 ? zeros + 1 : 0;
        rbsp.push_back(nal[k]);
    }
    return rbsp;
}

// The luma sides of an HEVC sequence parameter set (H.265 7.3.2.2), or 0
// where it ends before them.
std::uint64_t spsPixels(const unsigned char *nal, std::size_t size)
{
    const std::vector<unsigned char> rbsp = rbspStart(nal, size, 256);
    BitReader reader{rbsp.data(), rbsp.size()};
    reader.bits(4); // video parameter set
    const int subLayers = int(reader.bits(3));
    reader.bits(1);
    // profile_tier_level: the general profile and level, 96 bits, then
    // which sub-layers carry their own.
    reader.bits(96);
    bool profilePresent[8] = {}, levelPresent[8] = {};
    for (int k = 0; k < subLayers; k++) {
        profilePresent[k] = reader.bits(1) != 0;
        levelPresent[k] = reader.bits(1) != 0;
    }
    if (subLayers > 0)
        for (int k = subLayers; k < 8; k++)
            reader.bits(2);
    for (int k = 0; k < subLayers; k++)
        reader.bits((profilePresent[k] ? 88 : 0) + (levelPresent[k] ? 8 : 0));
    reader.expGolomb(); // its own number
    if (reader.expGolomb() == 3) // chroma format
        reader.bits(1);
    const std::uint64_t width = reader.expGolomb();
    const std::uint64_t height = reader.expGolomb();
    return reader.overrun ? 0 : width * height;
}

// A LEB128 number of an AV1 OBU, or UINT64_MAX where it is cut short.
std::uint64_t leb128(const unsigned char *data, std::size_t size, std::size_t *offset)
{
    std::uint64_t value = 0;
    for (int k = 0; k < 8; k++) {
        if (*offset >= size)
            return UINT64_MAX;
        const unsigned char byte = data[(*offset)++];
        value |= std::uint64_t(byte & 0x7f) << (7 * k);
        if (!(byte & 0x80))
            return value;
    }
    return value;
}

// The largest frame an AV1 sequence header (AV1 5.5) allows, in pixels: its
// largest sides where frames cannot set their own (the reduced header of a
// still picture), else a quarter of the sides its frames may give, which
// are at most twice as long. 0 where the header ends before them.
std::uint64_t sequenceHeaderPixels(const unsigned char *data, std::size_t size)
{
    BitReader reader{data, size};
    reader.bits(3); // profile
    reader.bits(1); // still picture
    const bool reduced = reader.bits(1) != 0;
    if (reduced) {
        reader.bits(5); // level
    } else {
        bool decoderModel = false;
        int delayBits = 0;
        if (reader.bits(1)) { // timing info
            reader.bits(64);
            if (reader.bits(1)) { // equal picture interval: uvlc()
                int zeros = 0;
                while (reader.bits(1) == 0 && !reader.overrun && zeros < 32)
                    zeros++;
                if (zeros < 32)
                    reader.bits(zeros);
            }
            decoderModel = reader.bits(1) != 0;
            if (decoderModel) {
                delayBits = int(reader.bits(5)) + 1;
                reader.bits(32 + 5 + 5);
            }
        }
        const bool initialDelay = reader.bits(1) != 0;
        const int operatingPoints = int(reader.bits(5)) + 1;
        for (int k = 0; k < operatingPoints; k++) {
            reader.bits(12);
            if (reader.bits(5) > 7) // level
                reader.bits(1); // tier
            if (decoderModel && reader.bits(1))
                reader.bits(2 * delayBits + 1);
            if (initialDelay && reader.bits(1))
                reader.bits(4);
        }
    }
    const int widthBits = int(reader.bits(4)) + 1, heightBits = int(reader.bits(4)) + 1;
    const std::uint64_t width = reader.bits(widthBits) + 1, height = reader.bits(heightBits) + 1;
    if (reader.overrun)
        return 0;
    if (reduced)
        return width * height;
    return ((std::uint64_t(1) << widthBits) * (std::uint64_t(1) << heightBits) + 3) / 4;
}

std::string stringOr(const std::string &value, const char *fallback)
{
    return value.empty() ? fallback : value;
}

} // namespace

std::uint64_t hevcStreamPixels(const unsigned char *data, std::size_t size, std::string *damage)
{
    std::uint64_t largestSps = 0, pictures = 0;
    for (std::size_t offset = 0; offset < size;) {
        if (size - offset < 4)
            break; // libheif's own plugin refuses what is cut short
        const std::size_t length = std::size_t(data[offset]) << 24 | std::size_t(data[offset + 1]) << 16 |
                                   std::size_t(data[offset + 2]) << 8 | data[offset + 3];
        offset += 4;
        if (length > size - offset)
            break;
        const unsigned char *nal = data + offset;
        offset += length;
        if (length < 3)
            continue;
        const int type = nal[0] >> 1 & 63;
        if (type == 33) { // a sequence parameter set
            const std::uint64_t pixels = spsPixels(nal, length);
            if (pixels == 0) {
                *damage = "the HEVC stream's sequence parameters are cut short";
                return UINT64_MAX;
            }
            largestSps = std::max(largestSps, pixels);
        } else if (type <= 21 && (nal[2] & 0x80)) { // a slice that starts a picture
            pictures++;
        }
    }
    return pictures * largestSps;
}

std::uint64_t av1StreamPixels(const unsigned char *data, std::size_t size, std::string *damage)
{
    std::uint64_t largestFrame = 0, frames = 0;
    for (std::size_t offset = 0; offset < size;) {
        const unsigned char header = data[offset++];
        const int type = header >> 3 & 15;
        if (header & 4) // the extension byte
            offset++;
        std::uint64_t length = size > offset ? size - offset : 0;
        if (header & 2) { // a size field
            length = leb128(data, size, &offset);
            if (length == UINT64_MAX)
                break; // dav1d refuses what is cut short
        }
        if (offset > size || length > size - offset)
            break;
        if (type == 1) { // a sequence header
            const std::uint64_t pixels = sequenceHeaderPixels(data + offset, std::size_t(length));
            if (pixels == 0) {
                *damage = "the AV1 stream's sequence header is cut short";
                return UINT64_MAX;
            }
            largestFrame = std::max(largestFrame, pixels);
        } else if (type == 3 || type == 6) { // a frame header, alone or with its frame
            frames++;
        }
        offset += std::size_t(length);
    }
    return frames * largestFrame;
}

namespace {

std::atomic<std::uint64_t> pixelsLeft{0};
std::mutex refusalLock;
std::string refusal;

void refuse(const std::string &reason)
{
    const std::lock_guard<std::mutex> lock(refusalLock);
    if (refusal.empty())
        refusal = reason;
}

// Takes `pixels` from the allowance, or refuses them all.
bool take(std::uint64_t pixels)
{
    std::uint64_t left = pixelsLeft.load();
    while (pixels <= left)
        if (pixelsLeft.compare_exchange_weak(left, left - pixels))
            return true;
    return false;
}

struct Wrapped {
    const heif_decoder_plugin *inner;
    void *decoder;
};

template <heif_compression_format format> struct Bound {
    static const heif_decoder_plugin *inner;
    static heif_decoder_plugin plugin;

    static const char *name() { return format == heif_compression_HEVC ? "bounded HEVC" : "bounded AV1"; }
    static int supports(heif_compression_format asked) { return asked == format ? 1000 : 0; }
    static heif_error newDecoder(void **decoder)
    {
        void *innerDecoder = nullptr;
        const heif_error error = inner->new_decoder(&innerDecoder);
        if (error.code != heif_error_Ok)
            return error;
        *decoder = new Wrapped{inner, innerDecoder};
        return error;
    }
    static void freeDecoder(void *decoder)
    {
        auto *wrapped = static_cast<Wrapped *>(decoder);
        wrapped->inner->free_decoder(wrapped->decoder);
        delete wrapped;
    }
    static heif_error push(void *decoder, const void *data, std::size_t size)
    {
        auto *wrapped = static_cast<Wrapped *>(decoder);
        // An AV1 picture of no bytes (no data and no configuration) is not
        // passed on: libheif's dav1d plugin would make room for it with
        // dav1d_data_create, dav1d refuses it, and the plugin frees only
        // data of some bytes, so each such picture lost that room.
        if (format == heif_compression_AV1 && size == 0) {
            refuse("the AV1 stream is empty");
            return {heif_error_Decoder_plugin_error, heif_suberror_Unspecified, "refused"};
        }
        std::string damage;
        const auto *bytes = static_cast<const unsigned char *>(data);
        const std::uint64_t pixels = format == heif_compression_HEVC ? hevcStreamPixels(bytes, size, &damage)
                                                                     : av1StreamPixels(bytes, size, &damage);
        if (!damage.empty() || !take(pixels)) {
            refuse(stringOr(damage, format == heif_compression_HEVC
                                        ? "the HEVC stream's parameters ask for larger pictures than the file "
                                          "announces"
                                        : "the AV1 stream's sequence header asks for larger frames than the file "
                                          "announces"));
            return {heif_error_Decoder_plugin_error, heif_suberror_Unspecified, "refused"};
        }
        return wrapped->inner->push_data(wrapped->decoder, data, size);
    }
    static heif_error decode(void *decoder, heif_image **image)
    {
        auto *wrapped = static_cast<Wrapped *>(decoder);
        return wrapped->inner->decode_image(wrapped->decoder, image);
    }
    static void setStrict(void *decoder, int strict)
    {
        auto *wrapped = static_cast<Wrapped *>(decoder);
        if (wrapped->inner->plugin_api_version >= 2 && wrapped->inner->set_strict_decoding)
            wrapped->inner->set_strict_decoding(wrapped->decoder, strict);
    }
};

template <heif_compression_format format> const heif_decoder_plugin *Bound<format>::inner = nullptr;
template <heif_compression_format format>
heif_decoder_plugin Bound<format>::plugin = {
    2, name, nullptr, nullptr, supports, newDecoder, freeDecoder, push, decode, setStrict, nullptr,
};

template <heif_compression_format format> void putInFront(heif_context *context)
{
    // Without a decoder libheif refuses the format's pictures itself.
    const heif_decoder_descriptor *best = nullptr;
    if (heif_get_decoder_descriptors(format, &best, 1) != 1 || best == nullptr)
        return;
    // In libheif 1.15 a descriptor is its plugin.
    Bound<format>::inner = reinterpret_cast<const heif_decoder_plugin *>(best);
    const heif_error error = heif_register_decoder(context, &Bound<format>::plugin);
    if (error.code != heif_error_Ok)
        throw Failure(std::string("libheif took no decoder plugin: ") + error.message);
}

} // namespace

void boundHeifStreams(heif_context *context, std::uint64_t pixels)
{
    static_assert(LIBHEIF_NUMERIC_VERSION >= 0x010f0000 && LIBHEIF_NUMERIC_VERSION < 0x01120000,
                  "the bounding plugins take libheif's descriptors as its plugins, as libheif 1.15 to 1.17 have "
                  "them");
    {
        const std::lock_guard<std::mutex> lock(refusalLock);
        refusal.clear();
    }
    pixelsLeft = pixels;
    putInFront<heif_compression_HEVC>(context);
    putInFront<heif_compression_AV1>(context);
}

std::string heifStreamRefusal()
{
    const std::lock_guard<std::mutex> lock(refusalLock);
    return refusal;
}
