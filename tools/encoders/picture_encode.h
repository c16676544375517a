// Writing a picture as PNG (libpng), JPEG (TurboJPEG) or WebP (libwebp).
#ifndef KALVORAN_PICTURE_ENCODE_H
#define KALVORAN_PICTURE_ENCODE_H

#include <cstdio>
#include <string>

enum class OutputFormat { png, jpeg, webp };

// The format an output name asks for by its ending: .png, .jpg, .jpeg or
// .webp in any case; a name without an ending, or "-", is PNG. Throws
// Failure for an ending of another format.
OutputFormat outputFormatFor(const std::string &name);

// Writes `rgba` (width x height, top row first) to `out`; JPEG and WebP at
// quality 92. Throws Failure with the library's reason.
void encodePicture(std::FILE *out, OutputFormat format, const unsigned char *rgba, int width, int height);

#endif
