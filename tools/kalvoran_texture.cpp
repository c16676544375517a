// kalvoran-texture: makes, converts and inspects the editor's texture files.
//
//   kalvoran-texture import IMAGE [-o FILE] [--as-is]
//   kalvoran-texture export FILE -o IMAGE.png [--as-is]
//   kalvoran-texture info FILE
//   kalvoran-texture pattern [-o FILE] [--size N]
//
// Pictures are decoded by stb_image. By default a picture is laid out so that
// it appears upright on the editor's initial patch; --as-is copies its rows in
// order instead. "-" as an input is standard input, as an output standard
// output. Outputs go through output_file, so a failed command leaves no
// partial or changed file behind. This file owns the command line.
// Exit status: 0 done, 1 failed, 2 wrong usage.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <stb_image.h>
#include <stb_image_write.h>

#include "file_input.h"
#include "output_file.h"
#include "picture_format.h"
#include "texture_file.h"
#include "texture_layout.h"
#include "tool_failure.h"

namespace {

// Turns a command line into one of four jobs on texture files: importing a picture, exporting one,
// printing a file's facts or drawing a test pattern. Control runs from main through run, which
// picks the command's function and has parseArguments sort the words for it; the functions share
// no changing state, only the Arguments they are handed. The ones that write all keep one order:
// check the words, make the OutputFile, produce the pixels, write them, and call commit() last.
// Problems travel as exceptions, UsageError for a wrong command line and Failure for the rest, and
// main alone turns them into messages and exit statuses.
const char usageText[] =
    "usage: kalvoran-texture COMMAND ...\n"
    "\n"
    "  import IMAGE [-o FILE] [--as-is]\n"
    "      convert a PNG, JPEG or GIF (first frame) picture\n"
    "      into a texture file (default FILE texture.dat) that shows it upright\n"
    "      on the editor's patch; --as-is copies the picture's rows in order\n"
    "      (IMAGE - reads standard input)\n"
    "  export FILE -o IMAGE.png [--as-is]\n"
    "      write a texture file's picture as PNG, undoing import's layout\n"
    "  info FILE\n"
    "      print a texture file's sides, internal format and sizes\n"
    "  pattern [-o FILE] [--size N]\n"
    "      write the default texture, N x N pixels (default 256)\n"
    "\n"
    "  -o -           write to standard output\n"
    "  -h, --help     show this text\n"
    "  --version      show the version\n"
    "\n"
    "Exit status: 0 done, 1 failed, 2 wrong usage.\n";

// KALVORAN_VERSION is joined to its neighbours as adjacent string literals, so the build must
// define it as a quoted string; a bare number would not compile.
const char versionText[] =
    "kalvoran-texture (Kalvoran) " KALVORAN_VERSION "\n"
    "Copyright (c) 2026 the Kalvoran developers\n"
    "License: MIT <https://opensource.org/licenses/MIT>\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

// The sides a PNG's header announces. stb_image refuses PNGs of more than
// 2^30 bytes of pixels, but once every other decoder has had its try it only
// says "unknown image type"; the header tells the real reason.
bool pngSides(const std::vector<unsigned char> &start, std::uint32_t *width, std::uint32_t *height)
{
    // The first 16 bytes of a PNG: its 8-byte signature, then the length (13) and the name of the
    // IHDR chunk, which the format requires to come first. The sides follow directly.
    static const unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13,
                                              'I',  'H', 'D', 'R'};
    // 24 bytes are the 16 compared here plus two 4-byte sides, so the reads below stay inside
    // `start`. On false, *width and *height are left as they were.
    if (start.size() < 24 || !std::equal(signature, signature + 16, start.begin()))
        return false;
    // PNG stores numbers with the highest byte first: 0, 0, 1, 44 gives 1 * 256 + 44 = 300. Each
    // byte is widened to unsigned before its shift, as shifting a promoted int by 24 could reach
    // the sign bit.
    auto bigEndian = [&](std::size_t at) {
        return std::uint32_t(start[at]) << 24 | std::uint32_t(start[at + 1]) << 16 |
               std::uint32_t(start[at + 2]) << 8 | std::uint32_t(start[at + 3]);
    };
    *width = bigEndian(16);
    *height = bigEndian(20);
    return true;
}

