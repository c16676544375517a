// The Windows build, run by wine on a private Xvfb as a Windows user would
// run it: the editor's window and first frame as the Linux build shows
// them, a drag, its two ways of refusing to start, and kalvoran-texture's
// output byte for byte the Linux build's. All of them run in one process on
// one Xvfb: wine binds the prefix's desktop process to the X display of the
// first program that needs it, and a program on another display gets no
// window.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "editor_session.h"

using namespace testing_support;

namespace {

// wine with the test run's prefix, quiet about what it does not implement.
const std::vector<std::string> wine = {"/usr/bin/env", "WINEPREFIX=" KALVORAN_WINE_PREFIX, "WINEDEBUG=-all", "wine"};

std::vector<std::string> underWine(const std::vector<std::string> &command)
{
    std::vector<std::string> line = wine;
    line.insert(line.end(), command.begin(), command.end());
    return line;
}

// What a Windows program wrote on its error stream, in Unix lines. freeglut
// on Windows takes X's DISPLAY variable, which wine hands on, for the name of
// a display device and warns that it cannot open it; a Windows user without
// an X server's settings never sees those two lines, so they are left out.
std::string windowsErrorOutput(const std::string &written)
{
    std::istringstream lines(written);
    std::string line, kept;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.rfind("freeglut (", 0) == 0 && line.find("CreateDC failed") != std::string::npos)
            continue;
        if (line == "This is quite likely caused by a bad '-display' parameter")
            continue;
        kept += line + "\n";
    }
    return kept;
}

// The first pixel, in drawing coordinates, where the two pictures differ by
// more than `tolerance` on a channel, or an empty string. The window's
// outermost two rings of pixels are left out.
std::string firstDifference(const Picture &observed, const Picture &expected, int tolerance)
{
    if (observed.width != expected.width || observed.height != expected.height)
        return "the picture is " + std::to_string(observed.width) + " x " + std::to_string(observed.height) +
               ", expected " + std::to_string(expected.width) + " x " + std::to_string(expected.height);
    for (int y = 2; y < expected.height - 2; y++)
        for (int x = 2; x < expected.width - 2; x++) {
            const std::string miss = probe(observed, x, y, expected.at(x, y), tolerance);
            if (!miss.empty())
                return miss;
        }
    return std::string();
}

struct ToolRun {
    int status = -1;
    std::string errors;
};

ToolRun runInFolder(const std::string &directory, const std::vector<std::string> &command)
{
    ChildProcess process(command, directory);
    ToolRun run;
    if (process.waitForExit(90.0) && WIFEXITED(process.exitStatus()))
        run.status = WEXITSTATUS(process.exitStatus());
    run.errors = windowsErrorOutput(process.errorOutput());
    return run;
}

class WindowsEditor : public ::testing::Test {
protected:
    void SetUp() override { writeBytes(dir.file("texture.dat"), quadrantTextureFile()); }

    // The Windows editor, started in `folder`, with its window shown.
    std::unique_ptr<EditorSession> startWindowsEditor(const std::string &folder,
                                                      const std::string &program = KALVORAN_WINDOWS_EDITOR)
    {
        auto editor = std::make_unique<EditorSession>(folder, wine, program);
        // wine takes a few seconds to start a program, more on a busy machine.
        EXPECT_TRUE(editor->waitForWindow(90.0)) << windowsErrorOutput(editor->process().errorOutput());
        return editor;
    }

    ScratchDir dir;
};

// As a Windows user starts it: from the unpacked zip, in its own folder,
// with the default texture.dat that comes in it.
TEST_F(WindowsEditor, FromTheZipShowsTheLinuxBuildsFirstFrameIn640By480)
{
    SKIP_WITHOUT_TOOLS("/usr/bin/unzip");
    const ToolRun unpacked = runInFolder(dir.path(), {"/usr/bin/unzip", "-q", KALVORAN_WINDOWS_ZIP});
    ASSERT_EQ(unpacked.status, 0) << unpacked.errors;
    const std::string folder = dir.file(KALVORAN_WINDOWS_ZIP_FOLDER);

    Picture linuxFrame;
    {
        EditorSession linuxEditor(folder);
        ASSERT_TRUE(linuxEditor.waitForWindow()) << linuxEditor.process().errorOutput();
        ASSERT_EQ(linuxEditor.waitForPicture([](const Picture &p) { return probeDot(p, 400, 400); }), "");
        linuxFrame = linuxEditor.picture();
    }
    ASSERT_EQ(linuxFrame.width, 640);
    ASSERT_EQ(linuxFrame.height, 480);

    const auto editor = startWindowsEditor(folder, folder + "/kalvoran.exe");
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(editor->waitForPicture([&](const Picture &p) { return firstDifference(p, linuxFrame, 2); }, 60.0), "");
}

