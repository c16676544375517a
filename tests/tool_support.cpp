// Helpers for the tests of kalvoran-texture; see tool_support.h.
#include "tool_support.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <stb_image.h>
#include <stb_image_write.h>
#include <zlib.h>

#include "test_support.h"

namespace testing_support {

namespace {

// How `process` ended, within a minute.
Result resultOf(ChildProcess &process)
{
    // The status is set only if the process exits by itself within the minute. One ended by a
    // signal or still running leaves the status that Result starts with.
    Result result;
    if (process.waitForExit(60.0) && WIFEXITED(process.exitStatus()))
        result.status = WEXITSTATUS(process.exitStatus());
    // Read after the wait in either case, so a run that timed out or was killed still hands its
    // messages to the test.
    result.errors = process.errorOutput();
    return result;
}

// Deflates `length` bytes of `bytes` onto the end of `out`, with `flush`.
void deflateOnto(z_stream &zip, const unsigned char *bytes, std::size_t length, int flush,
                 std::vector<unsigned char> &out)
{
    // Output is collected in pieces of 64 KiB, so the size of the compressed data need not be
    // known beforehand.
    unsigned char piece[64 << 10];
    zip.next_in = const_cast<Bytef *>(bytes);
    zip.avail_in = uInt(length);
    // A piece filled to the brim may mean that zlib holds more output, so deflate runs again until
    // it leaves room. With 150000 bytes to come, that is two pieces of 65536 and one of 18928.
    do {
        zip.next_out = piece;
        zip.avail_out = uInt(sizeof piece);
        deflate(&zip, flush);
        out.insert(out.end(), piece, piece + (sizeof piece - zip.avail_out));
    } while (zip.avail_out == 0);
}

// The rows of the table of formats: each one's name and whether the tool
// reads it.
struct TableRow {
    const char *name;
    bool read;
};
// The table's reading column is written with one of these two macros. Here they drop the details
// and leave a plain bool, so the decoders need not be known to the tests.
#define READ(decoder, note, header, mediaTypes) true
#define NAMED_ONLY false
// Including the table with PICTURE_FORMAT defined as a braced pair turns each of its rows into one
// element, in the table's order. The macros must be defined before the include.
const TableRow tableRows[] = {
#define PICTURE_FORMAT(name, article, displayName, reading, ...) {displayName, reading},
#include "picture_format_table.h"
#undef PICTURE_FORMAT
};
#undef READ
#undef NAMED_ONLY

} // namespace

std::vector<std::string> formatsTheToolReads()
{
    std::vector<std::string> names;
    for (const TableRow &row : tableRows)
        if (row.read)
            names.push_back(row.name);
    return names;
}

// Commas separate the names except before the last, which gets lastJoin with a space on each side.
// With "or", three names give "A, B or C", two give "A or B", and one stands alone.
std::string formatsTheToolReadsJoined(const std::string &lastJoin)
{
    const std::vector<std::string> names = formatsTheToolReads();
    std::string list;
    for (std::size_t k = 0; k < names.size(); k++)
        list += (k == 0 ? "" : k + 1 == names.size() ? " " + lastJoin + " " : ", ") + names[k];
    return list;
}

Result runTool(const std::string &directory, std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), toolExecutable());
    ChildProcess tool(arguments, directory);
    return resultOf(tool);
}

std::string runToolOutput(const std::string &directory, const std::vector<std::string> &arguments)
{
    // The output goes to a scratch folder of its own, so the file that holds it does not turn up
    // among those in the directory under test.
    ScratchDir capture;
    // The shell takes the word after the script as $0, here the tool, and the rest as $@, so the
    // arguments reach the tool without being split or expanded. With exec the tool replaces the
    // shell, and the exit status is its own.
    std::vector<std::string> shell = {"/bin/sh", "-c", "exec \"$0\" \"$@\" > " + capture.file("out"),
                                      toolExecutable()};
    shell.insert(shell.end(), arguments.begin(), arguments.end());
    ChildProcess tool(shell, directory);
    // These checks record a failure but do not stop, so whatever output was written is still
    // returned.
    EXPECT_TRUE(tool.waitForExit(60.0));
    EXPECT_EQ(tool.exitStatus(), 0) << tool.errorOutput();
    const std::vector<unsigned char> out = readBytes(capture.file("out"));
    return std::string(out.begin(), out.end());
}

