// Writing a picture as PNG (libpng), JPEG (libjpeg) or WebP (libwebp).
#ifndef KALVORAN_PICTURE_ENCODE_H
#define KALVORAN_PICTURE_ENCODE_H

#include <cstdio>
#include <functional>
#include <string>

enum class OutputFormat { png, jpeg, webp };

// The format an output name asks for by its ending: .png, .jpg, .jpeg or
// .webp in any case; a name without an ending, or "-", is PNG. Throws
// Failure for an ending of another format.
OutputFormat outputFormatFor(const std::string &name);

// A picture handed to an encoder a band of rows at a time: band(first,
// count) gives rows first to first + count - 1, RGBA, top row first, rows
// unpadded, valid until its next call.
struct PictureRows {
    int width = 0, height = 0;
    int bandRows = 1; // how many rows a band should take
    std::function<const unsigned char *(int first, int count)> band;
};

// Writes the picture to `out`; JPEG and WebP at quality 92. Throws Failure
// with the library's reason.
void encodePicture(std::FILE *out, OutputFormat format, const PictureRows &picture);

#endif
