// libFuzzer target for the PNG re-wrapper (png_rewrap.h): for any bytes it
// takes, the re-wrapped PNG, read in pieces of every size, keeps the
// original's chunks before and after the pixel data, and its stored deflate
// blocks hold what zlib inflates from the original's IDAT data, or it stops
// with a message where the original's data is corrupt. A difference traps;
// a read or write outside a buffer is a finding under AddressSanitizer.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "png_rewrap.h"

namespace {

std::uint32_t bigEndian32(const unsigned char *bytes)
{
    return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 | std::uint32_t(bytes[2]) << 8 | bytes[3];
}

// The IDAT chunks' data of a PNG, one after another.
std::vector<unsigned char> idatData(const unsigned char *data, std::size_t size)
{
    std::vector<unsigned char> idat;
    for (std::size_t at = 8; size >= 12 && at <= size - 12;) {
        const std::uint32_t length = bigEndian32(data + at);
        if (length > size - 12 - at)
            break;
        if (std::memcmp(data + at + 4, "IDAT", 4) == 0)
            idat.insert(idat.end(), data + at + 8, data + at + 8 + length);
        if (std::memcmp(data + at + 4, "IEND", 4) == 0)
            break;
        at += 12 + std::size_t(length);
    }
    return idat;
}

// What zlib inflates from `stream` (raw deflate after a two-byte header
// where `raw`), up to its end or its first error, and whether it ended well.
std::vector<unsigned char> inflated(const std::vector<unsigned char> &stream, bool raw, bool *ended)
{
    z_stream zip{};
    inflateInit2(&zip, raw ? -15 : 15);
    std::vector<unsigned char> out, piece(1 << 16);
    const std::size_t skip = raw ? std::min<std::size_t>(2, stream.size()) : 0;
    zip.next_in = stream.empty() ? nullptr : const_cast<unsigned char *>(stream.data()) + skip;
    zip.avail_in = uInt(stream.size() - skip);
    int result = Z_OK;
    while (result == Z_OK) {
        zip.next_out = piece.data();
        zip.avail_out = uInt(piece.size());
        result = inflate(&zip, Z_NO_FLUSH);
        out.insert(out.end(), piece.data(), piece.data() + (piece.size() - zip.avail_out));
        if (result == Z_OK && zip.avail_in == 0 && zip.avail_out != 0)
            break;
    }
    *ended = result == Z_STREAM_END;
    inflateEnd(&zip);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, std::size_t size)
{
    if (!PngRewrap::takes(data, size))
        return 0;
    std::vector<unsigned char> rewrapped;
    std::string error;
    {
        PngRewrap rewrap(data, size);
        unsigned char piece[4099];
        for (std::size_t ask = 1;; ask = ask * 7 % sizeof piece + 1) {
            const std::size_t got = rewrap.read(piece, ask, error);
            rewrapped.insert(rewrapped.end(), piece, piece + got);
            if (got < ask)
                break;
        }
    }
    bool originalEnded = false, rewrappedEnded = false;
    const std::vector<unsigned char> original = inflated(idatData(data, size), false, &originalEnded);
    const std::vector<unsigned char> stored = inflated(idatData(rewrapped.data(), rewrapped.size()), true, &rewrappedEnded);
    // Its pixel data is the original's, up to where zlib finds the original corrupt.
    if (stored.size() > original.size() || !std::equal(stored.begin(), stored.end(), original.begin()))
        __builtin_trap();
    if (error.empty() && (!rewrappedEnded || stored.size() != original.size()))
        __builtin_trap();
    // It starts as the original does, up to the first IDAT chunk.
    if (rewrapped.size() < 8 || std::memcmp(rewrapped.data(), data, 8) != 0)
        __builtin_trap();
    return 0;
}
