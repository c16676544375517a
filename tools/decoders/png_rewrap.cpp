// The re-wrapped PNG of png_rewrap.h: the original's bytes up to its first
// IDAT chunk, then IDAT chunks that each hold one stored deflate block of
// the inflated data (the first after zlib's header, the last an empty final
// block and a checksum libpng is told to leave alone), then the original's
// bytes from its last IDAT chunk's end to its IEND chunk's.
#include "png_rewrap.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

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

PngRewrap::PngRewrap(const unsigned char *data, std::size_t size)
    : data_(data), rowBytes_(inflatedRowBytes(data, size)),
      // No more than the rows take, nor less than a stored block holds.
      ring_(std::size_t(std::clamp<std::uint64_t>(rowBytes_, mostPayload, ringBytes)))
{
    layoutOf(data, size, &idatStart_, &idatEnd_, &end_);
    inflater_ = std::thread([this] { inflateAll(); });
}

PngRewrap::~PngRewrap()
{
    {
        std::lock_guard<std::mutex> held(lock_);
        stopping_ = true;
        changed_.notify_all();
    }
    inflater_.join();
}

void PngRewrap::inflateAll()
{
    z_stream stream{};
    // The stream is exact if it ends, with its checksum right, at the end of
    // the last IDAT chunk, every IDAT chunk's CRC right, and holds just what
    // the rows take.
    bool ended = false, exact = inflateInit(&stream) == Z_OK, stopped = false;
    for (std::size_t at = idatStart_; exact && at < idatEnd_;) {
        const unsigned char *chunk = data_ + at;
        const std::uint32_t length = pngUint32(chunk);
        at += 12 + std::size_t(length);
        exact = pngChunkCrcHolds(chunk, length) && !(ended && length > 0);
        stream.next_in = const_cast<unsigned char *>(chunk + 8);
        stream.avail_in = exact ? uInt(length) : 0;
        while (stream.avail_in > 0) {
            // Straight into the ring, where it has room.
            std::size_t room;
            {
                std::unique_lock<std::mutex> held(lock_);
                changed_.wait(held, [&] { return stopping_ || filled_ - emptied_ < ring_.size(); });
                if (stopping_) {
                    stopped = true;
                    break;
                }
                room = std::min(ring_.size() - (filled_ - emptied_), ring_.size() - filled_ % ring_.size());
            }
            stream.next_out = &ring_[filled_ % ring_.size()];
            stream.avail_out = uInt(room);
            const int result = inflate(&stream, Z_NO_FLUSH);
            const std::size_t produced = room - stream.avail_out;
            {
                std::lock_guard<std::mutex> held(lock_);
                filled_ += produced;
                changed_.notify_all();
            }
            // More than the rows take is no exact stream: what follows is
            // left to the plain path, which bounds it.
            if (filled_ > rowBytes_) {
                exact = false;
                break;
            }
            if (result == Z_STREAM_END) {
                ended = true;
                exact = stream.avail_in == 0;
                break;
            }
            if ((result != Z_OK && result != Z_BUF_ERROR) || (result == Z_BUF_ERROR && produced == 0)) {
                exact = false;
                break;
            }
        }
        if (stopped)
            break;
    }
    inflateEnd(&stream);
    std::lock_guard<std::mutex> held(lock_);
    exact_ = exact && ended && filled_ == rowBytes_;
    inflated_ = true;
    changed_.notify_all();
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
                // is inflated and given, the final empty block.
                std::unique_lock<std::mutex> held(lock_);
                changed_.wait(held, [&] { return inflated_ || filled_ - emptied_ >= mostPayload; });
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
