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
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#if !defined(_WIN32) && !defined(KALVORAN_FUZZING)
#include <dav1d/dav1d.h>
#include <dlfcn.h>
#endif

#include "decoder_support.h"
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

std::size_t hevcFirstPictureBytes(const unsigned char *data, std::size_t size)
{
    bool started = false;
    for (std::size_t offset = 0; size - offset >= 4;) {
        const std::size_t length = std::size_t(data[offset]) << 24 | std::size_t(data[offset + 1]) << 16 |
                                   std::size_t(data[offset + 2]) << 8 | data[offset + 3];
        if (length > size - offset - 4)
            break;
        const unsigned char *nal = data + offset + 4;
        if (length >= 3 && (nal[0] >> 1 & 63) <= 21 && (nal[2] & 0x80)) {
            if (started)
                return offset;
            started = true;
        }
        offset += 4 + length;
    }
    return size;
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
std::atomic<int> dav1dThreads{0};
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

// The file's coded pictures, told apart by their data, which ends each
// stream that libheif pushes: each distinct content once, with the sides
// its items announce (`ambiguous` where items of the same data announce
// different sides), found by a hash of its bytes taken from the last one
// back, so that one pass over a stream from its end finds every item whose
// data ends it.
struct KnownData {
    std::vector<HeifBytes> data;
    std::size_t length;
    std::uint64_t hash;
    HeifSides sides;
    bool ambiguous;
};
std::vector<KnownData> knownData;
std::unordered_multimap<std::uint64_t, std::size_t> knownByHash; // into knownData
std::vector<std::size_t> knownLengths; // distinct, ascending
constexpr std::uint64_t hashFactor = 0x100000001b3;

std::uint64_t hashFromEnd(const std::vector<HeifBytes> &data)
{
    std::uint64_t hash = 0, power = 1;
    for (auto extent = data.rbegin(); extent != data.rend(); ++extent)
        for (std::size_t k = extent->size; k-- > 0; power *= hashFactor)
            hash += (std::uint64_t(extent->data[k]) + 1) * power;
    return hash;
}

bool endsWith(const unsigned char *stream, std::size_t size, const KnownData &known)
{
    if (known.length > size)
        return false;
    const unsigned char *at = stream + size - known.length;
    for (const HeifBytes &extent : known.data) {
        if (std::memcmp(at, extent.data, extent.size) != 0)
            return false;
        at += extent.size;
    }
    return true;
}

void learnCodedItems(const std::vector<HeifCodedItem> &items)
{
    knownData.clear();
    knownByHash.clear();
    knownLengths.clear();
    for (const HeifCodedItem &item : items) {
        std::size_t length = 0;
        for (const HeifBytes &extent : item.data)
            length += extent.size;
        if (length == 0)
            continue;
        KnownData known{item.data, length, hashFromEnd(item.data), item.sides, false};
        bool seen = false;
        const auto [first, last] = knownByHash.equal_range(known.hash);
        for (auto other = first; other != last && !seen; ++other) {
            KnownData &same = knownData[other->second];
            if (same.length != length)
                continue;
            std::vector<unsigned char> bytes;
            for (const HeifBytes &extent : item.data)
                bytes.insert(bytes.end(), extent.data, extent.data + extent.size);
            if (endsWith(bytes.data(), bytes.size(), same)) {
                seen = true;
                same.ambiguous |= same.sides.width != item.sides.width || same.sides.height != item.sides.height;
            }
        }
        if (!seen) {
            knownByHash.insert({known.hash, knownData.size()});
            knownData.push_back(known);
        }
        knownLengths.push_back(length);
    }
    std::sort(knownLengths.begin(), knownLengths.end());
    knownLengths.erase(std::unique(knownLengths.begin(), knownLengths.end()), knownLengths.end());
}

// The sides announced for the picture whose stream libheif pushes, or why
// there are none: no item's data ends it, or items that announce different
// sides do.
bool announcedSidesOf(const unsigned char *stream, std::size_t size, HeifSides *sides, std::string *why)
{
    std::uint64_t hash = 0, power = 1;
    std::size_t next = 0;
    bool found = false;
    for (std::size_t k = 1; k <= size && next < knownLengths.size(); k++, power *= hashFactor) {
        hash += (std::uint64_t(stream[size - k]) + 1) * power;
        if (k != knownLengths[next])
            continue;
        next++;
        const auto [first, last] = knownByHash.equal_range(hash);
        for (auto candidate = first; candidate != last; ++candidate) {
            const KnownData &known = knownData[candidate->second];
            if (known.length != k || !endsWith(stream, size, known))
                continue;
            if (known.ambiguous || (found && (known.sides.width != sides->width || known.sides.height != sides->height))) {
                *why = "the file's pictures of the same coded data announce different sides";
                return false;
            }
            *sides = known.sides;
            found = true;
        }
    }
    if (!found)
        *why = "libheif reads a coded picture that is none of the file's items";
    return found;
}

struct Wrapped {
    const heif_decoder_plugin *inner;
    void *decoder;
    HeifSides sides; // what its item announces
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
        *decoder = new Wrapped{inner, innerDecoder, {}};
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
        // An item is one picture: libheif shows the first that its codec
        // gives, so what follows it is not decoded only to be dropped (a
        // file's two extents may hold the same stream twice).
        const std::size_t passed = format == heif_compression_HEVC ? hevcFirstPictureBytes(bytes, size) : size;
        const std::uint64_t pixels = format == heif_compression_HEVC ? hevcStreamPixels(bytes, passed, &damage)
                                                                     : av1StreamPixels(bytes, passed, &damage);
        if (damage.empty() && pixels == 0)
            damage = format == heif_compression_HEVC ? "the HEVC stream holds no picture" : "the AV1 stream holds no frame";
        if (damage.empty())
            announcedSidesOf(bytes, size, &wrapped->sides, &damage);
        if (!damage.empty() || !take(pixels)) {
            refuse(stringOr(damage, format == heif_compression_HEVC
                                        ? "the HEVC stream's parameters ask for larger pictures than the file "
                                          "announces"
                                        : "the AV1 stream's sequence header asks for larger frames than the file "
                                          "announces"));
            return {heif_error_Decoder_plugin_error, heif_suberror_Unspecified, "refused"};
        }
        return wrapped->inner->push_data(wrapped->decoder, data, passed);
    }
    // The picture cropped to the sides its item announces (a tile coded
    // larger would overlap its neighbours in a grid, pasted in the order
    // libheif's threads finish), or refused where it is smaller (a grid
    // would show what its canvas held before).
    static heif_error decode(void *decoder, heif_image **image)
    {
        auto *wrapped = static_cast<Wrapped *>(decoder);
        *image = nullptr;
        heif_image *decoded = nullptr;
        heif_error error = wrapped->inner->decode_image(wrapped->decoder, &decoded);
        if (error.code != heif_error_Ok || decoded == nullptr)
            return error;
        const int width = heif.image_get_primary_width(decoded), height = heif.image_get_primary_height(decoded);
        const HeifSides &sides = wrapped->sides;
        if (width < 0 || height < 0 || std::uint32_t(width) < sides.width || std::uint32_t(height) < sides.height) {
            heif.image_release(decoded);
            refuse(std::string(format == heif_compression_HEVC ? "the HEVC" : "the AV1") + " picture decodes to " +
                   std::to_string(width) + " x " + std::to_string(height) + ", smaller than the " +
                   std::to_string(sides.width) + " x " + std::to_string(sides.height) + " its item announces");
            return {heif_error_Decoder_plugin_error, heif_suberror_Unspecified, "refused"};
        }
        if (std::uint32_t(width) > sides.width || std::uint32_t(height) > sides.height) {
            error = heif.image_crop(decoded, 0, width - int(sides.width), 0, height - int(sides.height));
            if (error.code != heif_error_Ok) {
                heif.image_release(decoded);
                return error;
            }
        }
        *image = decoded;
        return error;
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
    if (heif.get_decoder_descriptors(format, &best, 1) != 1 || best == nullptr)
        return;
    // In libheif 1.15 a descriptor is its plugin.
    Bound<format>::inner = reinterpret_cast<const heif_decoder_plugin *>(best);
    const heif_error error = heif.register_decoder(context, &Bound<format>::plugin);
    if (error.code != heif_error_Ok)
        throw Failure(std::string("libheif took no decoder plugin: ") + error.message);
}

} // namespace

