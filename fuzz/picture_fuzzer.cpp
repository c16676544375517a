// libFuzzer target for one picture decoder, chosen when it is built
// (FUZZED_FORMAT, a PictureFormat): any bytes go to that decoder whatever
// they start with, through the same size limits, allocation and layout (in
// both layouts, with the picture's orientation) as an import. Any read or
// write outside a buffer is a finding under AddressSanitizer; a refusal is a
// Failure and no finding.
#include <cstddef>
#include <cstdio>

#include "picture_decode.h"
#include "tool_failure.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, std::size_t size)
{
    static std::FILE *const sink = std::fopen("/dev/null", "wb");
    for (Layout layout : {Layout::upright, Layout::asIs}) {
        try {
            // Small pictures keep the runs fast; the limits' arithmetic is the same.
            const auto texture = decodePictureAs(FUZZED_FORMAT, data, size, "picture", layout, 1 << 16);
            texture->finish(sink);
        } catch (const Failure &) {
            return 0;
        }
    }
    return 0;
}
