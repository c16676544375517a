// The one place that tells picture formats apart, by the detections of the
// rows of picture_format_table.h; see picture_format.h.
#include "picture_format.h"

#include <cstring>
#include <iterator>

namespace {

bool startsWith(const unsigned char *bytes, std::size_t length, const char *signature, std::size_t size,
                std::size_t at = 0)
{
    return length >= at + size && std::memcmp(bytes + at, signature, size) == 0;
}

unsigned littleEndian16(const unsigned char *bytes)
{
    return bytes[0] | unsigned(bytes[1]) << 8;
}

// The shapes, told by a header's fields where a format has no signature.
// None takes what another takes: a WebP starts with "RIFF", a Netpbm header
// with 'P' and a digit or 'F', a PCX header with 10, an icon directory with
// two zeros, a type of 1 or 2 and a count that is not zero. Read as a TGA
// header, an icon's first bytes say "no colour map" and then give its
// fields, which a TGA without a colour map leaves zero, the count among
// them; a PCX's say "no colour map" and type 1, which needs one.

// A RIFF container of the WEBP form.
bool isRiffWebp(const unsigned char *bytes, std::size_t length)
{
    return startsWith(bytes, length, "RIFF", 4) && startsWith(bytes, length, "WEBP", 4, 8);
}

// An icon or a cursor (type 1 or 2) with at least one picture in it.
bool isIconDirectory(const unsigned char *bytes, std::size_t length)
{
    return length >= 6 && bytes[0] == 0 && bytes[1] == 0 && (bytes[2] == 1 || bytes[2] == 2) && bytes[3] == 0 &&
           (bytes[4] != 0 || bytes[5] != 0);
}

// P1 to P6, P7 for PAM and PF or Pf for PFM, then a line break or space.
bool isNetpbmHeader(const unsigned char *bytes, std::size_t length)
{
    return length >= 3 && bytes[0] == 'P' &&
           ((bytes[1] >= '1' && bytes[1] <= '7') || bytes[1] == 'F' || bytes[1] == 'f') &&
           (bytes[2] == '\n' || bytes[2] == '\r' || bytes[2] == ' ' || bytes[2] == '\t');
}

// ZSoft's PCX: its maker's mark, a version, and run-length coding.
bool isPcxHeader(const unsigned char *bytes, std::size_t length)
{
    return length >= 128 && bytes[0] == 0x0a && bytes[1] <= 5 && bytes[1] != 1 && bytes[2] == 1;
}

// A TGA of the first version, which has no signature at all: its 18 bytes
// of header hold only fields that make sense together. A colour map (type
// 1) of 15- to 32-bit entries or none (type 0, its fields zero); a picture
// of colour-map indices (types 1 and 9, raw and run-length coded) only with
// a colour map, of 8 or 16 bits, of true colour (2 and 10) of 15 to 32
// bits, of grey (3 and 11) of 8 or 16; sides of at least a pixel; no
// interleaving (the descriptor's top bits) and at most 8 bits of alpha;
// and bytes past the header, its picture's name and its colour map.
bool isTgaHeader(const unsigned char *bytes, std::size_t length)
{
    constexpr std::size_t headerBytes = 18;
    if (length < headerBytes)
        return false;
    const unsigned nameBytes = bytes[0], colourMapType = bytes[1], imageType = bytes[2];
    const unsigned mapLength = littleEndian16(bytes + 5), entryBits = bytes[7];
    const unsigned width = littleEndian16(bytes + 12), height = littleEndian16(bytes + 14);
    const unsigned pixelBits = bytes[16], descriptor = bytes[17];
    std::size_t mapBytes = 0;
    if (colourMapType == 1) {
        if (mapLength == 0 || (entryBits != 15 && entryBits != 16 && entryBits != 24 && entryBits != 32))
            return false;
        mapBytes = std::size_t(mapLength) * ((entryBits + 7) / 8);
    } else if (colourMapType != 0 || bytes[3] != 0 || bytes[4] != 0 || mapLength != 0 || entryBits != 0) {
        return false;
    }
    bool pixelsFit = false;
    switch (imageType) {
    case 1:
    case 9: pixelsFit = colourMapType == 1 && (pixelBits == 8 || pixelBits == 16); break;
    case 2:
    case 10: pixelsFit = pixelBits == 15 || pixelBits == 16 || pixelBits == 24 || pixelBits == 32; break;
    case 3:
    case 11: pixelsFit = pixelBits == 8 || pixelBits == 16; break;
    default: return false;
    }
    return pixelsFit && width > 0 && height > 0 && (descriptor & 0xc0) == 0 && (descriptor & 0x0f) <= 8 &&
           length > headerBytes + nameBytes + mapBytes;
}

// How a row's bytes tell its format.
struct Detection {
    enum Kind { atStart, atEnd, byShape } kind;
    const char *bytes;
    std::size_t size, at;
    bool (*fits)(const unsigned char *bytes, std::size_t length);
};

bool detects(const Detection &detection, const unsigned char *bytes, std::size_t length)
{
    switch (detection.kind) {
    case Detection::atStart: return startsWith(bytes, length, detection.bytes, detection.size, detection.at);
    case Detection::atEnd:
        return length >= detection.size && startsWith(bytes, length, detection.bytes, detection.size, length - detection.size);
    case Detection::byShape: return detection.fits(bytes, length);
    }
    return false;
}

#define SIGNATURE_AT(offset, bytes) Detection{Detection::atStart, bytes, sizeof(bytes) - 1, offset, nullptr}
#define SIGNATURE(bytes) SIGNATURE_AT(0, bytes)
#define TRAILER(bytes) Detection{Detection::atEnd, bytes, sizeof(bytes) - 1, 0, nullptr}
#define SHAPE(function) Detection{Detection::byShape, nullptr, 0, 0, function}
#define READ(decoder, note, header, mediaTypes) true
#define NAMED_ONLY false

#define PICTURE_FORMAT(name, article, displayName, reading, ...) const Detection name##Detections[] = {__VA_ARGS__};
#include "picture_format_table.h"
#undef PICTURE_FORMAT

struct FormatRow {
    PictureFormat format;
    const char *article, *name;
    bool toolReads;
    const Detection *detections;
    std::size_t detectionCount;
};

// In the enum's order, which the same rows make.
const FormatRow rows[] = {
#define PICTURE_FORMAT(name, article, displayName, reading, ...) \
    {PictureFormat::name, article, displayName, reading, name##Detections, std::size(name##Detections)},
#include "picture_format_table.h"
#undef PICTURE_FORMAT
};

static_assert(std::size(rows) == std::size_t(PictureFormat::unknown), "a row for each format");

const FormatRow unknownRow = {PictureFormat::unknown, "an", "unknown", false, nullptr, 0};

const FormatRow &rowOf(PictureFormat format)
{
    return format == PictureFormat::unknown ? unknownRow : rows[std::size_t(format)];
}

} // namespace

PictureFormat pictureFormatOf(const unsigned char *bytes, std::size_t length)
{
    // A trailer first: TGA 2.0's footer ends a file that may start with
    // anything. Then the signatures, then the shapes, which are weaker.
    for (Detection::Kind kind : {Detection::atEnd, Detection::atStart, Detection::byShape})
        for (const FormatRow &row : rows)
            for (std::size_t k = 0; k < row.detectionCount; k++)
                if (row.detections[k].kind == kind && detects(row.detections[k], bytes, length))
                    return row.format;
    return PictureFormat::unknown;
}

const char *pictureFormatName(PictureFormat format)
{
    return rowOf(format).name;
}

std::string aPictureOf(PictureFormat format)
{
    const FormatRow &row = rowOf(format);
    return std::string(row.article) + " " + row.name + " picture";
}

bool toolReads(PictureFormat format)
{
    return rowOf(format).toolReads;
}