// Reads and checks a texture file, with the editor's own check and message.
struct TextureFile {
    // The whole file, header included; the pixels start textureHeaderSize bytes in, and whatever
    // follows them is kept too.
    std::vector<unsigned char> bytes;
    // The sides as the file stores them. For an upright layout the picture's width is the file's
    // height and the other way round, so these are not to be taken for the picture's own sides.
    int width = 0, height = 0, internalFormat = 0;
};

TextureFile readTextureFile(const std::string &path)
{
    TextureFile texture;
    texture.bytes = readWholeInput(path);
    // An empty string means the file passed; anything else is the complete message for the user,
    // thrown unchanged.
    const std::string problem = checkTextureFile(inputName(path).c_str(), texture.bytes.data(), texture.bytes.size(),
                                                 &texture.width, &texture.height, &texture.internalFormat);
    if (!problem.empty())
        throw Failure(problem);
    return texture;
}

// The machine's memory in bytes, as pages times page size. runImport holds a picture's decoded
// size against it before decoding.
std::uint64_t physicalMemory()
{
    // sysconf gives -1 for a value it cannot tell, hence the signed types and the tests for more
    // than 0 before the conversion to unsigned.
    const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
    // An unknown amount becomes the largest number, so that the comparison in runImport then
    // refuses nothing.
    return pages > 0 && pageSize > 0 ? std::uint64_t(pages) * std::uint64_t(pageSize) : UINT64_MAX;
}

// Command-line words after the command: the operands in order, and the
// options that take a value or none.
struct Arguments {
    std::vector<std::string> operands;
    // Empty stands for "not given": import and pattern then use their default name, export
    // refuses, and info goes on.
    std::string output;
    // Kept as text, so that runPattern can check it and quote it in its message.
    std::string size;
    bool asIs = false;
    bool help = false, version = false;
};

// `argv` starts after the command word here. The two flags say which options this command knows;
// an option it does not know is refused as unknown. -o is taken for every command, and runInfo
// turns it down itself. A repeated option keeps its last value.
Arguments parseArguments(int argc, char **argv, const std::string &command, bool takesAsIs, bool takesSize)
{
    Arguments parsed;
    for (int i = 0; i < argc; i++) {
        const std::string arg = argv[i];
        const bool takesValue = arg == "-o" || (takesSize && arg == "--size");
        // Tested before any argv[++i] below, which would otherwise step past the last word.
        if (takesValue && i + 1 >= argc)
            throw UsageError(command + ": " + arg + " needs a value");
        // The next word is taken whatever it looks like, so `-o -` gives "-" as the output and not
        // an operand.
        if (arg == "-o")
            parsed.output = argv[++i];
        else if (takesSize && arg == "--size")
            parsed.size = argv[++i];
        else if (takesAsIs && arg == "--as-is")
            parsed.asIs = true;
        else if (arg == "-h" || arg == "--help")
            parsed.help = true;
        else if (arg == "--version")
            parsed.version = true;
        else if (arg.size() > 1 && arg[0] == '-')
            throw UsageError(command + ": unknown option '" + arg + "'");
        else
            parsed.operands.push_back(arg);
    }
    return parsed;
}

// Called by each command rather than by parseArguments, so that `import --help` can be answered
// with no file name given.
void expectOperands(const Arguments &arguments, const std::string &command, std::size_t count)
{
    if (arguments.operands.size() != count)
        throw UsageError(command + ": expects " + std::to_string(count) + " file name" + (count == 1 ? "" : "s") +
                         ", got " + std::to_string(arguments.operands.size()));
}

