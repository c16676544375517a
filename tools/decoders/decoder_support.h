// What several decoders need beside their libraries: standard error kept
// from a library that prints on it, and premultiplied alpha undone.
#ifndef KALVORAN_DECODER_SUPPORT_H
#define KALVORAN_DECODER_SUPPORT_H

#include <cstddef>

// Standard error sent to the null device while it lives, for a library's
// own messages (libde265's, dav1d's, libjxl's). The fuzzers keep it, for
// the sanitizers' reports.
struct QuietStandardError {
#ifndef KALVORAN_FUZZING
    int saved = -1;
    QuietStandardError();
    ~QuietStandardError();
    QuietStandardError(const QuietStandardError &) = delete;
    QuietStandardError &operator=(const QuietStandardError &) = delete;
#endif
};

// Undoes premultiplied alpha in `pixelCount` 8-bit RGBA pixels, rounding
// to the nearest: each colour is divided by its pixel's alpha. Opaque
// pixels, and transparent ones, which have no colour left to find, stay
// as they are.
void undoPremultipliedAlpha(unsigned char *rgba, std::size_t pixelCount);

#endif
