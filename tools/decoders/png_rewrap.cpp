// The re-wrapped PNG of png_rewrap.h: the original's bytes up to its first
// IDAT chunk, then IDAT chunks that each hold one stored deflate block of
// the inflated data (the first after zlib's header, the last an empty final
// block and a checksum libpng is told to leave alone), then the original's
// bytes from its last IDAT chunk's end to its IEND chunk's.
#include "png_rewrap.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

constexpr std::size_t ringBytes = std::size_t(4) << 20;
// The most a stored deflate block holds.
constexpr std::size_t mostPayload = 65535;

void putBigEndian32(std::vector<unsigned char> &out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>(value >> shift));
}

bool isIdat(const unsigned char *chunk)
{
    return std::memcmp(chunk + 4, "IDAT", 4) == 0;
}

// What the rows of a PNG that is not interlaced take inflated, a filter
// byte a row, from its header chunk; 0 where the header is not one libpng
// reads.
std::uint64_t inflatedRowBytes(const unsigned char *data, std::size_t size)
{
    if (size < 33 || pngUint32(data + 8) != 13 || std::memcmp(data + 12, "IHDR", 4) != 0 || data[28] != 0)
        return 0;
    const std::uint64_t width = pngUint32(data + 16), height = pngUint32(data + 20);
    const int depth = data[24], colourType = data[25];
    int channels = 0;
    switch (colourType) {
    case 0: channels = 1; break; // grey
    case 2: channels = 3; break; // RGB
    case 3: channels = 1; break; // palette
    case 4: channels = 2; break; // grey and alpha
    case 6: channels = 4; break; // RGBA
    default: return 0;
    }
    if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16)
        return 0;
    return height * ((width * std::uint64_t(channels) * std::uint64_t(depth) + 7) / 8 + 1);
}

// Walks the chunks: the offsets of the first IDAT chunk, of the end of the
// last, and of the end of IEND, where the file is one that is taken.
bool layoutOf(const unsigned char *data, std::size_t size, std::size_t *idatStart, std::size_t *idatEnd,
              std::size_t *end)
{
    if (size < 8 || std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) != 0)
        return false;
    bool inIdat = false, pastIdat = false;
    for (std::size_t at = 8; size >= 12 && at <= size - 12;) {
        const std::uint32_t length = pngUint32(data + at);
        if (length > 0x7FFFFFFFu || length > size - 12 - at)
            return false;
        const unsigned char *chunk = data + at;
        if (isIdat(chunk)) {
            if (pastIdat)
                return false; // IDAT chunks apart
            if (!inIdat) {
                // zlib's header: deflate with the 32 KiB window (0x78), no
                // preset dictionary, its check bits right.
                if (length < 2 || chunk[8] != 0x78 || (chunk[9] & 0x20) != 0 || (chunk[8] * 256 + chunk[9]) % 31 != 0)
                    return false;
                *idatStart = at;
            }
            inIdat = true;
        } else {
            if (inIdat) {
                *idatEnd = at;
                inIdat = false;
                pastIdat = true;
            }
            if (!pngChunkCrcHolds(chunk, length))
                return false;
        }
        at += 12 + std::size_t(length);
        if (std::memcmp(chunk + 4, "IEND", 4) == 0) {
            *end = at;
            return pastIdat;
        }
    }
    return false;
}

// zlib's Adler-32 of `count` more bytes at `bytes`, after `adler`: where the
// processor has SSE2, 16 bytes at a time, their sums and their sums
// weighted by place taken side by side, several times as fast as zlib's.
std::uint32_t adler32Over(std::uint32_t adler, const unsigned char *bytes, std::size_t count)
{
#ifdef __SSE2__
    constexpr std::uint32_t base = 65521;
    // The most 16-byte pieces whose sums stay within 32 bits, as zlib's NMAX.
    constexpr std::size_t mostAtOnce = 5552 / 16 * 16;
    std::uint64_t sum = adler & 0xFFFF, weighted = adler >> 16;
    const __m128i zero = _mm_setzero_si128();
    const __m128i firstWeights = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
    const __m128i lastWeights = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
    auto total = [](__m128i lanes) {
        std::uint32_t four[4];
        _mm_storeu_si128(reinterpret_cast<__m128i *>(four), lanes);
        return std::uint64_t(four[0]) + four[1] + four[2] + four[3];
    };
    while (count >= 16) {
        const std::size_t run = std::min(count, mostAtOnce) / 16 * 16;
        // Per lane: the bytes' sum, the sums before each piece, and the
        // bytes weighted by their distance from the piece's end.
        __m128i sums = zero, sumsBefore = zero, weightedSums = zero;
        for (std::size_t at = 0; at < run; at += 16) {
            const __m128i piece = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + at));
            sumsBefore = _mm_add_epi32(sumsBefore, sums);
            sums = _mm_add_epi32(sums, _mm_sad_epu8(piece, zero));
            weightedSums = _mm_add_epi32(weightedSums,
                                         _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(piece, zero), firstWeights),
                                                       _mm_madd_epi16(_mm_unpackhi_epi8(piece, zero), lastWeights)));
        }
        weighted = (weighted + sum * run + 16 * total(sumsBefore) + total(weightedSums)) % base;
        sum = (sum + total(sums)) % base;
        bytes += run;
        count -= run;
    }
    for (; count > 0; count--) {
        sum += *bytes++;
        weighted += sum;
    }
    return std::uint32_t((weighted % base) << 16 | (sum % base));
