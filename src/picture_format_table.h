// The table of picture formats: every format the editor and kalvoran-texture
// know, a row each, and nothing about a format anywhere else but its decoder.
// A row gives the format's name in code, its article and name in messages,
// whether kalvoran-texture reads it (and then by which decoder), and how its
// bytes tell it. The editor's format check (picture_format.cpp) expands the
// rows without the decoders, kalvoran-texture's dispatch, refusals and --help
// (picture_decode.cpp) with them, and the build
// (tools/decoders/picture-formats.cmake) reads the formats with a decoder
// from the rows' text, so a row stays on one line. Include it after
// defining PICTURE_FORMAT and the column macros.
//
// PICTURE_FORMAT(name, article, display name, reading, detections...)
//   display name: one name, as lists and messages alike give it ("PNG, JPEG
//               or AVIF", "a JPEG XL picture", "picture.jxl: JPEG XL: ...");
//               what qualifies it goes in the note.
//   reading:    READ(decoder, note, header, media types) where the tool reads the format:
//               its decoder, decodeName, in tools/decoders/name_decoder.cpp,
//               Name lowered whole (decodeJpegXl in jpegxl_decoder.cpp),
//               with its helpers, name_*.cpp, and its libraries on a line of
//               tools/decoders/picture-formats.cmake (one decoder may read
//               several formats); what --help
//               adds after the name ("first frame" or ""), and HEADER_FIRST
//               where the first bytes hold the header, so that a stream is
//               judged as they arrive, or HEADER_ANYWHERE where it may lie
//               anywhere in the file (a TIFF's directory); and the media
//               types, as shared-mime-info names them, space-separated, of
//               the files the desktop entry opens with it;
//               NAMED_ONLY where the tool names it in a refusal.
//   detections: SIGNATURE(bytes) at the start, SIGNATURE_AT(offset, bytes),
//               TRAILER(bytes) at the end of the file, SHAPE(function) for
//               formats told by their header's fields. The trailers of all
//               rows are tried first, then the signatures, in row order, then
//               the shapes, in row order: a shape is weaker than any
//               signature, and each shape must take nothing another shape
//               takes (picture_format.cpp says why each does not).
//
// The rows that the tool reads come first, in the order its messages and
// --help name them.

// clang-format off
PICTURE_FORMAT(png,       "a",  "PNG",          READ(decodePng, "", HEADER_FIRST, "image/png"),             SIGNATURE("\x89PNG\r\n\x1a\n"))
PICTURE_FORMAT(jpeg,      "a",  "JPEG",         READ(decodeJpeg, "", HEADER_FIRST, "image/jpeg"),           SIGNATURE("\xff\xd8\xff"))
PICTURE_FORMAT(gif,       "a",  "GIF",          READ(decodeGif, "first frame", HEADER_FIRST, "image/gif"),  SIGNATURE("GIF87a"), SIGNATURE("GIF89a"))
PICTURE_FORMAT(webp,      "a",  "WebP",         READ(decodeWebp, "", HEADER_FIRST, "image/webp"),           SHAPE(isRiffWebp))
PICTURE_FORMAT(tiff,      "a",  "TIFF",         READ(decodeTiff, "", HEADER_ANYWHERE, "image/tiff"),        SIGNATURE("II*\0"), SIGNATURE("MM\0*"), SIGNATURE("II+\0"), SIGNATURE("MM\0+"))
PICTURE_FORMAT(heif,      "a",  "HEIF",         READ(decodeHeif, "HEIC", HEADER_ANYWHERE, "image/heif"),    SIGNATURE_AT(4, "ftypheic"), SIGNATURE_AT(4, "ftypheix"), SIGNATURE_AT(4, "ftyphevc"), SIGNATURE_AT(4, "ftypmif1"), SIGNATURE_AT(4, "ftypmsf1"))
PICTURE_FORMAT(avif,      "an", "AVIF",         READ(decodeHeif, "", HEADER_ANYWHERE, "image/avif"),        SIGNATURE_AT(4, "ftypavif"), SIGNATURE_AT(4, "ftypavis"))
PICTURE_FORMAT(jpegXl,    "a",  "JPEG XL",      READ(decodeJpegXl, "", HEADER_FIRST, "image/jxl"),          SIGNATURE("\0\0\0\x0cJXL \r\n\x87\n"), SIGNATURE("\xff\x0a"))
PICTURE_FORMAT(bmp,       "a",  "BMP",          NAMED_ONLY,   SIGNATURE("BM"))
PICTURE_FORMAT(ico,       "an", "ICO",          NAMED_ONLY,   SHAPE(isIconDirectory))
PICTURE_FORMAT(tga,       "a",  "TGA",          NAMED_ONLY,   TRAILER("TRUEVISION-XFILE.\0"), SHAPE(isTgaHeader))
PICTURE_FORMAT(psd,       "a",  "PSD",          NAMED_ONLY,   SIGNATURE("8BPS"))
PICTURE_FORMAT(pnm,       "a",  "PNM",          NAMED_ONLY,   SHAPE(isNetpbmHeader))
PICTURE_FORMAT(jpeg2000,  "a",  "JPEG 2000",    NAMED_ONLY,   SIGNATURE("\0\0\0\x0cjP  \r\n\x87\n"), SIGNATURE("\xff\x4f\xff\x51"))
PICTURE_FORMAT(qoi,       "a",  "QOI",          NAMED_ONLY,   SIGNATURE("qoif"))
PICTURE_FORMAT(openExr,   "an", "OpenEXR",      NAMED_ONLY,   SIGNATURE("\x76\x2f\x31\x01"))
PICTURE_FORMAT(xcf,       "an", "XCF",          NAMED_ONLY,   SIGNATURE("gimp xcf"))
PICTURE_FORMAT(dds,       "a",  "DDS",          NAMED_ONLY,   SIGNATURE("DDS "))
PICTURE_FORMAT(pcx,       "a",  "PCX",          NAMED_ONLY,   SHAPE(isPcxHeader))
PICTURE_FORMAT(radiance,  "a",  "Radiance HDR", NAMED_ONLY,   SIGNATURE("#?RADIANCE"), SIGNATURE("#?RGBE"))
PICTURE_FORMAT(sgi,       "an", "SGI",          NAMED_ONLY,   SIGNATURE("\x01\xda"))
PICTURE_FORMAT(sunRaster, "a",  "Sun raster",   NAMED_ONLY,   SIGNATURE("\x59\xa6\x6a\x95"))
PICTURE_FORMAT(farbfeld,  "a",  "farbfeld",     NAMED_ONLY,   SIGNATURE("farbfeld"))
PICTURE_FORMAT(icns,      "an", "ICNS",         NAMED_ONLY,   SIGNATURE("icns"))
PICTURE_FORMAT(xpm,       "an", "XPM",          NAMED_ONLY,   SIGNATURE("/* XPM */"))
PICTURE_FORMAT(mng,       "an", "MNG",          NAMED_ONLY,   SIGNATURE("\x8aMNG\r\n\x1a\n"))
// clang-format on
