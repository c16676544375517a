// kalvoran-texture: makes, converts and inspects the editor's texture files.
//
//   kalvoran-texture import IMAGE [-o FILE] [--as-is]
//   kalvoran-texture export FILE -o IMAGE.png [--as-is]
//   kalvoran-texture info FILE
//   kalvoran-texture pattern [-o FILE] [--size N]
//   kalvoran-texture show [IMAGE] [--as-is]
//
// Pictures are decoded by picture_decode, in the sandbox of decode_sandbox. By default a picture is laid out so that
// it appears upright on the editor's initial patch; --as-is copies its rows in
// order instead. "-" as an input is standard input, as an output standard
// output; "--" ends the options. Outputs go through output_file, so a failed
// command leaves no partial or changed file behind. show imports a picture
// into a private folder and starts the editor there (show.h), what a
// desktop's "Open with" runs. This file owns the command line.
// Exit status: 0 done, 1 failed, 2 wrong usage.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "decode_sandbox.h"
#include "file_input.h"
#include "output_file.h"
#include "picture_decode.h"
#include "picture_encode.h"
#ifndef _WIN32
#include "show.h"
#endif
#include "texture_file.h"
#include "texture_layout.h"
#include "tool_failure.h"

namespace {

// The formats import reads are those of the table of formats.
std::string usageText()
{
    return
        "usage: kalvoran-texture COMMAND ...\n"
        "\n"
        "  import IMAGE [-o FILE] [--as-is]\n"
        "      convert a " + formatsRead("or", true) + " picture\n"
        "      into a texture file (default FILE texture.dat) that shows it upright\n"
        "      on the editor's patch; --as-is copies the picture's rows in order\n"
        "      (IMAGE - reads standard input)\n"
        "  export FILE -o IMAGE.png [--as-is]\n"
        "      write a texture file's picture as PNG, or as JPEG or WebP when\n"
        "      IMAGE ends in .jpg, .jpeg or .webp, undoing import's layout\n"
        "  info FILE\n"
        "      print a texture file's sides, internal format and sizes\n"
        "  pattern [-o FILE] [--size N]\n"
        "      write the default texture, N x N pixels (default 256)\n"
#ifndef _WIN32
        "  show [IMAGE] [--as-is]\n"
        "      import IMAGE into a private temporary folder, start the editor\n"
        "      there and remove the folder when the editor ends; without IMAGE,\n"
        "      show the default texture\n"
#endif
        "\n"
        "  -o -           write to standard output\n"
        "  --             end the options: a later word starting with - is a file\n"
        "  -h, --help     show this text\n"
        "  --version      show the version\n"
        "\n"
        "The editor, kalvoran, shows the texture.dat of the folder it starts in;\n"
        "give a folder one with 'kalvoran-texture pattern' or\n"
        "'kalvoran-texture import PICTURE', then start kalvoran there.\n"
        "\n"
        "Exit status: 0 done, 1 failed, 2 wrong usage.\n";
}

const char versionText[] =
    "kalvoran-texture (Kalvoran) " KALVORAN_VERSION "\n"
    "Copyright (c) 2026 the Kalvoran developers\n"
    "License: MIT <https://opensource.org/licenses/MIT>\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

// Reads and checks a texture file, with the editor's own check and message.
struct TextureFile {
    InputBytes bytes;
    int width = 0, height = 0, internalFormat = 0;
};

TextureFile readTextureFile(const std::string &path)
{
    const std::string name = inputName(path);
    TextureFile texture;
    // A header that is wrong already is refused before the rest is read.
    texture.bytes = readWholeInput(path, [&](const unsigned char *bytes, std::size_t length, bool whole) {
        if (!whole && length < textureHeaderSize)
            return false;
        const std::string problem = checkTextureHeader(name.c_str(), bytes, length);
        if (!problem.empty())
            throw Failure(problem);
        return true;
    });
    const std::string problem = checkTextureFile(name.c_str(), texture.bytes.data(), texture.bytes.size(),
                                                 &texture.width, &texture.height, &texture.internalFormat);
    if (!problem.empty())
        throw Failure(problem);
    return texture;
}

// Command-line words after the command: the operands in order, and the
// options that take a value or none.
struct Arguments {
    std::vector<std::string> operands;
    std::string output;
    std::string size;
    bool asIs = false;
    bool help = false, version = false;
};

Arguments parseArguments(int argc, char **argv, const std::string &command, bool takesAsIs, bool takesSize)
{
    Arguments parsed;
    bool optionsEnded = false;
    for (int i = 0; i < argc; i++) {
        const std::string arg = argv[i];
        if (optionsEnded) {
            parsed.operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        const bool takesValue = arg == "-o" || (takesSize && arg == "--size");
        if (takesValue && i + 1 >= argc)
            throw UsageError(command + ": " + arg + " needs a value");
        if (arg == "-o" && argv[i + 1][0] == '\0')
            throw UsageError(command + ": -o needs a file name, not an empty one");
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

void expectOperands(const Arguments &arguments, const std::string &command, std::size_t count)
{
    if (arguments.operands.size() != count)
        throw UsageError(command + ": expects " + std::to_string(count) + " file name" + (count == 1 ? "" : "s") +
                         ", got " + std::to_string(arguments.operands.size()));
}

// `word` as a shell takes it whole.
std::string quoted(const std::string &word)
{
    if (!word.empty() && word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._/+-:") ==
                             std::string::npos)
        return word;
#ifdef _WIN32
    return "\"" + word + "\"";
#else
    std::string quotedWord = "'";
    for (char c : word)
        quotedWord += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quotedWord + "'";
#endif
}

// The command that turns `image` into a PNG on its way into this import
// (or show), writing nothing else: ImageMagick's, in a pipe.
std::string conversionCommand(const std::string &image, const std::string &output, const std::string &toolCommand)
{
#ifdef _WIN32
    const std::string imageMagick = "magick"; // Windows' own convert is a file system command
#else
    const std::string imageMagick = "convert";
#endif
    std::string command = imageMagick + " " + (image == standardStreamName ? "-" : quoted(image)) +
                          " png:- | kalvoran-texture " + toolCommand + " -";
    if (!output.empty())
        command += " -o " + quoted(output);
    return command;
}

// Imports `image` into the texture file `output`; `example` is the command
// a refusal suggests.
void importPicture(const std::string &image, const std::string &output, Layout layout, const std::string &example)
{
    OutputFile out(output, {image});
    const std::string name = inputName(image);
    // What is no picture of a format the tool reads, or one whose header
    // is refused, is refused from its first bytes, before the rest is read.
    const InputBytes bytes = readWholeInput(image, [&](const unsigned char *start, std::size_t length, bool whole) {
        return judgeInSandbox(start, length, whole, name, example);
    });
    const SandboxOutput sandboxOutput{out.temporaryDescriptor(), [&](int fd) { return out.streamOn(fd); }};
    const std::unique_ptr<DecodedPicture> texture =
        decodeInSandbox(bytes.data(), bytes.size(), name, example, layout, sandboxOutput);
    if (!texture->finish(out.file()))
        throw Failure(systemError("cannot write " + out.name()));
    out.commit();
}

int runImport(const Arguments &arguments)
{
    expectOperands(arguments, "import", 1);
    const std::string &image = arguments.operands[0];
    importPicture(image, arguments.output.empty() ? "texture.dat" : arguments.output,
                  arguments.asIs ? Layout::asIs : Layout::upright, conversionCommand(image, arguments.output, "import"));
    return 0;
}

int runExport(const Arguments &arguments)
{
    expectOperands(arguments, "export", 1);
    if (arguments.output.empty())
        throw UsageError("export: -o IMAGE.png is required");
    const OutputFormat format = outputFormatFor(arguments.output);
    OutputFile out(arguments.output, {arguments.operands[0]});
    const TextureFile texture = readTextureFile(arguments.operands[0]);
    TexturePicture picture(texture.bytes.data() + textureHeaderSize, texture.width, texture.height,
                           arguments.asIs ? Layout::asIs : Layout::upright);
    PictureRows rows;
    rows.width = picture.width();
    rows.height = picture.height();
    rows.bandRows = picture.bandRows();
    rows.band = [&](int first, int count) { return picture.rows(first, count); };
    try {
        encodePicture(out.file(), format, rows);
    } catch (const Failure &failure) {
        throw Failure("cannot write " + out.name() + ": " + failure.what());
    }
    out.commit();
    return 0;
}

int runInfo(const Arguments &arguments)
{
    expectOperands(arguments, "info", 1);
    if (!arguments.output.empty())
        throw UsageError("info: takes no -o");
    const TextureFile texture = readTextureFile(arguments.operands[0]);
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

void writePattern(const std::string &output, int size)
{
    OutputFile out(output, {});
    // The pattern's rows are already in file order.
    if (!writeTextureFile(out.file(), patternPixels(size).data(), size, size, 1, Layout::asIs))
        throw Failure(systemError("cannot write " + out.name()));
    out.commit();
}

int runPattern(const Arguments &arguments)
{
    expectOperands(arguments, "pattern", 0);
    int size = 256;
    if (!arguments.size.empty()) {
        char *end = nullptr;
        errno = 0;
        const long value = std::strtol(arguments.size.c_str(), &end, 10);
        if (errno != 0 || *end != '\0' || value < 1 || value > 8192)
            throw UsageError("pattern: --size takes a whole number from 1 to 8192, not '" + arguments.size + "'");
        size = int(value);
    }
    writePattern(arguments.output.empty() ? "texture.dat" : arguments.output, size);
    return 0;
}

#ifndef _WIN32
int runShow(const Arguments &arguments)
{
    if (arguments.operands.size() > 1)
        throw UsageError("show: expects at most 1 file name, got " + std::to_string(arguments.operands.size()));
    if (!arguments.output.empty())
        throw UsageError("show: takes no -o");
    const std::string image = arguments.operands.empty() ? "" : arguments.operands[0];
    try {
        return showInPrivateFolder([&](const std::string &textureFile) {
            if (image.empty())
                writePattern(textureFile, 256);
            else
                importPicture(image, textureFile, arguments.asIs ? Layout::asIs : Layout::upright,
                              conversionCommand(image, "", "show"));
        });
    } catch (const Failure &failure) {
        // Started from a desktop, the command has no terminal to say it on.
        notifyDesktop(image.empty() ? "Kalvoran cannot show its default texture"
                                    : "Kalvoran cannot show " + inputName(image),
                      failure.what());
        throw;
    }
}
#endif

int run(int argc, char **argv)
{
    if (argc < 2)
        throw UsageError("no command given");
    const std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(usageText().c_str(), stdout);
        return 0;
    }
    if (command == "--version") {
        std::fputs(versionText, stdout);
        return 0;
    }
    argc -= 2;
    argv += 2;
    int (*const runCommand)(const Arguments &) = command == "import"    ? runImport
                                                 : command == "export"  ? runExport
                                                 : command == "info"    ? runInfo
                                                 : command == "pattern" ? runPattern
#ifndef _WIN32
                                                 : command == "show"    ? runShow
#endif
                                                                        : nullptr;
    if (runCommand == nullptr)
        throw UsageError("unknown command '" + command + "'");
    const Arguments arguments = parseArguments(argc, argv, command,
                                               command == "import" || command == "export" || command == "show",
                                               command == "pattern");
    if (arguments.help || arguments.version) {
        std::fputs(arguments.help ? usageText().c_str() : versionText, stdout);
        return 0;
    }
    return runCommand(arguments);
}

} // namespace

int main(int argc, char **argv)
{
    holdStandardStreams();
    try {
        const int status = run(argc, argv);
        // What info and --help print must have arrived.
        if (std::fflush(stdout) != 0 || std::ferror(stdout))
            throw Failure(systemError("cannot write standard output"));
        return status;
    } catch (const UsageError &error) {
        std::fprintf(stderr, "kalvoran-texture: %s\nTry 'kalvoran-texture --help' for more information.\n",
                     error.what());
        return 2;
    } catch (const Failure &error) {
        std::fprintf(stderr, "kalvoran-texture: %s\n", error.what());
        return 1;
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "kalvoran-texture: out of memory\n");
        return 1;
    }
}