Result runShell(const std::string &directory, const std::string &script)
{
    // Scripts call the tool as "$T". The variable is set in the test process itself, from which
    // the shell inherits it, and it stays set afterwards.
    setenv("T", toolExecutable().c_str(), 1);
    ChildProcess shell({"/bin/sh", "-c", script, "sh"}, directory);
    return resultOf(shell);
}

std::vector<unsigned char> imageMagickPixels(const std::string &directory, const std::string &file,
                                             const std::string &options)
{
    // The suffix [0] takes the first image of a file that holds several. The result is bare RGBA
    // bytes without a header, so the caller has to know the sides.
    runShell(directory, std::string(imageMagick) + " '" + file + "[0]' " + options +
                            " -depth 8 rgba:magick-pixels.rgba");
    std::vector<unsigned char> pixels = readBytes(directory + "/magick-pixels.rgba");
    // Removed once read, so a later call whose conversion fails cannot take these pixels for its
    // own.
    std::remove((directory + "/magick-pixels.rgba").c_str());
    return pixels;
}

int largestDifference(const std::vector<unsigned char> &a, const std::vector<unsigned char> &b)
{
    // Different lengths give -1, which no real difference can be, so a test that expects 0 or a
    // small limit should also rule out negative results.
    if (a.size() != b.size())
        return -1;
    int largest = 0;
    for (std::size_t k = 0; k < a.size(); k++)
        largest = std::max(largest, std::abs(int(a[k]) - int(b[k])));
    return largest;
}

Image distinctPixels(int width, int height)
{
    // Red steps with the column and green with the row, so swapped, mirrored or shifted pixels
    // show up. Pixel (6, 4) is 250, 215, 86, 165. From column 7 on red wraps: 290 becomes 34.
    // Alpha is below 255 nearly everywhere in a small picture, so losing it shows too.
    Image image{width, height, {}};
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            image.rgba.insert(image.rgba.end(), {static_cast<unsigned char>(10 + 40 * x),
                                                 static_cast<unsigned char>(15 + 50 * y),
                                                 static_cast<unsigned char>(7 * x + 11 * y),
                                                 static_cast<unsigned char>(255 - 9 * (x + y))});
    return image;
}

Image quadrants(int side, const Rgb (&colours)[4])
{
    return Image{side, side, quadrantPicture(side, side, colours)};
}

std::string uprightQuadrantsProblem(const Picture &frame, const Rgb (&colours)[4])
{
    // In the frame y grows upwards, so 350 is the upper row. A picture drawn upside down would
    // have colours[2] at (150, 350) and fail at the first probe.
    const struct {
        int x, y;
        const Rgb &expected;
    } corners[] = {
        {150, 350, colours[0]}, // the picture's top left at the patch's top left
        {350, 350, colours[1]},
        {150, 150, colours[2]},
        {350, 150, colours[3]},
    };
    for (const auto &c : corners)
        if (const std::string problem = probe(frame, c.x, c.y, c.expected, 4); !problem.empty())
            return problem;
    return std::string();
}

void writePng(const Image &image, const std::string &path)
{
    // A fatal failure here leaves only this helper; the calling test goes on unless it checks for
    // it. The last argument is the length of a row in bytes, with no padding.
    ASSERT_TRUE(stbi_write_png(path.c_str(), image.width, image.height, 4, image.rgba.data(), image.width * 4));
}