// A command that turns `image` into a PNG this tool reads, for a message.
std::string conversionExample(const std::string &image)
{
    if (image == standardStreamName)
        return "convert - png:- | kalvoran-texture import -";
    // The dot must lie in the last path component and not be the first character after a slash:
    // "a.b/photo" and "dir/.photo" have no extension, and ".png" is added to the whole name.
    // "dir/photo.webp" becomes "dir/photo.png".
    const std::size_t dot = image.find_last_of('.'), slash = image.find_last_of('/');
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    const std::string png = (hasExtension ? image.substr(0, dot) : image) + ".png";
    // Makes a word fit to paste into a shell. Plain words stay as they are; others go in single
    // quotes, so "my cat.webp" is shown as 'my cat.webp'.
    auto quoted = [](const std::string &word) {
        if (word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._/+-") ==
            std::string::npos)
            return word;
        std::string quotedWord = "'";
        // Nothing can be escaped inside single quotes, so a quote in the name closes them, adds an
        // escaped quote and opens them again.
        for (char c : word)
            quotedWord += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return quotedWord + "'";
    };
    return "convert " + quoted(image) + " " + quoted(png);
}

int runImport(const Arguments &arguments)
{
    expectOperands(arguments, "import", 1);
    const std::string &image = arguments.operands[0];
    const std::string name = inputName(image);
    // Every throw from here on leaves the function before commit() is reached.
    OutputFile out(arguments.output.empty() ? "texture.dat" : arguments.output, {image});
    const std::vector<unsigned char> bytes = readWholeInput(image);
    // stb_image takes the length as an int; a larger one would not survive the conversion below.
    if (bytes.size() > std::size_t(INT_MAX))
        throw Failure(name + ": a file of " + std::to_string(bytes.size()) + " bytes is too large to decode");
    const int length = int(bytes.size());

    // Only the formats told by their signature reach the decoder, so that
    // its riskier paths (PNM, PSD, BMP, TGA among them) never see a byte.
    const PictureFormat format = pictureFormatOf(bytes.data(), bytes.size());
    if (!pictureFormatIsRead(format))
        throw Failure(name +
                      (format == PictureFormat::unknown
                           ? std::string(": not a picture this tool can read (it reads PNG, JPEG and GIF)")
                           : std::string(": a ") + pictureFormatName(format) + " picture, which this tool does not read") +
                      "; convert it to PNG first, for example with ImageMagick: " + conversionExample(image));

    int width = 0, height = 0, channels = 0;
    // Reads the sides without decoding the pixels, so that the memory check can come before the
    // large allocation.
    if (!stbi_info_from_memory(bytes.data(), length, &width, &height, &channels)) {
        std::uint32_t pngWidth = 0, pngHeight = 0;
        if (pngSides(bytes, &pngWidth, &pngHeight))
            throw Failure(name + ": a " + std::to_string(pngWidth) + " x " + std::to_string(pngHeight) +
                          " PNG picture is too large to decode");
        throw Failure(name + ": not a " + std::string(pictureFormatName(format)) + " picture this tool can read (" +
                      stbi_failure_reason() + ")");
    }
    // Four bytes a pixel, as asked of the decoder below. The product needs 64 bits: 40000 x 30000
    // pixels take 4,800,000,000 bytes, more than 32 bits hold. Two int sides times 4 still fit.
    const std::uint64_t pixelBytes = std::uint64_t(width) * std::uint64_t(height) * 4;
    const std::uint64_t memory = physicalMemory();
    if (pixelBytes > memory)
        throw Failure(name + ": a " + std::to_string(width) + " x " + std::to_string(height) + " picture needs " +
                      std::to_string(pixelBytes) + " bytes, more than this machine's " + std::to_string(memory) +
                      " bytes of memory");

    // The last argument asks for four channels whatever the picture has, which is the pixel size
    // writeTextureFile is given; `channels` only tells what the picture had.
    unsigned char *picture = stbi_load_from_memory(bytes.data(), length, &width, &height, &channels, 4);
    if (picture == nullptr)
        throw Failure(name + ": cannot decode the picture (" + stbi_failure_reason() + ")");
    const bool written = writeTextureFile(out.file(), picture, width, height,
                                          arguments.asIs ? Layout::asIs : Layout::upright);
    // Freed before the result is looked at, so that a failed write releases the picture too.
    stbi_image_free(picture);
    if (!written)
        throw Failure(systemError("cannot write " + out.name()));
    out.commit();
    return 0;
}

