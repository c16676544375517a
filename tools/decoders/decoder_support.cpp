// What several decoders share; see decoder_support.h.
#include "decoder_support.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#ifndef KALVORAN_FUZZING
QuietStandardError::QuietStandardError()
{
    std::fflush(stderr);
#ifdef _WIN32
    const int null = _open("NUL", _O_WRONLY);
    saved = null >= 0 ? _dup(2) : -1;
#else
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    saved = null >= 0 ? fcntl(2, F_DUPFD_CLOEXEC, 3) : -1;
#endif
    if (null >= 0) {
        dup2(null, 2);
        close(null);
    }
}

QuietStandardError::~QuietStandardError()
{
    std::fflush(stderr);
    if (saved >= 0) {
        dup2(saved, 2);
        close(saved);
    }
}
#endif

void undoPremultipliedAlpha(unsigned char *rgba, std::size_t pixelCount)
{
    for (std::size_t k = 0; k < pixelCount * 4; k += 4) {
        const unsigned alpha = rgba[k + 3];
        for (int c = 0; c < 3 && alpha > 0 && alpha < 255; c++)
            rgba[k + c] = std::uint8_t(std::min(255u, (rgba[k + c] * 255u + alpha / 2) / alpha));
    }
}