Image readPicture(const std::string &path)
{
    Image image;
    int channels = 0;
    // The final 4 asks for RGBA whatever channels the file has. If decoding fails, rgba stays
    // empty, and that rather than the sides tells the caller so.
    unsigned char *pixels = stbi_load(path.c_str(), &image.width, &image.height, &channels, 4);
    if (pixels != nullptr) {
        image.rgba.assign(pixels, pixels + std::size_t(image.width) * image.height * 4);
        stbi_image_free(pixels);
    }
    return image;
}

void putBigEndian16(std::vector<unsigned char> &bytes, std::size_t at, unsigned value)
{
    // Overwrites bytes in place and does not grow the vector, so both positions must exist
    // already. 0x1234 is stored as 0x12, 0x34.
    bytes[at] = static_cast<unsigned char>(value >> 8);
    bytes[at + 1] = static_cast<unsigned char>(value);
}

void putBigEndian32(std::vector<unsigned char> &bytes, std::size_t at, std::uint32_t value)
{
    for (int k = 0; k < 4; k++)
        bytes[at + std::size_t(k)] = static_cast<unsigned char>(value >> (24 - 8 * k));
}

void announcePngSides(std::vector<unsigned char> &png, std::uint32_t width, std::uint32_t height)
{
    // The PNG must start with its signature and IHDR chunk: 8 bytes of signature, 4 of length and
    // 4 of type put the width at 16 and the height at 20.
    putBigEndian32(png, 16, width);
    putBigEndian32(png, 20, height);
    // The checksum covers the type and the 13 data bytes, 17 from offset 12, and is stored right
    // after them at 29. It has to be computed after both sides are in place.
    putBigEndian32(png, 29, std::uint32_t(crc32(0, &png[12], 17)));
}

bool announceHeifSides(std::vector<unsigned char> &heif, std::uint32_t width, std::uint32_t height)
{
    // The box's type, its version and flags, then the two sides.
    bool found = false;
    // A file can hold several such boxes, for instance for tiles or a thumbnail, so each one found
    // is changed. Searching on from at + 4 steps past the current match, and offset 0 means there
    // are no more.
    for (std::size_t at = offsetOf(heif, {'i', 's', 'p', 'e'}); at != 0 && at + 16 <= heif.size();
         at = offsetOf(heif, {'i', 's', 'p', 'e'}, at + 4)) {
        putBigEndian32(heif, at + 8, width);
        putBigEndian32(heif, at + 12, height);
        found = true;
    }
    return found;
}

std::size_t offsetOf(const std::vector<unsigned char> &bytes, std::initializer_list<unsigned char> marker,
                     std::size_t from)
{
    // Absence is reported as 0, so a marker at the very start looks the same as none. Use it for
    // markers that come later, with from no greater than the size.
    const auto at = std::search(bytes.begin() + long(from), bytes.end(), marker.begin(), marker.end());
    return at == bytes.end() ? 0 : std::size_t(at - bytes.begin());
}

bool setTiffEntry(std::vector<unsigned char> &tiff, unsigned tag, std::uint32_t value)
{
    // Only little-endian classic TIFF is handled; other input is left unchanged and gives false.
    if (tiff.size() < 8 || std::memcmp(tiff.data(), "II*\0", 4) != 0)
        return false;
    const std::size_t directory = tiff[4] | std::size_t(tiff[5]) << 8 | std::size_t(tiff[6]) << 16 | std::size_t(tiff[7]) << 24;
    if (directory + 2 > tiff.size())
        return false;
    const std::size_t entries = tiff[directory] | std::size_t(tiff[directory + 1]) << 8;
    // An entry takes 12 bytes: tag 2, type 2, count 4, value 4. The second condition stops the
    // walk where the data ends, even if the directory claims more entries.
    for (std::size_t entry = directory + 2; entry < directory + 2 + 12 * entries && entry + 12 <= tiff.size(); entry += 12) {
        if ((tiff[entry] | unsigned(tiff[entry + 1]) << 8) != tag)
            continue;
        // A 16-bit entry keeps its type while the value fits; otherwise the entry becomes a 32-bit
        // one. So 70000 is written as type 4 with the bytes 0x70, 0x11, 0x01, 0x00.
        const bool shortValue = tiff[entry + 2] == 3 && value <= 0xFFFF;
        const unsigned char fields[] = {static_cast<unsigned char>(shortValue ? 3 : 4), 0, 1, 0, 0, 0,
                                        static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                                        static_cast<unsigned char>(shortValue ? 0 : value >> 16),
                                        static_cast<unsigned char>(shortValue ? 0 : value >> 24)};
        // Ten bytes are replaced from the type on, with a count of 1; the tag before them stays.
        std::copy(std::begin(fields), std::end(fields), tiff.begin() + long(entry + 2));
        return true;
    }
    return false;
}

