// Telling a picture's format from its first bytes (or, for TGA, its last
// ones), never from its name: the one place that does, for the editor's
// texture check and for kalvoran-texture's decoders alike. The formats
// themselves are the rows of picture_format_table.h.
#ifndef KALVORAN_PICTURE_FORMAT_H
#define KALVORAN_PICTURE_FORMAT_H

#include <cstddef>
#include <string>

// A format of the table, or none known.
enum class PictureFormat {
#define PICTURE_FORMAT(name, ...) name,
#include "picture_format_table.h"
#undef PICTURE_FORMAT
    unknown
};

// The format of the picture that `bytes` (`length` of them, the whole file
// where the format is told by its end) hold.
PictureFormat pictureFormatOf(const unsigned char *bytes, std::size_t length);

// The format's usual name, as in "a PNG picture".
const char *pictureFormatName(PictureFormat format);

// "a PNG picture", "an OpenEXR picture".
std::string aPictureOf(PictureFormat format);

// Whether kalvoran-texture decodes pictures of the format.
bool toolReads(PictureFormat format);

#endif
