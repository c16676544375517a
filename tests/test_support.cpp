// Helpers shared by the tests; see test_support.h.
#include "test_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>
#include <utility>

#include <X11/Xutil.h>
#include <stb_image_write.h>

namespace testing_support {

// Builds the fixtures the tests feed to the programs, starts those programs, and checks what they
// draw. Texture files are made as bytes in memory and written to a scratch directory; a private
// display server and child processes are forked and later reaped by the objects that own them. A
// VirtualDisplay has to be constructed before any child that draws, because it hands over the
// display name through this process's environment, which children inherit at fork. Screen contents
// come back through grabWindow as a Picture, whose pixels the probes compare within a tolerance,
// answering with an empty string when they match.
static std::string fromEnvironment(const char *variable, const char *built)
{
    const char *given = std::getenv(variable);
    // A variable set to an empty string counts as unset, so the built path is used then too.
    return given != nullptr && given[0] != '\0' ? given : built;
}

std::string editorExecutable()
{
    return fromEnvironment("KALVORAN_EXECUTABLE", KALVORAN_BUILT_EDITOR);
}

std::string toolExecutable()
{
    return fromEnvironment("KALVORAN_TEXTURE_EXECUTABLE", KALVORAN_BUILT_TOOL);
}

static bool isExecutableFile(const std::string &path)
{
    std::error_code error;
    // The error_code overload makes a missing path plain false instead of an exception. The file
    // type is tested as well because X_OK also succeeds on a directory that may be searched.
    return std::filesystem::is_regular_file(path, error) && access(path.c_str(), X_OK) == 0;
}

std::string missingTool(std::initializer_list<std::string> tools)
{
    const char *path = std::getenv("PATH");
    for (const std::string &tool : tools) {
        bool found = false;
        if (tool.find('/') != std::string::npos) {
            found = isExecutableFile(tool);
        } else {
            std::string folders = path != nullptr ? path : "/usr/bin:/bin";
            // The bound is <= so that an empty last entry still gets its turn. For "/usr/bin:" (9
            // characters) the first pass ends at 8 and sets start to 9; the second finds no colon,
            // takes an empty folder and sets start to 10, which ends the loop.
            for (std::size_t start = 0; !found && start <= folders.size();) {
                std::size_t end = folders.find(':', start);
                if (end == std::string::npos)
                    end = folders.size();
                const std::string folder = folders.substr(start, end - start);
                // An empty PATH entry stands for the current directory, as it does in a shell.
                found = isExecutableFile((folder.empty() ? "." : folder) + "/" + tool);
                start = end + 1;
            }
        }
        if (!found)
            return tool;
    }
    return "";
}

ScratchDir::ScratchDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "kalvoran-test-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and the
    // pattern is the real path only after the call.
    if (mkdtemp(&pattern[0]) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

ScratchDir::~ScratchDir()
{
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void writeBytes(const std::string &path, const std::vector<unsigned char> &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    // This catches a failed open as well, since writing to a stream that did not open leaves it in
    // the failed state.
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::vector<unsigned char> readBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty vector, the same answer as an empty file.
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::set<std::string> filesIn(const std::string &directory)
{
    std::set<std::string> names;
    // The iterator leaves out "." and "..", and throws if the directory cannot be opened.
    // Subdirectories are listed by name but not entered.
    for (const auto &entry : std::filesystem::directory_iterator(directory))
        names.insert(entry.path().filename().string());
    return names;
}

static void appendInt32(std::vector<unsigned char> &out, std::int32_t value)
{
    // Going through an unsigned type keeps the shifts well defined for negative values. The low
    // byte goes first: 4 becomes 04 00 00 00, and -1 becomes four ff bytes.
    const auto bits = std::uint32_t(value);
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<unsigned char>(bits >> shift));
}

// The sizes are not checked against the pixels, so that tests can build headers that disagree with
// what follows them.
std::vector<unsigned char> textureFileBytes(std::int32_t width, std::int32_t height,
                                            std::int32_t internalFormat,
                                            const std::vector<unsigned char> &rgba)
{
    std::vector<unsigned char> bytes;
    appendInt32(bytes, width);
    appendInt32(bytes, height);
    appendInt32(bytes, internalFormat);
    bytes.insert(bytes.end(), rgba.begin(), rgba.end());
    return bytes;
}

void writeSparseTextureFile(const std::string &path, std::int32_t width, std::int32_t height)
{
    writeBytes(path, textureFileBytes(width, height, 4, {}));
    // Growing the file past its 12 header bytes makes the rest read as zeros without writing them.
    // The sides are widened before multiplying because 50000 x 50000 x 4 is already beyond 32
    // bits.
    std::filesystem::resize_file(path, 12 + std::uintmax_t(width) * std::uintmax_t(height) * 4);
}

const Rgb quadrantColours[4] = {
    {230, 130, 20},  // orange
    {40, 170, 90},   // green
    {130, 60, 170},  // purple
    {90, 90, 90},    // grey
};

std::vector<unsigned char> quadrantPicture(int width, int height, const Rgb (&colours)[4])
{
    std::vector<unsigned char> rgba;
    for (int row = 0; row < height; row++) {
        for (int column = 0; column < width; column++) {
            // The two comparisons act as the bits of an index. In a 64 x 64 picture, row 40 and
            // column 10 give 1 * 2 + 0, so colours[2]. With an odd side the second half gets the
            // extra row or column.
            const Rgb &c = colours[(row >= height / 2) * 2 + (column >= width / 2)];
            rgba.insert(rgba.end(), {static_cast<unsigned char>(c.r), static_cast<unsigned char>(c.g),
                                     static_cast<unsigned char>(c.b), 255});
        }
    }
    return rgba;
}

std::vector<unsigned char> quadrantPixels()
{
    return quadrantPicture(64, 64, quadrantColours);
}

std::vector<unsigned char> quadrantTextureFile()
{
    return textureFileBytes(64, 64, 4, quadrantPixels());
}

VirtualDisplay::VirtualDisplay(int width, int height)
{
    int fds[2];
    // The server reports its display number through this pipe. The write end must stay open across
    // exec, and its descriptor number is passed as text.
    if (pipe(fds) != 0)
        throw std::runtime_error("pipe failed");
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    const std::string fdText = std::to_string(fds[1]);
    pid_ = fork();
    if (pid_ == 0) {
        // The server goes with this process, however the process ends.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        close(fds[0]);
        const int devNull = open("/dev/null", O_RDWR);
        dup2(devNull, STDIN_FILENO);
        dup2(devNull, STDOUT_FILENO);
        dup2(devNull, STDERR_FILENO);
        // With -displayfd the server picks a free display number itself and writes it, followed by
        // a newline, once it is ready, so test processes running side by side do not collide.
        // -noreset keeps it from resetting when its last client disconnects.
        execlp("Xvfb", "Xvfb", "-displayfd", fdText.c_str(), "-screen", "0", screen.c_str(),
               "-nolisten", "tcp", "-noreset", static_cast<char *>(nullptr));
        _exit(127);
    }
    // The parent has to drop its copy of the write end. Otherwise the read below would not see end
    // of file when the child exits without writing a number, and would block.
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(fds[0]);
    if (number.empty())
        throw std::runtime_error("Xvfb did not start (is it installed?)");
    name_ = ":" + number;
    // Both variables go into this process's own environment, so they reach Xlib calls made here
    // and children started afterwards.
    setenv("DISPLAY", name_.c_str(), 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
}

VirtualDisplay::~VirtualDisplay()
{
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        // Waiting after the signal reaps the server, so it does not linger as a zombie.
        waitpid(pid_, nullptr, 0);
    }
}

ChildProcess::ChildProcess(const std::vector<std::string> &argv, const std::string &directory)
{
    // Standard error goes to a file of its own outside `directory`, which
    // then holds only what the child itself writes.
    std::string errorPattern = (std::filesystem::temp_directory_path() / "kalvoran-stderr-XXXXXX").string();
    const int errorFile = mkstemp(&errorPattern[0]);
    if (errorFile < 0)
        throw std::runtime_error("mkstemp failed");
    errorPath_ = errorPattern;
    std::vector<char *> args;
    for (const std::string &arg : argv)
        args.push_back(const_cast<char *>(arg.c_str()));
    // execvp needs a null pointer at the end. The other pointers refer to the strings in argv,
    // which outlive the fork.
    args.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        // The directory changes before execvp, so a relative program path containing a slash is
        // resolved against `directory`. Failures here do not throw in the parent; they show up as
        // exit code 126 for the directory and 127 for the program.
        if (chdir(directory.c_str()) != 0)
            _exit(126);
        const int devNull = open("/dev/null", O_RDWR);
        dup2(devNull, STDIN_FILENO);
        dup2(devNull, STDOUT_FILENO);
        dup2(errorFile, STDERR_FILENO);
        close(devNull);
        close(errorFile);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(errorFile);
}

ChildProcess::~ChildProcess()
{
    // running() comes first because it reaps a child that has already ended; its pid may by then
    // belong to another process and must not be signalled. The error file goes last, so
    // errorOutput() has to be read while the object lives.
    if (running()) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status_, 0);
    }
    std::remove(errorPath_.c_str());
}

bool ChildProcess::running()
{
    // -1 means not reaped yet. The kernel hands out a child's status only once, so it is kept in
    // status_ and later calls answer from there without waiting again.
    if (status_ != -1)
        return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = status;
        return false;
    }
    return true;
}