std::vector<unsigned char> pngAnnouncing(std::uint32_t width, std::uint32_t height)
{
    std::vector<unsigned char> png;
    const unsigned char pixel[4] = {1, 2, 3, 255};
    // The encoder hands over its output through the callback, which appends, so the order of the
    // pieces is kept.
    stbi_write_png_to_func(
        [](void *context, void *data, int size) {
            auto *out = static_cast<std::vector<unsigned char> *>(context);
            out->insert(out->end(), static_cast<unsigned char *>(data), static_cast<unsigned char *>(data) + size);
        },
        &png, 1, 1, 4, pixel, 4);
    // Only the header changes: the pixel data remains that of one pixel, so the file stays tiny
    // however large the sides it announces.
    announcePngSides(png, width, height);
    return png;
}

std::vector<unsigned char> tiffOfOneStrip(std::uint32_t width, std::uint32_t height)
{
    z_stream zip{};
    deflateInit(&zip, 1);
    // Four samples of 16 bits make 8 bytes a pixel. The same zero row is fed for each line, so the
    // whole picture is never held in memory.
    const std::vector<unsigned char> row(std::size_t(width) * 8);
    std::vector<unsigned char> compressed;
    // The stream is finished together with the last row, so height must be at least 1.
    for (std::uint32_t y = 0; y < height; y++)
        deflateOnto(zip, row.data(), row.size(), y + 1 == height ? Z_FINISH : Z_NO_FLUSH, compressed);
    deflateEnd(&zip);
    // Little-endian: the header, the strip, four bits-per-sample values, then
    // the directory.
    std::vector<unsigned char> tiff = {'I', 'I', 42, 0, 0, 0, 0, 0};
    auto put16 = [&](unsigned value) { tiff.insert(tiff.end(), {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8)}); };
    auto put32 = [&](std::uint32_t value) {
        for (int k = 0; k < 4; k++)
            tiff.push_back(static_cast<unsigned char>(value >> (8 * k)));
    };
    tiff.insert(tiff.end(), compressed.begin(), compressed.end());
    // TIFF wants offsets to be even, so an odd strip gets a padding byte. The strip's byte count
    // below leaves it out.
    if (tiff.size() % 2)
        tiff.push_back(0);
    // Four 16-bit values do not fit in an entry's 4-byte value field, so they stand here and the
    // entry holds their offset.
    const std::uint32_t bits = std::uint32_t(tiff.size());
    for (int k = 0; k < 4; k++)
        put16(16);
    // Where the directory starts is known only now, so the zeros left in header bytes 4 to 7 are
    // filled in here.
    const std::uint32_t directory = std::uint32_t(tiff.size());
    for (int k = 0; k < 4; k++)
        tiff[4 + k] = static_cast<unsigned char>(directory >> (8 * k));
    // The entries must stay in ascending order of tag. The strip's offset is 8, straight after the
    // header.
    const struct {
        unsigned tag, type;
        std::uint32_t count, value;
    } entries[] = {
        {256, 4, 1, width}, {257, 4, 1, height}, {258, 3, 4, bits}, {259, 3, 1, 8},     {262, 3, 1, 2},
        {273, 4, 1, 8},     {277, 3, 1, 4},      {278, 4, 1, height}, {279, 4, 1, std::uint32_t(compressed.size())},
        {338, 3, 1, 2},
    };
    put16(sizeof entries / sizeof entries[0]);
    for (const auto &e : entries) {
        put16(e.tag);
        put16(e.type);
        put32(e.count);
        // Even 16-bit values can go out as 32 bits: in little-endian order they land in the first
        // two bytes of the field, where a reader looks for them.
        put32(e.value);
    }
    // A zero offset to the next directory ends the chain.
    put32(0);
    return tiff;
}

