// libFuzzer target for the texture file: any bytes go through the editor's
// check, and every file it accepts is then addressed the way the texture
// build reads it (pixel block from byte 12 on, width x height x 4 bytes) and
// the way kalvoran-texture lays it out as a picture. Any read outside the
// bytes given is a finding under AddressSanitizer.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "texture_file.h"
#include "texture_layout.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    int width = 0, height = 0, internalFormat = 0;
    if (!checkTextureFile("texture.dat", data, size, &width, &height, &internalFormat).empty())
        return 0;

    const unsigned char *pixels = data + textureHeaderSize;
    unsigned alphaSum = 0;
    for (int row = 0; row < height; row++)
        for (int column = 0; column < width; column++)
            alphaSum += pixels[(std::size_t(row) * width + column) * 4 + 3];
    // Hands the sum to an empty asm statement so that the reads are not
    // optimised away.
    __asm__ volatile("" : : "r"(alphaSum));

    for (Layout layout : {Layout::upright, Layout::asIs}) {
        TexturePicture picture(pixels, width, height, layout);
        if (std::size_t(picture.width()) * picture.height() != std::size_t(width) * height)
            __builtin_trap();
        const int band = picture.bandRows();
        for (int first = 0; first < picture.height(); first += band) {
            const int count = std::min(band, picture.height() - first);
            const unsigned char *rows = picture.rows(first, count);
            for (std::size_t k = 0; k < std::size_t(count) * picture.width() * 4; k += 4)
                alphaSum += rows[k + 3];
        }
    }
    __asm__ volatile("" : : "r"(alphaSum));
    return 0;
}