TEST_F(WindowsEditor, LeftDragMovesTheCornerPoint)
{
    const auto editor = startWindowsEditor(dir.path());
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(editor->waitForPicture([](const Picture &p) { return probeDot(p, 100, 100); }, 60.0), "");

    // Pointer positions from the window's upper-left corner, y down.
    editor->movePointer(100, 480 - 100);
    editor->pressButton(1);
    editor->movePointer(60, 480 - 40);
    editor->releaseButton(1);
    EXPECT_EQ(editor->waitForPicture([](const Picture &p) {
        const std::string moved = probeDot(p, 60, 40);
        if (!moved.empty())
            return moved;
        // The old place shows the patch's corner region, not a dot.
        return colourNear(p.at(96, 102), blue, 6) ? std::string("a dot is still at (100, 100)") : std::string();
    }),
              "");
}

TEST_F(WindowsEditor, StartupFailures)
{
    struct Case {
        const char *name;
        std::vector<unsigned char> textureFile; // empty: no texture.dat at all
        int exitStatus;
        std::string errorOutputHas;
    };
    const Case cases[] = {
        // abort() ends a Windows program with status 3.
        {"no texture.dat", {}, 3, "Assertion failed: fp != NULL, file src/texture_file.cpp, line "},
        {"a file shorter than its pixels", textureFileBytes(2, 2, 4, std::vector<unsigned char>(8, 0x80)), 1,
         "kalvoran: texture.dat: the file has 20 bytes and a 2 x 2 image needs 28\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(dir.file("texture.dat").c_str());
        if (!c.textureFile.empty())
            writeBytes(dir.file("texture.dat"), c.textureFile);
        ChildProcess editor(underWine({KALVORAN_WINDOWS_EDITOR}), dir.path());
        ASSERT_TRUE(editor.waitForExit(90.0));
        const std::string errors = windowsErrorOutput(editor.errorOutput());
        ASSERT_TRUE(WIFEXITED(editor.exitStatus())) << errors;
        EXPECT_EQ(WEXITSTATUS(editor.exitStatus()), c.exitStatus) << errors;
        if (c.exitStatus == 1) {
            EXPECT_EQ(errors, c.errorOutputHas);
        } else {
            EXPECT_NE(errors.find(c.errorOutputHas), std::string::npos) << errors;
        }
    }
}

// Pictures as users bring them, made by ImageMagick from one of its own
// patterns, or by libheif's, libavif's and libjxl's encoders from its PNG:
// each imported by both builds, in both layouts. The HEIC and the AVIF are
// decoded by the libde265 and dav1d built into the Windows libheif, the
// JPEG XL pictures by the libjxl built with its brotli and highway.
TEST(WindowsTool, ImportsEveryFormatByteForByteAsTheLinuxBuild)
{
    SKIP_WITHOUT_TOOLS("/usr/bin/convert", "/usr/bin/heif-enc", "/usr/bin/avifenc");
    struct Case {
        const char *file;
        const char *imageMagickOptions; // after the pattern, before the file
        const char *encoder = nullptr;  // writes the file, named last, from the pattern in pattern.png
    };
    const Case cases[] = {
        {"rgba.png", "-alpha set -channel A -fx '0.3+0.7*i/w' +channel"},
        {"interlaced-16-bit.png", "-depth 16 -interlace PNG"},
        {"baseline.jpg", "-quality 90"},
        {"progressive-turned.jpg", "-quality 90 -interlace JPEG -orient RightTop"},
        {"palette.gif", "-colors 64"},
        {"lossy.webp", "-quality 80"},
        {"deflate.tiff", "-compress Zip"},
        {"photo.heic", "", "/usr/bin/heif-enc -q 60 pattern.png -o"},
        {"photo.avif", "", "/usr/bin/avifenc -s 8 pattern.png"},
        {"photo.jxl", "", "/usr/bin/cjxl --quiet -d 1 pattern.png"},
        {"lossless.jxl", "", "/usr/bin/cjxl --quiet -d 0 pattern.png"},
    };
    ScratchDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const std::string pattern = "/usr/bin/convert -size 97x61 -seed 7 plasma:fractal ";
        const ToolRun made = runInFolder(
            dir.path(), {"/bin/sh", "-c",
                         c.encoder ? pattern + "pattern.png && " + c.encoder + " " + c.file + " >/dev/null"
                                   : pattern + c.imageMagickOptions + " " + c.file});
        ASSERT_EQ(made.status, 0) << made.errors;
        for (const bool asIs : {false, true}) {
            SCOPED_TRACE(asIs ? "as is" : "upright");
            std::vector<std::string> options = {"import", c.file};
            if (asIs)
                options.push_back("--as-is");
            std::vector<std::string> linuxCommand = {toolExecutable()};
            linuxCommand.insert(linuxCommand.end(), options.begin(), options.end());
            linuxCommand.insert(linuxCommand.end(), {"-o", "linux.dat"});
            std::vector<std::string> windowsCommand = underWine({KALVORAN_WINDOWS_TOOL});
            windowsCommand.insert(windowsCommand.end(), options.begin(), options.end());
            windowsCommand.insert(windowsCommand.end(), {"-o", "windows.dat"});

            const ToolRun linuxRun = runInFolder(dir.path(), linuxCommand);
            ASSERT_EQ(linuxRun.status, 0) << linuxRun.errors;
            const ToolRun windowsRun = runInFolder(dir.path(), windowsCommand);
            ASSERT_EQ(windowsRun.status, 0) << windowsRun.errors;
            EXPECT_EQ(windowsRun.errors, "");
            const std::vector<unsigned char> expected = readBytes(dir.file("linux.dat"));
            ASSERT_GT(expected.size(), 12u);
            EXPECT_TRUE(readBytes(dir.file("windows.dat")) == expected) << "the outputs differ";
        }
    }
}