#else
    return std::uint32_t(adler32_z(adler, bytes, count));
#endif
}

// Keeps in `last` the last 4 bytes of a stream of which `count` more, at
// `taken`, have been taken.
void keepLastTaken(unsigned char (&last)[4], const unsigned char *taken, std::size_t count)
{
    const std::size_t kept = count < 4 ? 4 - count : 0;
    std::memmove(last, last + 4 - kept, kept);
    std::memcpy(last + kept, taken + count - (4 - kept), 4 - kept);
}

} // namespace

std::uint32_t pngUint32(const unsigned char *bytes)
{
    return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 | std::uint32_t(bytes[2]) << 8 | bytes[3];
}

bool pngChunkCrcHolds(const unsigned char *chunk, std::uint32_t length)
{
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), chunk + 4, uInt(length + 4));
    return crc == pngUint32(chunk + 8 + length);
}

bool PngRewrap::takes(const unsigned char *data, std::size_t size)
{
    std::size_t idatStart = 0, idatEnd = 0, end = 0;
    return inflatedRowBytes(data, size) > 0 && layoutOf(data, size, &idatStart, &idatEnd, &end);
}

PngRewrap::PngRewrap(const unsigned char *data, std::size_t size, bool onThreadOfItsOwn)
    : data_(data), rowBytes_(inflatedRowBytes(data, size)),
      // No more than the rows take, nor less than a stored block holds; on
      // one core little more than libpng takes at a time, so that the data
      // is still in the cache when libpng reads it.
      ring_(std::size_t(std::clamp<std::uint64_t>(rowBytes_, mostPayload,
                                                  onThreadOfItsOwn ? ringBytes : 4 * mostPayload)))
{
    layoutOf(data, size, &idatStart_, &idatEnd_, &end_);
    nextChunk_ = idatStart_;
    exactSoFar_ = inflateInit(&stream_) == Z_OK;
#if ZLIB_VERNUM >= 0x1290
    // The checksum is taken here, faster than zlib takes it.
    if (exactSoFar_)
        inflateValidate(&stream_, 0);
#endif
    if (onThreadOfItsOwn) {
        try {
            inflater_ = std::thread([this] { inflateAll(); });
        } catch (...) {
            inflateEnd(&stream_);
            throw;
        }
    }
}

PngRewrap::~PngRewrap()
{
    if (inflater_.joinable()) {
        {
            std::lock_guard<std::mutex> held(lock_);
            stopping_ = true;
            changed_.notify_all();
        }
        inflater_.join();
    }
    inflateEnd(&stream_);
}

std::size_t PngRewrap::roomInRing() const
{
    return std::min(ring_.size() - (filled_ - emptied_), ring_.size() - filled_ % ring_.size());
}

void PngRewrap::inflateAll()
{
    for (;;) {
        std::size_t room;
        {
            std::unique_lock<std::mutex> held(lock_);
            changed_.wait(held, [&] { return stopping_ || filled_ - emptied_ < ring_.size(); });
            if (stopping_ || inflated_)
                return;
            room = roomInRing();
        }
        inflateSome(room);
    }
}

void PngRewrap::inflateSome(std::size_t room)
{
    // The stream is exact if it ends, with its checksum right, at the end of
    // the last IDAT chunk, every IDAT chunk's CRC right, and holds just what
    // the rows take.
    if (stream_.avail_in == 0) {
        if (!exactSoFar_ || nextChunk_ >= idatEnd_) {
            std::lock_guard<std::mutex> held(lock_);
            exact_ = exactSoFar_ && ended_ && filled_ == rowBytes_;
            inflated_ = true;
            changed_.notify_all();
            return;
        }
        const unsigned char *chunk = data_ + nextChunk_;
        const std::uint32_t length = pngUint32(chunk);
        nextChunk_ += 12 + std::size_t(length);
        exactSoFar_ = pngChunkCrcHolds(chunk, length) && !(ended_ && length > 0);
        stream_.next_in = const_cast<unsigned char *>(chunk + 8);
        stream_.avail_in = exactSoFar_ ? uInt(length) : 0;
        return;
    }
    // Straight into the ring.
    unsigned char *const out = &ring_[filled_ % ring_.size()];
    const unsigned char *const taken = stream_.next_in;
    stream_.next_out = out;
    stream_.avail_out = uInt(room);
    const int result = inflate(&stream_, Z_NO_FLUSH);
    const std::size_t produced = room - stream_.avail_out;
    checksum_ = adler32Over(checksum_, out, produced);
    keepLastTaken(lastTaken_, taken, std::size_t(stream_.next_in - taken));
    {
        std::lock_guard<std::mutex> held(lock_);
        filled_ += produced;
        changed_.notify_all();
    }
    // More than the rows take is no exact stream: what follows is left to
    // the plain path, which bounds it.
    bool stop = filled_ > rowBytes_;
    if (result == Z_STREAM_END) {
        ended_ = true;
        stop = stop || stream_.avail_in != 0;
#if ZLIB_VERNUM >= 0x1290
        stop = stop || checksum_ != pngUint32(lastTaken_);
#endif
    } else if ((result != Z_OK && result != Z_BUF_ERROR) || (result == Z_BUF_ERROR && produced == 0)) {
        stop = true;
    }
    if (stop) {
        exactSoFar_ = false;
        stream_.avail_in = 0;
    }
}

