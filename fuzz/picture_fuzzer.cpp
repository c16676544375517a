// libFuzzer target for one picture decoder, chosen when it is built
// (FUZZED_FORMAT, a PictureFormat): any bytes go to that decoder whatever
// they start with, through the same size limits and allocation as an
// import, and every picture it accepts is then laid out in both layouts with
// its orientation, as import writes it. Any read or write outside a buffer
// is a finding under AddressSanitizer; a refusal is a Failure and no finding.
#include <cstdio>
#include <vector>

#include "picture_decode.h"
#include "texture_layout.h"
#include "tool_failure.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, std::size_t size)
{
    static std::FILE *const sink = std::fopen("/dev/null", "wb");
    const std::vector<unsigned char> bytes(data, data + size);
    try {
        // Small pictures keep the runs fast; the limits' arithmetic is the same.
        const Picture picture = decodePictureAs(FUZZED_FORMAT, bytes, "picture", "", 1 << 16);
        for (Layout layout : {Layout::upright, Layout::asIs})
            writeTextureFile(sink, picture.rgba.get(), picture.width, picture.height, picture.orientation, layout);
    } catch (const Failure &) {
    }
    return 0;
}
