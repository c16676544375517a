// The picture decoders, one file each, behind one signature: a decoder
// reads the sides from the picture's header, asks `bufferFor` for room for
// that many 8-bit RGBA pixels (top row first, rows unpadded), and decodes
// into it. With the sides it says how many pixels the file's bytes could
// hold at most, at the format's highest compression, so that a header that
// claims more (a decompression bomb, or a file cut short) is refused before
// anything is allocated. `bufferFor` refuses by throwing. A decoder throws
// Failure with its library's own reason when the bytes are not a good picture.
#ifndef KALVORAN_PICTURE_DECODERS_H
#define KALVORAN_PICTURE_DECODERS_H

#include <cstddef>
#include <cstdint>
#include <functional>

using PictureBuffer = std::function<unsigned char *(int width, int height, std::uint64_t mostPixels)>;

// For formats whose compression has no bound.
constexpr std::uint64_t anyPixelCount = UINT64_MAX;

// What a decoder found besides the pixels.
struct DecodedPicture {
    int width = 0, height = 0; // as stored in the file
    // How the stored pixels are to be turned to be seen upright, as the
    // EXIF or TIFF orientation tag gives it: 1 (as stored) to 8.
    int orientation = 1;
};

DecodedPicture decodePng(const unsigned char *data, std::size_t size, const PictureBuffer &bufferFor);
DecodedPicture decodeJpeg(const unsigned char *data, std::size_t size, const PictureBuffer &bufferFor);
// The first frame of the picture.
DecodedPicture decodeGif(const unsigned char *data, std::size_t size, const PictureBuffer &bufferFor);
// The first frame of the picture.
DecodedPicture decodeWebp(const unsigned char *data, std::size_t size, const PictureBuffer &bufferFor);
// The first page of the picture.
DecodedPicture decodeTiff(const unsigned char *data, std::size_t size, const PictureBuffer &bufferFor);

// The orientation (1 to 8) an EXIF block gives, or 1 when it gives none. The
// block may start with the "Exif\0\0" header, with the TIFF header that
// follows it, or be a whole JPEG file.
int exifOrientation(const unsigned char *data, std::size_t size);

#endif