std::size_t PngRewrap::read(unsigned char *out, std::size_t count)
{
    std::size_t given = 0;
    while (given < count) {
        switch (part_) {
        case Part::prefix:
        case Part::suffix: {
            const std::size_t start = part_ == Part::prefix ? 0 : idatEnd_;
            const std::size_t length = (part_ == Part::prefix ? idatStart_ : end_) - start;
            const std::size_t take = std::min(count - given, length - at_);
            std::memcpy(out + given, data_ + start + at_, take);
            given += take;
            at_ += take;
            if (at_ == length) {
                at_ = 0;
                if (part_ == Part::suffix)
                    part_ = Part::done;
                else
                    part_ = Part::chunkStart;
            }
            break;
        }
        case Part::chunkStart: {
            if (piece_.empty()) {
                // A full block where one waits; else what there is; once all
                // is inflated and given, the final empty block. On one core
                // it is inflated here, as it is wanted.
                std::unique_lock<std::mutex> held(lock_);
                auto enough = [&] { return inflated_ || filled_ - emptied_ >= mostPayload; };
                if (inflater_.joinable()) {
                    changed_.wait(held, enough);
                } else {
                    while (!enough()) {
                        const std::size_t room = roomInRing();
                        held.unlock();
                        inflateSome(room);
                        held.lock();
                    }
                }
                const std::size_t waiting = filled_ - emptied_;
                if (inflated_ && waiting == 0 && !exact_)
                    return given;
                payload_ = std::min(waiting, mostPayload);
                finalChunk_ = inflated_ && waiting == 0;
                held.unlock();
                const std::size_t dataLength = (firstChunk_ ? 2 : 0) + 5 + payload_ + (finalChunk_ ? 4 : 0);
                putBigEndian32(piece_, std::uint32_t(dataLength));
                piece_.insert(piece_.end(), {'I', 'D', 'A', 'T'});
                if (firstChunk_)
                    piece_.insert(piece_.end(), {0x78, 0x01}); // zlib's header: deflate, no dictionary
                const std::uint16_t length = std::uint16_t(payload_);
                piece_.insert(piece_.end(), {static_cast<unsigned char>(finalChunk_ ? 1 : 0),
                                             static_cast<unsigned char>(length), static_cast<unsigned char>(length >> 8),
                                             static_cast<unsigned char>(~length & 0xFF),
                                             static_cast<unsigned char>((~length >> 8) & 0xFF)});
                if (finalChunk_)
                    piece_.insert(piece_.end(), {0, 0, 0, 0}); // a checksum libpng leaves alone
                firstChunk_ = false;
            }
            const std::size_t take = std::min(count - given, piece_.size() - at_);
            std::memcpy(out + given, piece_.data() + at_, take);
            given += take;
            at_ += take;
            if (at_ == piece_.size()) {
                piece_.clear();
                at_ = 0;
                part_ = payload_ > 0 ? Part::payload : Part::chunkEnd;
            }
            break;
        }
        case Part::payload: {
            const std::size_t offset = emptied_ % ring_.size();
            const std::size_t take = std::min({count - given, payload_ - at_, ring_.size() - offset});
            std::memcpy(out + given, &ring_[offset], take);
            given += take;
            at_ += take;
            {
                std::lock_guard<std::mutex> held(lock_);
                emptied_ += take;
                changed_.notify_all();
            }
            if (at_ == payload_) {
                at_ = 0;
                part_ = Part::chunkEnd;
            }
            break;
        }
        case Part::chunkEnd: {
            // A CRC that libpng is told to leave alone.
            const std::size_t take = std::min(count - given, std::size_t(4) - at_);
            std::memset(out + given, 0, take);
            given += take;
            at_ += take;
            if (at_ == 4) {
                at_ = 0;
                part_ = finalChunk_ ? Part::suffix : Part::chunkStart;
            }
            break;
        }
        case Part::done: return given;
        }
    }
    return given;
}