// Receives the PNG from stb_image_write in pieces. The callback returns nothing, so a short write
// shows only in the stream's error flag, which runExport reads afterwards.
void writeToFile(void *context, void *data, int size)
{
    std::fwrite(data, 1, std::size_t(size), static_cast<std::FILE *>(context));
}

int runExport(const Arguments &arguments)
{
    expectOperands(arguments, "export", 1);
    if (arguments.output.empty())
        throw UsageError("export: -o IMAGE.png is required");
    OutputFile out(arguments.output, {arguments.operands[0]});
    const TextureFile texture = readTextureFile(arguments.operands[0]);
    // stb_image_write takes the row length, width * 4, as an int, so a side may be at most
    // 536,870,911. Both sides are tested because the upright layout makes the file's height the
    // picture's width.
    if (std::uint64_t(texture.width) * 4 > std::uint64_t(INT32_MAX) ||
        std::uint64_t(texture.height) * 4 > std::uint64_t(INT32_MAX))
        throw Failure(inputName(arguments.operands[0]) + ": too large to write as PNG");

    int width = 0, height = 0;
    const std::vector<unsigned char> picture =
        pictureFromTexturePixels(texture.bytes.data() + textureHeaderSize, texture.width, texture.height,
                                 arguments.asIs ? Layout::asIs : Layout::upright, &width, &height);
    // Two separate failures: the return value tells whether the PNG could be made, ferror whether
    // its bytes could be written.
    if (!stbi_write_png_to_func(writeToFile, out.file(), width, height, 4, picture.data(), width * 4) ||
        std::ferror(out.file()))
        throw Failure(systemError("cannot write " + out.name()));
    out.commit();
    return 0;
}

int runInfo(const Arguments &arguments)
{
    expectOperands(arguments, "info", 1);
    if (!arguments.output.empty())
        throw UsageError("info: takes no -o");
    const TextureFile texture = readTextureFile(arguments.operands[0]);
    // What the sides call for, not what the file holds; a 256 x 256 texture gives 262,144. The
    // "after pixels" figure is the file's remainder, an unsigned subtraction that counts on the
    // check in readTextureFile.
    const std::uint64_t pixelBytes = textureFileSizeFor(texture.width, texture.height) - textureHeaderSize;
    std::printf("width:           %d\n", texture.width);
    std::printf("height:          %d\n", texture.height);
    std::printf("internal format: %d\n", texture.internalFormat);
    std::printf("header:          %zu bytes\n", textureHeaderSize);
    std::printf("pixels:          %llu bytes\n", static_cast<unsigned long long>(pixelBytes));
    std::printf("after pixels:    %llu bytes\n",
                static_cast<unsigned long long>(texture.bytes.size() - textureHeaderSize - pixelBytes));
    std::printf("file:            %zu bytes\n", texture.bytes.size());
    return 0;
}

