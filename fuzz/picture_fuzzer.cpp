// libFuzzer target for one picture decoder, chosen when it is built
// (FUZZED_FORMAT, a PictureFormat): any bytes go to that decoder whatever
// they start with, through the same size limits, allocation and layout (in
// both layouts, with the picture's orientation) as an import. Any read or
// write outside a buffer is a finding under AddressSanitizer; a refusal is a
// Failure and no finding.
#include <cstddef>

#include "picture_decode.h"
#include "tool_failure.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, std::size_t size)
{
    for (Layout layout : {Layout::upright, Layout::asIs}) {
        try {
            // Small pictures keep the runs fast; the limits' arithmetic is the same.
            const auto texture = decodePictureAs(FUZZED_FORMAT, data, size, "picture", "", layout, 1 << 16);
            // Every byte of the file must be readable.
            unsigned sum = 0;
            for (std::size_t k = 0; k < texture->fileSize(); k += 61)
                sum += texture->fileBytes()[k];
            sum += texture->fileBytes()[texture->fileSize() - 1];
            __asm__ volatile("" : : "r"(sum));
        } catch (const Failure &) {
            return 0;
        }
    }
    return 0;
}
