// Helpers for the tests of kalvoran-texture: running it and shell commands
// in a folder, reading pictures with ImageMagick to compare against, the
// pictures the tests make, and the byte patchers that make files lie about
// themselves.
#ifndef KALVORAN_TOOL_SUPPORT_H
#define KALVORAN_TOOL_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace testing_support {

class ScratchDir;
struct Picture;
struct Rgb;

// The real ImageMagick, not a stand-in that may come first on PATH.
constexpr char imageMagick[] = "/usr/bin/convert";

struct Result {
    int status = -1; // exit status, or -1 after a signal or a hang
    std::string errors;
};

// The names of the formats the tool reads, from the rows of
// src/picture_format_table.h that name a decoder, in their order.
std::vector<std::string> formatsTheToolReads();

// Those names as a sentence lists them, the last joined by `lastJoin`:
// "PNG, JPEG and AVIF".
std::string formatsTheToolReadsJoined(const std::string &lastJoin);

// Runs kalvoran-texture with `arguments` in `directory`.
Result runTool(const std::string &directory, std::vector<std::string> arguments);

// What kalvoran-texture writes on standard output; it must succeed.
std::string runToolOutput(const std::string &directory, const std::vector<std::string> &arguments);

// Runs `script` with sh in `directory`, $T naming the tool.
Result runShell(const std::string &directory, const std::string &script);

// ImageMagick's 8-bit RGBA pixels of the first frame of `file`, after
// `options` (for example -auto-orient); empty when it cannot read it.
std::vector<unsigned char> imageMagickPixels(const std::string &directory, const std::string &file,
                                             const std::string &options = "");

// The largest difference over all bytes, or -1 when the sizes differ.
int largestDifference(const std::vector<unsigned char> &a, const std::vector<unsigned char> &b);

// An RGBA picture, top row first.
struct Image {
    int width = 0, height = 0;
    std::vector<unsigned char> rgba;
    const unsigned char *at(int x, int y) const { return &rgba[(std::size_t(y) * width + x) * 4]; }
};

// Every pixel different, alpha included, so that any misplaced one shows.
Image distinctPixels(int width, int height);

// Four flat quadrants of the given colours: top left, top right, bottom
// left, bottom right.
Image quadrants(int side, const Rgb (&colours)[4]);

// What is wrong where the editor shows a picture of quadrants(colours)
// imported upright: each quadrant's colour read inside its corner of the
// initial patch; empty where all four are right.
std::string uprightQuadrantsProblem(const Picture &frame, const Rgb (&colours)[4]);

void writePng(const Image &image, const std::string &path);

Image readPicture(const std::string &path);

// Sets the big-endian 16-bit value at `at`.
void putBigEndian16(std::vector<unsigned char> &bytes, std::size_t at, unsigned value);

// Sets the big-endian 32-bit value at `at`.
void putBigEndian32(std::vector<unsigned char> &bytes, std::size_t at, std::uint32_t value);

// Makes the header chunk of `png` announce `width` x `height` pixels, its
// checksum (over its type and data, bytes 12 to 28) made to match.
void announcePngSides(std::vector<unsigned char> &png, std::uint32_t width, std::uint32_t height);

// Makes every `ispe` box of a HEIF or AVIF file announce `width` x
// `height` pixels, whatever its pictures are coded as; false if it has
// none.
bool announceHeifSides(std::vector<unsigned char> &heif, std::uint32_t width, std::uint32_t height);

// The offset of the first `marker` byte pair, or 0.
std::size_t offsetOf(const std::vector<unsigned char> &bytes, std::initializer_list<unsigned char> marker,
                     std::size_t from = 0);

// Sets the entry for `tag` in the first directory of a little-endian TIFF to
// the one value `value`, kept in the entry itself; false if there is none.
bool setTiffEntry(std::vector<unsigned char> &tiff, unsigned tag, std::uint32_t value);

// A PNG whose header announces `width` x `height` pixels; the data that
// follows is a 1 x 1 picture's, which nothing gets to read.
std::vector<unsigned char> pngAnnouncing(std::uint32_t width, std::uint32_t height);

// A TIFF of one deflate strip holding width x height RGBA pixels of 16-bit
// zeros: larger than libtiff may allocate at once when it is made big.
std::vector<unsigned char> tiffOfOneStrip(std::uint32_t width, std::uint32_t height);

// A PNG of width x height pixels of a gradient, stored without compression
// so that it is made fast and read in a moment, not in no time.
std::vector<unsigned char> storedPng(std::uint32_t width, std::uint32_t height);

// A PNG of a megapixel whose pixel data is the given zlib stream (split
// into IDAT chunks of 64 KiB), its rows grey, 8 bits a pixel.
std::vector<unsigned char> greyPngOfStream(std::uint32_t width, std::uint32_t height,
                                           const std::vector<unsigned char> &stream);

// A zlib stream of `bytes`: its header naming a window of 2^windowBits
// bytes, whatever window the data was compressed with (15, 32 KiB); with
// `dictionary`, preset; with `finished`, closed with its end and checksum,
// else flushed and left open.
std::vector<unsigned char> zlibStream(const std::vector<unsigned char> &bytes, int windowBits, bool finished,
                                      const std::string &dictionary = "");

// A zlib stream of `rows`, then `zeros` zero bytes more, closed.
std::vector<unsigned char> zlibStreamGoingOn(const std::vector<unsigned char> &rows, std::size_t zeros);

// The words before a tool's arguments in a script that runs it as an
// ordinary user, `then` (say, a limit) coming between the switch of user
// and the tool: as nobody when the tests run as root, else as this user.
// As nobody, the tool runs from a copy in `dir`, the script's folder, with
// a clean environment, since the build and its libraries may lie where
// nobody cannot reach.
std::string toolAsUser(const ScratchDir &dir, const std::string &then = "");

} // namespace testing_support

#endif
