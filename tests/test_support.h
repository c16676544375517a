// Helpers shared by the tests: the programs under test and the tools they
// need, scratch directories, texture file fixtures, a private Xvfb server per
// test process, child processes, and pixel probes.
#ifndef KALVORAN_TEST_SUPPORT_H
#define KALVORAN_TEST_SUPPORT_H

#include <X11/Xlib.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

namespace testing_support {

// The programs under test: the ones that KALVORAN_EXECUTABLE and
// KALVORAN_TEXTURE_EXECUTABLE name in the environment (the installed ones, for
// example), else this build's.
std::string editorExecutable();
std::string toolExecutable();

// The first of `tools` that is missing, or an empty string: a name with a
// slash is looked for there, any other on PATH, as an executable file.
std::string missingTool(std::initializer_list<std::string> tools);

// Skips the test, naming the tool, when one of the tools it runs is missing:
// a packager's build may lack the tests' helpers.
#define SKIP_WITHOUT_TOOLS(...)                                                                                      \
    do {                                                                                                             \
        const std::string missingTool_ = ::testing_support::missingTool({__VA_ARGS__});                             \
        if (!missingTool_.empty())                                                                                   \
            GTEST_SKIP() << "needs " << missingTool_ << ", which is not installed";                                 \
    } while (0)

// A fresh directory under the system's temporary folder, removed with its
// contents when the object goes.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void writeBytes(const std::string &path, const std::vector<unsigned char> &bytes);
std::vector<unsigned char> readBytes(const std::string &path);

// The names of the entries of `directory`.
std::set<std::string> filesIn(const std::string &directory);

struct Rgb {
    int r, g, b;
};

// The bytes of a texture file: header (width, height, internal format) and
// the pixels, row 0 first.
std::vector<unsigned char> textureFileBytes(std::int32_t width, std::int32_t height,
                                            std::int32_t internalFormat,
                                            const std::vector<unsigned char> &rgba);

// A texture file of width x height pixels, all zero, written as a sparse file
// so that even a huge one costs no disk space.
void writeSparseTextureFile(const std::string &path, std::int32_t width, std::int32_t height);

// A width x height RGBA picture of four flat quadrants, row 0 first: the
// first half of the rows holds colours[0] then colours[1], the second half
// colours[2] then colours[3].
std::vector<unsigned char> quadrantPicture(int width, int height, const Rgb (&colours)[4]);

// A 64 x 64 RGBA picture made of four flat 32 x 32 quadrants, none of them
// white, red or blue: rows 0-31 hold quadrantColours[0] (columns 0-31) and
// [1] (columns 32-63), rows 32-63 hold [2] and [3].
extern const Rgb quadrantColours[4];
std::vector<unsigned char> quadrantPixels();
// quadrantPixels() as a texture file with internal format 4.
std::vector<unsigned char> quadrantTextureFile();

// Starts a private Xvfb for this process and points DISPLAY at it, with
// Mesa's software renderer. Stops it again on destruction.
class VirtualDisplay {
public:
    VirtualDisplay(int width = 1280, int height = 1024);
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay &) = delete;
    VirtualDisplay &operator=(const VirtualDisplay &) = delete;
    const std::string &name() const { return name_; }

private:
    pid_t pid_ = -1;
    std::string name_;
};

// A child process started in `directory`, its standard error going to a file.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string> &argv, const std::string &directory);
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    // Waits for the process to end, at most `seconds`; false if it is still
    // running then. Afterwards exitStatus() is the raw wait status.
    bool waitForExit(double seconds);
    bool running();
    int exitStatus() const { return status_; }
    std::string errorOutput() const;
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int status_ = -1;
    std::string errorPath_;
};

// Calls `condition` until it returns true or `seconds` have passed; returns
// its last answer. For waiting on a frame, never for measuring time.
bool waitUntil(const std::function<bool()> &condition, double seconds = 20.0);

// A picture read back from the screen or a framebuffer, addressed in drawing
// coordinates: x to the right, y up from the bottom row.
struct Picture {
    int width = 0, height = 0;
    std::vector<Rgb> pixels; // row 0 is the bottom row
    Rgb at(int x, int y) const { return pixels[std::size_t(y) * width + x]; }
    bool contains(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
};

bool colourNear(const Rgb &observed, const Rgb &expected, int tolerance);

// Probe in piglit's style: an empty string when the pixel at (x, y) is within
// `tolerance` of `expected` on every channel, else a line naming the position
// and both colours.
std::string probe(const Picture &picture, int x, int y, const Rgb &expected, int tolerance = 3);

// Probes a blue control point dot of 10 x 10 pixels centred on (x, y) just
// inside each of its four corners; the first miss, or an empty string.
std::string probeDot(const Picture &picture, int x, int y);

// What the X server shows of `window` right now.
Picture grabWindow(Display *display, Window window);

// Writes a picture as a PNG file.
void savePng(const Picture &picture, const std::string &path);

constexpr Rgb white{255, 255, 255};
constexpr Rgb red{255, 0, 0};
constexpr Rgb blue{0, 0, 255};

} // namespace testing_support

#endif