std::vector<unsigned char> storedPng(std::uint32_t width, std::uint32_t height)
{
    std::vector<unsigned char> rows;
    for (std::uint32_t y = 0; y < height; y++) {
        // Each row starts with its filter type, 0 for none.
        rows.push_back(0);
        for (std::uint32_t x = 0; x < width; x++)
            rows.insert(rows.end(), {static_cast<unsigned char>(x), static_cast<unsigned char>(y), 90, 255});
    }
    std::vector<unsigned char> compressed(compressBound(uLong(rows.size())));
    uLongf length = uLongf(compressed.size());
    // Level 0 stores the rows uncompressed, so the file is slightly larger than its pixels: 100 by
    // 100 takes 100 * 401 = 40100 bytes before the wrapping. length goes in as the room available
    // and comes back as the size used.
    compress2(compressed.data(), &length, rows.data(), uLong(rows.size()), 0);
    compressed.resize(length);
    std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    auto chunk = [&](const char *type, const std::vector<unsigned char> &data) {
        for (int k = 0; k < 4; k++)
            png.push_back(static_cast<unsigned char>(data.size() >> (24 - 8 * k)));
        // Taken after the length field, because a chunk's checksum covers its type and data but
        // not its length.
        const std::size_t start = png.size();
        png.insert(png.end(), type, type + 4);
        png.insert(png.end(), data.begin(), data.end());
        const std::uint32_t crc = std::uint32_t(crc32(0, &png[start], uInt(png.size() - start)));
        for (int k = 0; k < 4; k++)
            png.push_back(static_cast<unsigned char>(crc >> (24 - 8 * k)));
    };
    std::vector<unsigned char> header;
    for (std::uint32_t side : {width, height})
        for (int k = 0; k < 4; k++)
            header.push_back(static_cast<unsigned char>(side >> (24 - 8 * k)));
    header.insert(header.end(), {8, 6, 0, 0, 0});
    chunk("IHDR", header);
    chunk("IDAT", compressed);
    chunk("IEND", {});
    return png;
}

std::vector<unsigned char> greyPngOfStream(std::uint32_t width, std::uint32_t height,
                                           const std::vector<unsigned char> &stream)
{
    std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    auto chunk = [&](const char *type, const unsigned char *data, std::size_t length) {
        // Type and data are joined first so that one crc32 call covers both.
        std::vector<unsigned char> typeAndData(type, type + 4);
        typeAndData.insert(typeAndData.end(), data, data + length);
        png.resize(png.size() + 4);
        putBigEndian32(png, png.size() - 4, std::uint32_t(length));
        png.insert(png.end(), typeAndData.begin(), typeAndData.end());
        png.resize(png.size() + 4);
        putBigEndian32(png, png.size() - 4, std::uint32_t(crc32(0, typeAndData.data(), uInt(typeAndData.size()))));
    };
    std::vector<unsigned char> header(13, 0);
    putBigEndian32(header, 0, width);
    putBigEndian32(header, 4, height);
    header[8] = 8; // bits a sample; grey, deflate, no filter method, not interlaced
    chunk("IHDR", header.data(), header.size());
    // The stream is passed on unchecked, so it may be cut short or not match the sides. It is
    // split over IDAT chunks: 150000 bytes become 65536, 65536 and 18928, and an empty stream
    // gives none.
    for (std::size_t at = 0; at < stream.size(); at += 65536)
        chunk("IDAT", stream.data() + at, std::min<std::size_t>(65536, stream.size() - at));
    chunk("IEND", nullptr, 0);
    return png;
}

