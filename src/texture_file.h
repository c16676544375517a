// The texture file and the texture object built from it.
//
// A texture file holds a 12-byte header of three little-endian 32-bit signed
// integers (width, height, internal format) followed by width x height RGBA
// pixels, one byte per channel, rows without padding. Bytes after the pixels
// are ignored.
#ifndef KALVORAN_TEXTURE_FILE_H
#define KALVORAN_TEXTURE_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>

// Size in bytes of the header before the pixels.
constexpr std::size_t textureHeaderSize = 12;

// The longest side, in pixels, that the texture builder takes.
constexpr int maxTextureSide = 3 * (1 << 24) - 1;

// Checks the whole contents of a texture file, `length` bytes at `bytes`.
// On success returns an empty string and stores the header's fields; on a
// malformed file returns one line that starts with `fileName` and says what
// is wrong, and stores nothing. Reads no byte at or beyond `length`.
std::string checkTextureFile(const char *fileName, const unsigned char *bytes, std::size_t length,
                             int *width, int *height, int *internalFormat);

// The part of that check that the header alone decides: what is wrong with
// a file that starts with these `length` bytes, whatever follows, or an
// empty string. Reads no byte at or beyond `length`.
std::string checkTextureHeader(const char *fileName, const unsigned char *bytes, std::size_t length);

// Bytes a texture file of the given sides needs: header plus pixels. Exact for
// every pair of int sides.
std::uint64_t textureFileSizeFor(int width, int height);

// Reads "texture.dat" from the current directory and builds the mipmapped
// texture object in textureId. A file that cannot be opened fails the
// assertion "fp != NULL"; a malformed one ends the program with a message and
// status 1. Needs the window's OpenGL context current.
void loadTexture();

#endif