// The default picture, n x n. In the editor a file row runs up the screen and
// successive rows go to the right, so red grows upwards, green to the right,
// and the black-and-white mark on the first pixel sits at the lower-left.
std::vector<unsigned char> patternPixels(int n)
{
    std::vector<unsigned char> rgba(std::size_t(n) * n * 4);
    // The board has eight squares a side, 32 pixels each for n = 256. Below 8 pixels a square is
    // one pixel, since 0 would divide by zero further down.
    const int square = n >= 8 ? n / 8 : 1;
    const int mark = n >= 16 ? n / 16 : 1;
    for (int row = 0; row < n; row++) {
        for (int column = 0; column < n; column++) {
            unsigned char *pixel = &rgba[(std::size_t(row) * n + column) * 4];
            // Neighbouring squares differ by one in row or column number, so the parity of the sum
            // alternates like a chessboard.
            const bool darkSquare = ((row / square) + (column / square)) % 2 == 1;
            const int shade = darkSquare ? 160 : 255;
            // Multiplied before dividing, or the integer quotient would be 0 throughout. For n =
            // 256 the last column gives 255 * 255 / 256 = 254 at full shade and 159 in a dark
            // square.
            pixel[0] = static_cast<unsigned char>(shade * column / n);
            pixel[1] = static_cast<unsigned char>(shade * row / n);
            pixel[2] = static_cast<unsigned char>(darkSquare ? 96 : 192);
            pixel[3] = 255;
            if (row < mark && column < mark) {
                // The mark is a white square in a one-pixel black rim, 16 pixels wide for n = 256.
                // Under 3 pixels, that is for n below 48, there is no inside and it is all black.
                const bool rim = row == 0 || column == 0 || row == mark - 1 || column == mark - 1;
                const unsigned char grey = rim || mark < 3 ? 0 : 255;
                pixel[0] = pixel[1] = pixel[2] = grey;
            }
        }
    }
    return rgba;
}

int runPattern(const Arguments &arguments)
{
    expectOperands(arguments, "pattern", 0);
    int size = 256;
    if (!arguments.size.empty()) {
        char *end = nullptr;
        // strtol sets errno on overflow but does not clear it on success, so an old value would
        // look like an error.
        errno = 0;
        const long value = std::strtol(arguments.size.c_str(), &end, 10);
        // *end catches trailing characters, as in "64x", and words with no number at all, where
        // end stays at the start.
        if (errno != 0 || *end != '\0' || value < 1 || value > 8192)
            throw UsageError("pattern: --size takes a whole number from 1 to 8192, not '" + arguments.size + "'");
        size = int(value);
    }
    OutputFile out(arguments.output.empty() ? "texture.dat" : arguments.output, {});
    // The pattern's rows are already in file order.
    if (!writeTextureFile(out.file(), patternPixels(size).data(), size, size, Layout::asIs))
        throw Failure(systemError("cannot write " + out.name()));
    out.commit();
    return 0;
}

int run(int argc, char **argv)
{
    if (argc < 2)
        throw UsageError("no command given");
    const std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(usageText, stdout);
        return 0;
    }
    if (command == "--version") {
        std::fputs(versionText, stdout);
        return 0;
    }
    // Skips the program's name and the command, so that parseArguments sees only the words after
    // it.
    argc -= 2;
    argv += 2;
    int (*const runCommand)(const Arguments &) = command == "import"    ? runImport
                                                 : command == "export"  ? runExport
                                                 : command == "info"    ? runInfo
                                                 : command == "pattern" ? runPattern
                                                                        : nullptr;
    if (runCommand == nullptr)
        throw UsageError("unknown command '" + command + "'");
    const Arguments arguments = parseArguments(argc, argv, command, command == "import" || command == "export",
                                               command == "pattern");
    // Acted on only after all words are parsed, so an unknown option beside --help is still an
    // error.
    if (arguments.help || arguments.version) {
        std::fputs(arguments.help ? usageText : versionText, stdout);
        return 0;
    }
    return runCommand(arguments);
}

} // namespace

int main(int argc, char **argv)
{
    try {
        // Output to stdout may sit in a buffer until flushed, so a full disk can first show in the
        // flush below; without it the command would report success.
        const int status = run(argc, argv);
        // What info and --help print must have arrived.
        if (std::fflush(stdout) != 0 || std::ferror(stdout))
            throw Failure(systemError("cannot write standard output"));
        return status;
    } catch (const UsageError &error) {
        std::fprintf(stderr, "kalvoran-texture: %s\n%s", error.what(), usageText);
        return 2;
    } catch (const Failure &error) {
        std::fprintf(stderr, "kalvoran-texture: %s\n", error.what());
        return 1;
    } catch (const std::bad_alloc &) {
        // Reached when a buffer for a whole file or picture cannot be allocated; it counts as a
        // failure, not as wrong usage.
        std::fprintf(stderr, "kalvoran-texture: out of memory\n");
        return 1;
    }
}