std::vector<unsigned char> zlibStream(const std::vector<unsigned char> &bytes, int windowBits, bool finished,
                                      const std::string &dictionary)
{
    z_stream zip{};
    // Compression uses the full 32 KiB window whatever windowBits says; that number goes only into
    // the header, so matches may reach further back than the header announces.
    deflateInit2(&zip, 6, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
    if (!dictionary.empty())
        deflateSetDictionary(&zip, reinterpret_cast<const Bytef *>(dictionary.data()), uInt(dictionary.size()));
    std::vector<unsigned char> out(deflateBound(&zip, uLong(bytes.size())) + 64);
    zip.next_in = const_cast<Bytef *>(bytes.data());
    zip.avail_in = uInt(bytes.size());
    zip.next_out = out.data();
    zip.avail_out = uInt(out.size());
    // One call has to take all the input, hence the ample buffer. A sync flush writes out all the
    // data but neither a final block nor the checksum, which leaves the stream unfinished.
    deflate(&zip, finished ? Z_FINISH : Z_SYNC_FLUSH);
    out.resize(out.size() - zip.avail_out);
    deflateEnd(&zip);
    // The header's window, its check bits mended.
    out[0] = static_cast<unsigned char>(((windowBits - 8) << 4) | 8);
    // Clears the five check bits and keeps the level and the flag for a preset dictionary.
    out[1] = static_cast<unsigned char>(out[1] & 0xE0);
    // The two header bytes, read as one big-endian number, must be a multiple of 31. For
    // windowBits 8 and 0x80 left here, 2176 % 31 is 6, so 25 is added and 2201 is 31 * 71. The
    // outer remainder turns an addition of 31 into 0.
    out[1] = static_cast<unsigned char>(out[1] + (31 - (out[0] * 256 + out[1]) % 31) % 31);
    return out;
}

std::vector<unsigned char> zlibStreamGoingOn(const std::vector<unsigned char> &rows, std::size_t zeros)
{
    z_stream zip{};
    deflateInit(&zip, 6);
    std::vector<unsigned char> out;
    // One block of 1 MiB is fed again and again, so a huge run of zeros costs little memory. For
    // 2500000 zeros, the last piece is 402848.
    const std::vector<unsigned char> zero(1 << 20, 0);
    deflateOnto(zip, rows.data(), rows.size(), Z_NO_FLUSH, out);
    for (std::size_t done = 0; done < zeros; done += zero.size())
        deflateOnto(zip, zero.data(), std::min(zero.size(), zeros - done), Z_NO_FLUSH, out);
    // Without new input this writes what zlib still holds, then the final block and checksum, so
    // rows and zeros form one complete stream.
    deflateOnto(zip, nullptr, 0, Z_FINISH, out);
    deflateEnd(&zip);
    return out;
}

std::string toolAsUser(const ScratchDir &dir, const std::string &then)
{
    // Without root the tool runs as the current user, through the $T that runShell sets. The text
    // ends in a space so that the caller can append arguments.
    if (geteuid() != 0)
        return "exec " + then + " \"$T\" ";
    // Copied once per folder, since several scripts may share it.
    if (!std::filesystem::exists(dir.file("tool")))
        std::filesystem::copy_file(toolExecutable(), dir.file("tool"));
    // env -i empties the environment, T included, so the copy is called by a relative path and the
    // script has to run in dir. The command in then runs after the switch to the unprivileged
    // user.
    return "exec env -i PATH=/usr/bin:/bin setpriv --reuid=65534 --regid=65534 --clear-groups " + then + " ./tool ";
}

} // namespace testing_support