#if !defined(_WIN32) && !defined(KALVORAN_FUZZING)
// libheif opens a dav1d decoder for each AV1 picture with dav1d's default
// settings, which start a thread for each core: a grid of 256 tiles, each
// decoded on a core of its own, started 256 times as many threads as
// cores, and took fifteen times as long on fifteen cores as on one. This
// dav1d_open comes before libdav1d's in libheif's lookup (the program's
// own symbols come first) and opens each picture's decoder with the
// threads the import gives a picture, and no frames in flight but the one
// a still picture has. The fuzzers have one of their own.
extern "C" int dav1d_open(Dav1dContext **context, const Dav1dSettings *settings)
{
    using Open = int (*)(Dav1dContext **, const Dav1dSettings *);
    static const Open dav1dOwn = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "dav1d_open"));
    if (dav1dOwn == nullptr)
        return -1;
    Dav1dSettings bounded = *settings;
    if (dav1dThreads > 0)
        bounded.n_threads = dav1dThreads;
    bounded.max_frame_delay = 1;
    return dav1dOwn(context, &bounded);
}
#endif

void boundHeifStreams(heif_context *context, std::uint64_t pixels, const std::vector<HeifCodedItem> &items,
                      unsigned threadsPerPicture)
{
    static_assert(LIBHEIF_NUMERIC_VERSION >= 0x010f0000 && LIBHEIF_NUMERIC_VERSION < 0x01120000,
                  "the bounding plugins take libheif's descriptors as its plugins, as libheif 1.15 to 1.17 have "
                  "them");
    {
        const std::lock_guard<std::mutex> lock(refusalLock);
        refusal.clear();
    }
    pixelsLeft = pixels;
    learnCodedItems(items);
    dav1dThreads = int(std::max(1u, threadsPerPicture));
    putInFront<heif_compression_HEVC>(context);
    putInFront<heif_compression_AV1>(context);
}

std::string heifStreamRefusal()
{
    const std::lock_guard<std::mutex> lock(refusalLock);
    return refusal;
}
