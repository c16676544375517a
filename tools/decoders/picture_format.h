// Telling a picture's format from its first bytes, never from its name.
#ifndef KALVORAN_PICTURE_FORMAT_H
#define KALVORAN_PICTURE_FORMAT_H

#include <cstddef>

enum class PictureFormat { png, jpeg, gif, webp, tiff, bmp, psd, pnm, unknown };

// The format whose signature `bytes` (`length` of them) start with.
PictureFormat pictureFormatOf(const unsigned char *bytes, std::size_t length);

// The format's usual name, as in "a PNG picture".
const char *pictureFormatName(PictureFormat format);

#endif
