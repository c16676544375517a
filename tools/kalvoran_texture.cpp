// kalvoran-texture: makes and inspects the editor's texture files.
//
//   kalvoran-texture pattern [-o FILE] [--size N]
//       writes the default texture: a checkerboard over a colour gradient
//       with a mark on the first pixel, so the patch's orientation shows.
//
// Output files are written beside the target under a temporary name and
// renamed into place, so a failed command leaves no partial file behind.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const char usageText[] =
    "usage: kalvoran-texture pattern [-o FILE] [--size N]\n"
    "\n"
    "  pattern   write the default texture (default FILE texture.dat, N 256)\n";

// Exit statuses: 1 for a failure, 2 for a command line that makes no sense.
[[noreturn]] void fail(const std::string &message)
{
    std::fprintf(stderr, "kalvoran-texture: %s\n", message.c_str());
    std::exit(1);
}

[[noreturn]] void usageError(const std::string &message)
{
    std::fprintf(stderr, "kalvoran-texture: %s\n%s", message.c_str(), usageText);
    std::exit(2);
}

void appendInt32(std::vector<unsigned char> &out, std::int32_t value)
{
    const std::uint32_t bits = std::uint32_t(value);
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<unsigned char>(bits >> shift));
}

// Writes `bytes` to `path` through a temporary file in the same directory, so
// the target is either the complete new file or untouched.
void writeFileAtomically(const std::string &path, const std::vector<unsigned char> &bytes)
{
    std::string temporary = path + ".XXXXXX";
    const int fd = mkstemp(&temporary[0]);
    if (fd < 0)
        fail("cannot write " + path + ": " + std::strerror(errno));
    // mkstemp makes the file private; give it the permissions a plain create would.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    FILE *out = fdopen(fd, "wb");
    bool ok = out != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    ok = (out != nullptr && std::fclose(out) == 0) && ok;
    if (!ok || std::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        std::remove(temporary.c_str());
        fail("cannot write " + path + ": " + std::strerror(error));
    }
}

// A texture file with internal format 4 (RGBA) from `width` x `height` pixels,
// row 0 first.
std::vector<unsigned char> textureFileBytes(int width, int height, const std::vector<unsigned char> &rgba)
{
    std::vector<unsigned char> bytes;
    bytes.reserve(12 + rgba.size());
    appendInt32(bytes, width);
    appendInt32(bytes, height);
    appendInt32(bytes, 4);
    bytes.insert(bytes.end(), rgba.begin(), rgba.end());
    return bytes;
}

// The default picture, n x n. In the editor a file row runs up the screen and
// successive rows go to the right, so red grows upwards, green to the right,
// and the black-and-white mark on the first pixel sits at the lower-left.
std::vector<unsigned char> patternPixels(int n)
{
    std::vector<unsigned char> rgba(std::size_t(n) * n * 4);
    const int square = n >= 8 ? n / 8 : 1;
    const int mark = n >= 16 ? n / 16 : 1;
    for (int row = 0; row < n; row++) {
        for (int column = 0; column < n; column++) {
            unsigned char *pixel = &rgba[(std::size_t(row) * n + column) * 4];
            const bool darkSquare = ((row / square) + (column / square)) % 2 == 1;
            const int shade = darkSquare ? 160 : 255;
            pixel[0] = static_cast<unsigned char>(shade * column / n);
            pixel[1] = static_cast<unsigned char>(shade * row / n);
            pixel[2] = static_cast<unsigned char>(darkSquare ? 96 : 192);
            pixel[3] = 255;
            if (row < mark && column < mark) {
                const bool rim = row == 0 || column == 0 || row == mark - 1 || column == mark - 1;
                const unsigned char grey = rim || mark < 3 ? 0 : 255;
                pixel[0] = pixel[1] = pixel[2] = grey;
            }
        }
    }
    return rgba;
}

int parseSide(const char *text)
{
    char *end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < 1 || value > 8192)
        usageError(std::string("--size takes a whole number from 1 to 8192, not '") + text + "'");
    return int(value);
}

int runPattern(int argc, char **argv)
{
    std::string output = "texture.dat";
    int size = 256;
    for (int i = 0; i < argc; i++) {
        const std::string arg = argv[i];
        if ((arg == "-o" || arg == "--size") && i + 1 >= argc)
            usageError(arg + " needs a value");
        if (arg == "-o")
            output = argv[++i];
        else if (arg == "--size")
            size = parseSide(argv[++i]);
        else
            usageError("pattern: unexpected argument '" + arg + "'");
    }
    writeFileAtomically(output, textureFileBytes(size, size, patternPixels(size)));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        usageError("no command given");
    const std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(usageText, stdout);
        return 0;
    }
    if (command == "pattern")
        return runPattern(argc - 2, argv + 2);
    usageError("unknown command '" + command + "'");
}