TEST(WindowsTool, RefusesABrokenPictureAndLeavesNothingBehind)
{
    ScratchDir dir;
    // A PNG signature and the start of a header, then nothing.
    writeBytes(dir.file("cut.png"), {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'});
    const ToolRun run =
        runInFolder(dir.path(), underWine({KALVORAN_WINDOWS_TOOL, "import", "cut.png", "-o", "out.dat"}));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errors.rfind("kalvoran-texture: cut.png: PNG: ", 0), 0u) << run.errors;
    EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
    EXPECT_FALSE(std::ifstream(dir.file("out.dat")).good());
    EXPECT_EQ(filesIn(dir.path()), std::set<std::string>{"cut.png"});
}

// Standard input and output in binary mode, through a pipe each.
TEST(WindowsTool, ImportsFromStandardInputToStandardOutputAsTheLinuxBuild)
{
    SKIP_WITHOUT_TOOLS("/usr/bin/convert");
    ScratchDir dir;
    const ToolRun made = runInFolder(dir.path(), {"/usr/bin/convert", "-size", "40x30", "plasma:fractal", "in.png"});
    ASSERT_EQ(made.status, 0) << made.errors;
    std::string windowsTool;
    for (const std::string &word : underWine({KALVORAN_WINDOWS_TOOL}))
        windowsTool += "'" + word + "' ";
    const ToolRun run = runInFolder(
        dir.path(), {"/bin/sh", "-c",
                     "cat in.png | " + windowsTool + "import - -o - | cat > windows.dat && '" +
                         toolExecutable() + "' import in.png -o linux.dat"});
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(readBytes(dir.file("windows.dat")).size(), 12u + 40 * 30 * 4);
    EXPECT_TRUE(readBytes(dir.file("windows.dat")) == readBytes(dir.file("linux.dat"))) << "the outputs differ";
}

// Names with characters from beyond any one code page, as users' pictures
// have them.
TEST(WindowsTool, TakesFileNamesOfAnyCharacters)
{
    SKIP_WITHOUT_TOOLS("/usr/bin/convert");
    ScratchDir dir;
    const std::string picture = "bild-\u00e4-\u65e5\u672c.png", texture = "ausgabe-\u00df-\u65e5\u672c.dat";
    const ToolRun made = runInFolder(dir.path(), {"/usr/bin/convert", "-size", "20x10", "plasma:fractal", picture});
    ASSERT_EQ(made.status, 0) << made.errors;
    // wine passes a program's names on to Linux in the locale's encoding.
    std::vector<std::string> command = {"/usr/bin/env", "LANG=C.UTF-8"};
    for (const std::string &word : underWine({KALVORAN_WINDOWS_TOOL, "import", picture, "-o", texture}))
        command.push_back(word);
    const ToolRun run = runInFolder(dir.path(), command);
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.errors, "");
    const ToolRun linuxRun = runInFolder(dir.path(), {toolExecutable(), "import", picture, "-o", "linux.dat"});
    ASSERT_EQ(linuxRun.status, 0) << linuxRun.errors;
    EXPECT_TRUE(readBytes(dir.file(texture)) == readBytes(dir.file("linux.dat"))) << "the outputs differ";
}

