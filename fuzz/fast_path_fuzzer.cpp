// libFuzzer target for the import's fast paths against its plain path: any
// bytes, imported in both layouts with every fast path allowed, on all
// cores and on one, and with none, must give the same verdict (the same
// message, or none) and the same texture file, byte for byte. The fuzzing
// build lowers the fast paths' thresholds, so that small pictures take
// them. The mutator mends the CRCs of a PNG's chunks after each mutation,
// so that mutated pixel data gets past them to the decoder. A difference
// traps.
#include <sched.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <zlib.h>

#include "picture_decode.h"
#include "tool_failure.h"

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t *data, std::size_t size, std::size_t maxSize);

namespace {

struct Outcome {
    std::string refusal; // empty where the picture was imported
    std::vector<unsigned char> file;
};

Outcome importWith(const char *plainPaths, const unsigned char *data, std::size_t size, Layout layout)
{
    setenv("KALVORAN_PLAIN_PATHS", plainPaths, 1);
    Outcome outcome;
    try {
        refuseUnreadPicture(data, size, "picture", "a command");
        const auto texture = decodePictureAs(pictureFormatOf(data, size), data, size, "picture", layout, 1 << 16);
        char *bytes = nullptr;
        std::size_t length = 0;
        std::FILE *out = open_memstream(&bytes, &length);
        texture->finish(out);
        std::fclose(out);
        outcome.file.assign(bytes, bytes + length);
        std::free(bytes);
    } catch (const Failure &failure) {
        outcome.refusal = failure.what();
    }
    return outcome;
}

std::uint32_t bigEndian32(const unsigned char *bytes)
{
    return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 | std::uint32_t(bytes[2]) << 8 | bytes[3];
}

// Gives every whole chunk of a PNG the CRC of its type and data.
void mendPngCrcs(unsigned char *data, std::size_t size)
{
    if (size < 8 || std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) != 0)
        return;
    for (std::size_t at = 8; size >= 12 && at <= size - 12;) {
        const std::uint32_t length = bigEndian32(data + at);
        if (length > size - 12 - at)
            return;
        const std::uint32_t crc = std::uint32_t(crc32(0, data + at + 4, uInt(length + 4)));
        for (int k = 0; k < 4; k++)
            data[at + 8 + length + k] = static_cast<unsigned char>(crc >> (24 - 8 * k));
        at += 12 + std::size_t(length);
    }
}

// The import with every fast path allowed as one core takes them (the PNG
// re-wrap inflating on the import's own thread): this thread held to one
// of the cores it may run on, for the import.
Outcome importOnOneCore(const unsigned char *data, std::size_t size, Layout layout)
{
    cpu_set_t allowed, one;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return importWith("", data, size, layout);
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; cpu++)
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &one);
            break;
        }
    sched_setaffinity(0, sizeof one, &one);
    Outcome outcome = importWith("", data, size, layout);
    sched_setaffinity(0, sizeof allowed, &allowed);
    return outcome;
}

} // namespace

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t *data, std::size_t size, std::size_t maxSize,
                                               unsigned int)
{
    size = LLVMFuzzerMutate(data, size, maxSize);
    mendPngCrcs(data, size);
    return size;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, std::size_t size)
{
    for (Layout layout : {Layout::upright, Layout::asIs}) {
        const Outcome fast = importWith("", data, size, layout);
        const Outcome oneCore = importOnOneCore(data, size, layout);
        const Outcome plain = importWith("all", data, size, layout);
        if (fast.refusal != plain.refusal || fast.file != plain.file || oneCore.refusal != plain.refusal ||
            oneCore.file != plain.file)
            __builtin_trap();
    }
    return 0;
}
