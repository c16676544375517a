// libFuzzer target for the whole of an import: any bytes are told apart by
// their first bytes, refused or decoded by the decoder of the format they
// name, and written as a texture file in both layouts, the picture's
// orientation applied. Any read or write outside a buffer is a finding under
// AddressSanitizer; a refusal is a Failure and no finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "picture_decode.h"
#include "tool_failure.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, std::size_t size)
{
    static char written[1 << 20];
    for (Layout layout : {Layout::upright, Layout::asIs}) {
        try {
            refuseUnreadPicture(data, size, "picture", "a command");
            // Small pictures keep the runs fast; the limits' arithmetic is the same.
            const auto texture = decodePictureAs(pictureFormatOf(data, size), data, size, "picture", layout, 1 << 16);
            std::FILE *out = fmemopen(written, sizeof written, "wb");
            texture->finish(out);
            std::fclose(out);
        } catch (const Failure &) {
            return 0;
        }
    }
    return 0;
}