// The output rules of the Windows tool's own file code, each against what
// the Linux tool does with the same command.
TEST(WindowsTool, WritesAndRefusesOutputsAsTheLinuxBuild)
{
    SKIP_WITHOUT_TOOLS("/usr/bin/convert");
    ScratchDir dir;
    const ToolRun made = runInFolder(dir.path(), {"/usr/bin/convert", "-size", "9x5", "gradient:red-blue", "in.png"});
    ASSERT_EQ(made.status, 0) << made.errors;
    std::filesystem::create_directory(dir.file("folder"));
    struct Case {
        const char *name;
        std::vector<std::string> arguments;
        int exitStatus;
        const char *errors;
    };
    const Case cases[] = {
        {"a new file", {"import", "in.png", "-o", "new.dat"}, 0, ""},
        {"an existing file, replaced", {"import", "in.png", "-o", "old.dat"}, 0, ""},
        {"the input itself", {"import", "in.png", "-o", "in.png"}, 1,
         "kalvoran-texture: cannot write in.png: it is the input file in.png; name another output\n"},
        {"a folder", {"import", "in.png", "-o", "folder"}, 1, "kalvoran-texture: cannot write folder: Is a directory\n"},
        {"a read-only file", {"import", "in.png", "-o", "read-only.dat"}, 1,
         "kalvoran-texture: cannot write read-only.dat: Permission denied\n"},
        {"a folder that does not exist", {"import", "in.png", "-o", "nowhere/out.dat"}, 1,
         "kalvoran-texture: cannot write nowhere/out.dat: No such file or directory\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(dir.file("old.dat"), {'o', 'l', 'd'});
        writeBytes(dir.file("read-only.dat"), {'o', 'l', 'd'});
        std::filesystem::permissions(dir.file("read-only.dat"), std::filesystem::perms::owner_read);
        std::vector<std::string> command = underWine({KALVORAN_WINDOWS_TOOL});
        command.insert(command.end(), c.arguments.begin(), c.arguments.end());
        const ToolRun run = runInFolder(dir.path(), command);
        EXPECT_EQ(run.status, c.exitStatus) << run.errors;
        EXPECT_EQ(run.errors, c.errors);
        const std::string output = dir.file(c.arguments.back());
        if (c.exitStatus == 0) {
            EXPECT_EQ(readBytes(output).size(), 12u + 9 * 5 * 4);
        }
        if (std::string(c.name) == "a read-only file") {
            EXPECT_EQ(readBytes(output), (std::vector<unsigned char>{'o', 'l', 'd'}));
        }
        std::set<std::string> expectedFiles = {"folder", "in.png", "old.dat", "read-only.dat"};
        if (c.exitStatus == 0)
            expectedFiles.insert(c.arguments.back());
        EXPECT_EQ(filesIn(dir.path()), expectedFiles) << "no temporary file left behind";
        std::filesystem::remove(dir.file("new.dat"));
        std::filesystem::remove(dir.file("read-only.dat"));
    }
}

} // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    VirtualDisplay display;
    return RUN_ALL_TESTS();
}
