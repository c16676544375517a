// The picture decoders, one file each, behind one signature: a decoder
// reads the sides and orientation from the picture's header, asks its
// target for room for that many 8-bit RGBA pixels (top row first, rows
// unpadded), and decodes into it. With the sides it says how many pixels the
// file's bytes could hold at most, at the format's highest compression, so
// that a header that claims more (a decompression bomb, or a file cut short)
// is refused before anything is allocated. A decoder throws Failure with its
// library's own reason when the bytes are not a good picture.
//
// Writing a decoder. A new format is a row of src/picture_format_table.h,
// READ(decodeName, ...), and a file decoders/name_decoder.cpp (Name lowered
// whole) that defines decodeName, declared below; the build finds the file
// by the row, and its libraries go on its line of
// decoders/picture-formats.cmake. docs/developing.md has the whole list of
// what else a format takes (its tests' row, its seeds). Then:
// - Orientation: the decoder only reads it (1 to 8, as EXIF numbers them)
//   into PictureHeader.orientation and hands over the pixels as stored; the
//   layout (TextureLayoutJob) turns and mirrors them. A format whose own
//   transforms go further than the eight says so in a message, or turns
//   the pixels itself and gives 1.
// - mostPixels: the most pixels the file's `size` bytes could hold at the
//   format's highest compression (anyPixelCount where nothing bounds it).
//   checkHeader in picture_decode.cpp refuses a header that claims more, as
//   a file cut short or a decompression bomb, before bufferFor allocates.
// - workingBytes: what the decoder or its library will allocate beside the
//   picture, where that is large and known from the header (a progressive
//   JPEG's coefficients, a WebP animation's canvases). checkHeader counts
//   the file, the picture's RGBA and these against the memory the process
//   may use (usableMemoryBytes), so that a picture that would not fit is
//   refused in one line rather than killed half-written.
// - Messages: throw Failure with one line, no name and no format (the
//   caller puts "NAME: FORMAT: " before it), saying what is wrong with the
//   bytes; a library's warning that means a damaged picture is a refusal.
// - The library's stderr never reaches the user: take its messages through
//   its error callback into the Failure, or keep it quiet
//   (QuietStandardError, decoder_support.h, with what else decoders share).
// - The library's own allocations are bounded before it decodes: from the
//   header (its sides, its tiles or strips, its scans) against mostPixels
//   and workingBytes, or by the library's own limits where it has them. A
//   library that allocates what its coded stream asks, whatever the header
//   says, is checked against the header before decoding.
// - bufferFor is called once, after the header and before any pixel; a
//   decoder that must start again may call it again (the room is given
//   back). ranOut is called when the bytes end before the header does.
#ifndef KALVORAN_PICTURE_DECODERS_H
#define KALVORAN_PICTURE_DECODERS_H

#include <cstddef>
#include <cstdint>
#include <functional>

// For formats whose compression has no bound.
constexpr std::uint64_t anyPixelCount = UINT64_MAX;

// What a decoder tells of a picture before it decodes it.
struct PictureHeader {
    int width = 0, height = 0;
    // 1, as stored, to 8, as an EXIF or TIFF orientation tag says how to
    // turn the stored pixels to be seen upright.
    int orientation = 1;
    // The most pixels the file's bytes could hold.
    std::uint64_t mostPixels = anyPixelCount;
    // What the decoder itself will need beside the picture, where that is
    // large and known beforehand (a progressive JPEG's coefficients).
    std::uint64_t workingBytes = 0;
    // The pixels the library decodes, where more than the picture's (a
    // HEIF's crop of larger coded pictures, its tiles and alpha): a run's
    // bound on pixels holds these too.
    std::uint64_t decodedPixels = 0;
};

// Where a decoder puts the picture.
struct PictureTarget {
    // Room for the picture the header describes; throws to refuse it.
    std::function<unsigned char *(const PictureHeader &header)> bufferFor;
    // Told, where set, when the decoder wants bytes past the end of those it
    // was given (before it refuses them as cut short), so that a picture
    // judged from its first bytes waits for more.
    std::function<void()> ranOut;
};

void decodePng(const unsigned char *data, std::size_t size, const PictureTarget &target);
void decodeJpeg(const unsigned char *data, std::size_t size, const PictureTarget &target);
// The first frame of the picture.
void decodeGif(const unsigned char *data, std::size_t size, const PictureTarget &target);
// The first frame of the picture.
void decodeWebp(const unsigned char *data, std::size_t size, const PictureTarget &target);
// The first page of the picture.
void decodeTiff(const unsigned char *data, std::size_t size, const PictureTarget &target);
// The primary picture of a HEIF or AVIF file.
void decodeHeif(const unsigned char *data, std::size_t size, const PictureTarget &target);
// The first frame of a JPEG XL picture.
void decodeJpegXl(const unsigned char *data, std::size_t size, const PictureTarget &target);

// The orientation (1 to 8) an EXIF block gives, or 1 when it gives none. The
// block may start with the "Exif\0\0" header, with the TIFF header that
// follows it, or be a whole JPEG file.
int exifOrientation(const unsigned char *data, std::size_t size);

#endif
