// The one place that tells picture formats apart; see picture_format.h.
#include "picture_format.h"

#include <cstring>

namespace {

// Matches a buffer's opening bytes against fixed signatures, returning at the first match, and
// separately maps the resulting value to a fixed string. Each comparison checks the length first,
// so input too short for a signature fails to match it, and empty input ends as unknown.
bool startsWith(const unsigned char *bytes, std::size_t length, const char *signature, std::size_t size,
                std::size_t at = 0)
{
    // The size is passed explicitly because some signatures contain zero bytes, where a string
    // comparison would stop early.
    return length >= at + size && std::memcmp(bytes + at, signature, size) == 0;
}

} // namespace

// No two formats share a first byte here, so the order of the tests does not change the result.
PictureFormat pictureFormatOf(const unsigned char *bytes, std::size_t length)
{
    if (startsWith(bytes, length, "\x89PNG\r\n\x1a\n", 8))
        return PictureFormat::png;
    if (startsWith(bytes, length, "\xff\xd8\xff", 3))
        return PictureFormat::jpeg;
    if (startsWith(bytes, length, "GIF87a", 6) || startsWith(bytes, length, "GIF89a", 6))
        return PictureFormat::gif;
    // RIFF is a container that WAV and AVI use too, so the tag at offset 8 decides; bytes 4 to 7
    // hold a length and are skipped. This needs 8 + 4 = 12 bytes.
    if (startsWith(bytes, length, "RIFF", 4) && startsWith(bytes, length, "WEBP", 4, 8))
        return PictureFormat::webp;
    // Classic TIFF, and BigTIFF for files over 4 GiB.
    if (startsWith(bytes, length, "II*\0", 4) || startsWith(bytes, length, "MM\0*", 4) ||
        startsWith(bytes, length, "II+\0", 4) || startsWith(bytes, length, "MM\0+", 4))
        return PictureFormat::tiff;
    if (startsWith(bytes, length, "BM", 2))
        return PictureFormat::bmp;
    if (startsWith(bytes, length, "8BPS", 4))
        return PictureFormat::psd;
    // P1 to P6, and P7 for PAM.
    if (length >= 2 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '7')
        return PictureFormat::pnm;
    return PictureFormat::unknown;
}

const char *pictureFormatName(PictureFormat format)
{
    switch (format) {
    case PictureFormat::png: return "PNG";
    case PictureFormat::jpeg: return "JPEG";
    case PictureFormat::gif: return "GIF";
    case PictureFormat::webp: return "WebP";
    case PictureFormat::tiff: return "TIFF";
    case PictureFormat::bmp: return "BMP";
    case PictureFormat::psd: return "PSD";
    case PictureFormat::pnm: return "PNM";
    // With no default label, compilers can warn when a new enumerator lacks a name; values outside
    // the enumeration also reach the return below.
    case PictureFormat::unknown: break;
    }
    return "unknown";
}