bool ChildProcess::waitForExit(double seconds)
{
    // Polling through running() also stores the status that exitStatus() returns.
    return waitUntil([this] { return !running(); }, seconds);
}

std::string ChildProcess::errorOutput() const
{
    const std::vector<unsigned char> bytes = readBytes(errorPath_);
    return std::string(bytes.begin(), bytes.end());
}

bool waitUntil(const std::function<bool()> &condition, double seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        // The condition gets one more try after the deadline, so a change during the last sleep
        // still counts. It is therefore called at least once, even with zero seconds.
        if (std::chrono::steady_clock::now() > deadline)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool colourNear(const Rgb &observed, const Rgb &expected, int tolerance)
{
    return std::abs(observed.r - expected.r) <= tolerance && std::abs(observed.g - expected.g) <= tolerance &&
           std::abs(observed.b - expected.b) <= tolerance;
}

std::string probe(const Picture &picture, int x, int y, const Rgb &expected, int tolerance)
{
    char line[160];
    if (!picture.contains(x, y)) {
        std::snprintf(line, sizeof line, "Probe at (%d, %d): outside the %d x %d picture", x, y,
                      picture.width, picture.height);
        return line;
    }
    const Rgb observed = picture.at(x, y);
    if (colourNear(observed, expected, tolerance))
        return std::string();
    std::snprintf(line, sizeof line, "Probe at (%d, %d)\n  Expected: %d %d %d\n  Observed: %d %d %d", x, y,
                  expected.r, expected.g, expected.b, observed.r, observed.g, observed.b);
    return line;
}

std::string probeDot(const Picture &picture, int x, int y)
{
    // A 10-pixel dot on an integer position covers x - 5 to x + 4.
    for (auto [dx, dy] : {std::pair{-5, -5}, {4, 4}, {-5, 4}, {4, -5}}) {
        const std::string miss = probe(picture, x + dx, y + dy, blue);
        if (!miss.empty())
            return miss;
    }
    return std::string();
}

Picture grabWindow(Display *display, Window window)
{
    XWindowAttributes attributes;
    Picture picture;
    // XGetImage raises a protocol error on a window that is not viewable, so such a window yields
    // an empty 0 x 0 picture, and a probe of it reports the position as outside.
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable)
        return picture;
    XImage *image = XGetImage(display, window, 0, 0, unsigned(attributes.width), unsigned(attributes.height),
                              AllPlanes, ZPixmap);
    if (image == nullptr)
        return picture;
    picture.width = attributes.width;
    picture.height = attributes.height;
    picture.pixels.reserve(std::size_t(picture.width) * picture.height);
    // Moves the mask and the pixel down to bit 0 and scales the value to 0-255. A five-bit channel
    // at its top value gives 31 * 255 / 31 = 255; an empty mask gives 0.
    auto channel = [](unsigned long pixel, unsigned long mask) {
        int shift = 0;
        while (mask != 0 && (mask & 1) == 0)
            mask >>= 1, shift++;
        return int(((pixel >> shift) & mask) * 255 / (mask ? mask : 1));
    };
    // X images store the top row first, so reading from the last row upwards puts the bottom row
    // at the start of pixels, as Picture requires.
    for (int y = picture.height - 1; y >= 0; y--) {
        for (int x = 0; x < picture.width; x++) {
            const unsigned long pixel = XGetPixel(image, x, y);
            picture.pixels.push_back({channel(pixel, image->red_mask), channel(pixel, image->green_mask),
                                      channel(pixel, image->blue_mask)});
        }
    }
    XDestroyImage(image);
    return picture;
}

void savePng(const Picture &picture, const std::string &path)
{
    std::vector<unsigned char> rgb;
    rgb.reserve(picture.pixels.size() * 3);
    // PNG wants the top row first, so the rows are turned over again, undoing the flip made in
    // grabWindow.
    for (int y = picture.height - 1; y >= 0; y--) {
        for (int x = 0; x < picture.width; x++) {
            const Rgb c = picture.at(x, y);
            rgb.insert(rgb.end(), {static_cast<unsigned char>(c.r), static_cast<unsigned char>(c.g),
                                   static_cast<unsigned char>(c.b)});
        }
    }
    stbi_write_png(path.c_str(), picture.width, picture.height, 3, rgb.data(), picture.width * 3);
}

} // namespace testing_support
