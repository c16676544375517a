// The one place that tells picture formats apart; see picture_format.h.
#include "picture_format.h"

#include <cstring>

namespace {

bool startsWith(const unsigned char *bytes, std::size_t length, const char *signature, std::size_t size,
                std::size_t at = 0)
{
    return length >= at + size && std::memcmp(bytes + at, signature, size) == 0;
}

struct Signature {
    PictureFormat format;
    const char *bytes;
    std::size_t size, at;
};

// In order: the first that matches names the format.
const Signature signatures[] = {
    {PictureFormat::png, "\x89PNG\r\n\x1a\n", 8, 0},
    {PictureFormat::jpeg, "\xff\xd8\xff", 3, 0},
    {PictureFormat::gif, "GIF87a", 6, 0},
    {PictureFormat::gif, "GIF89a", 6, 0},
    {PictureFormat::webp, "WEBP", 4, 8}, // after "RIFF" and a length, checked below
    // Classic TIFF, and BigTIFF for files over 4 GiB.
    {PictureFormat::tiff, "II*\0", 4, 0},
    {PictureFormat::tiff, "MM\0*", 4, 0},
    {PictureFormat::tiff, "II+\0", 4, 0},
    {PictureFormat::tiff, "MM\0+", 4, 0},
    {PictureFormat::bmp, "BM", 2, 0},
    {PictureFormat::psd, "8BPS", 4, 0},
    {PictureFormat::jpeg2000, "\0\0\0\x0cjP  \r\n\x87\n", 12, 0},
    {PictureFormat::jpeg2000, "\xff\x4f\xff\x51", 4, 0}, // a bare codestream
    {PictureFormat::jpegXl, "\0\0\0\x0cJXL \r\n\x87\n", 12, 0},
    {PictureFormat::jpegXl, "\xff\x0a", 2, 0},
    {PictureFormat::avif, "ftypavif", 8, 4},
    {PictureFormat::avif, "ftypavis", 8, 4},
    {PictureFormat::heif, "ftypheic", 8, 4},
    {PictureFormat::heif, "ftypheix", 8, 4},
    {PictureFormat::heif, "ftyphevc", 8, 4},
    {PictureFormat::heif, "ftypmif1", 8, 4},
    {PictureFormat::heif, "ftypmsf1", 8, 4},
    {PictureFormat::qoi, "qoif", 4, 0},
    {PictureFormat::openExr, "\x76\x2f\x31\x01", 4, 0},
    {PictureFormat::xcf, "gimp xcf", 8, 0},
    {PictureFormat::dds, "DDS ", 4, 0},
    {PictureFormat::radiance, "#?RADIANCE", 10, 0},
    {PictureFormat::radiance, "#?RGBE", 6, 0},
    {PictureFormat::sgi, "\x01\xda", 2, 0},
    {PictureFormat::sunRaster, "\x59\xa6\x6a\x95", 4, 0},
    {PictureFormat::farbfeld, "farbfeld", 8, 0},
    {PictureFormat::icns, "icns", 4, 0},
    {PictureFormat::xpm, "/* XPM */", 9, 0},
    {PictureFormat::mng, "\x8aMNG\r\n\x1a\n", 8, 0},
};

struct FormatName {
    const char *article, *name;
};

const FormatName names[] = {
    {"a", "PNG"},        {"a", "JPEG"},     {"a", "GIF"},      {"a", "WebP"},       {"a", "TIFF"},
    {"a", "BMP"},        {"an", "ICO"},     {"a", "TGA"},      {"a", "PSD"},        {"a", "PNM"},
    {"a", "JPEG 2000"},  {"a", "JPEG XL"},  {"a", "HEIF"},     {"an", "AVIF"},      {"a", "QOI"},
    {"an", "OpenEXR"},   {"an", "XCF"},     {"a", "DDS"},      {"a", "PCX"},        {"a", "Radiance HDR"},
    {"an", "SGI"},       {"a", "Sun raster"}, {"a", "farbfeld"}, {"an", "ICNS"},    {"an", "XPM"},
    {"an", "MNG"},       {"an", "unknown"},
};
static_assert(sizeof names / sizeof names[0] == std::size_t(PictureFormat::unknown) + 1, "a name for each format");

} // namespace

PictureFormat pictureFormatOf(const unsigned char *bytes, std::size_t length)
{
    // TGA 2.0 ends with its footer; older TGA files have no signature at
    // all, and their first bytes look like an icon's.
    static const char tgaFooter[] = "TRUEVISION-XFILE.";
    if (length >= sizeof tgaFooter && std::memcmp(bytes + length - sizeof tgaFooter, tgaFooter, sizeof tgaFooter) == 0)
        return PictureFormat::tga;
    for (const Signature &signature : signatures) {
        if (!startsWith(bytes, length, signature.bytes, signature.size, signature.at))
            continue;
        if (signature.format == PictureFormat::webp && !startsWith(bytes, length, "RIFF", 4))
            continue;
        return signature.format;
    }
    // P1 to P6, P7 for PAM and PF or Pf for PFM, then a line break or space.
    if (length >= 3 && bytes[0] == 'P' && ((bytes[1] >= '1' && bytes[1] <= '7') || bytes[1] == 'F' || bytes[1] == 'f') &&
        (bytes[2] == '\n' || bytes[2] == '\r' || bytes[2] == ' ' || bytes[2] == '\t'))
        return PictureFormat::pnm;
    // ZSoft's PCX: its maker's mark, a version, and run-length coding.
    if (length >= 128 && bytes[0] == 0x0a && bytes[1] <= 5 && bytes[1] != 1 && bytes[2] == 1)
        return PictureFormat::pcx;
    // An icon or a cursor (type 1 or 2) with at least one picture in it.
    if (length >= 6 && bytes[0] == 0 && bytes[1] == 0 && (bytes[2] == 1 || bytes[2] == 2) && bytes[3] == 0 &&
        (bytes[4] != 0 || bytes[5] != 0))
        return PictureFormat::ico;
    return PictureFormat::unknown;
}

const char *pictureFormatName(PictureFormat format)
{
    return names[std::size_t(format)].name;
}

std::string aPictureOf(PictureFormat format)
{
    const FormatName &name = names[std::size_t(format)];
    return std::string(name.article) + " " + name.name + " picture";
}

bool toolReads(PictureFormat format)
{
    return format <= PictureFormat::tiff;
}
