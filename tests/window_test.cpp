// The real kalvoran executable on a private Xvfb: its window, its start-up
// with good, missing and malformed texture files, and resizing.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <GL/glx.h>

#include <csignal>

#include "editor_session.h"

using namespace testing_support;

namespace {

// GoogleTest builds a new Editor for each test, so no test inherits another's display or folder.
// The display is declared first, so it is up before anything else and goes last; each
// EditorSession is a local of the test body and ends before both members. Tests that loop over
// file variants mostly make their own ScratchDir inside the loop instead of using dir.
class Editor : public ::testing::Test {
protected:
    VirtualDisplay virtualDisplay;
    ScratchDir dir;
};

// Probes that hold on every frame with the initial net and a texture of one
// flat colour, at drawing positions (from the lower-left corner).
std::string checkInitialPatch(const Picture &picture, const Rgb &textureColour)
{
    // The patch covers 100 to 400 on both axes. The blue probes sit 3 or 4 pixels off its corners,
    // inside the dots drawn there; the white ones lie outside the net, and the texture ones keep
    // clear of the dots.
    struct {
        int x, y;
        Rgb expected;
    } const probes[] = {
        {50, 50, white},     {450, 450, white},   {175, 175, textureColour}, {325, 325, textureColour},
        {103, 103, blue},    {397, 397, blue},    {96, 403, blue},           {403, 96, blue},
        {250, 250, textureColour},
    };
    // The first miss is returned as text and an empty string means that all probes hold, which is
    // why callers compare the result of waitForPicture with "".
    for (const auto &p : probes) {
        const std::string problem = probe(picture, p.x, p.y, p.expected);
        if (!problem.empty())
            return problem;
    }
    return std::string();
}

// Builds a file of a 12-byte header and four bytes a pixel, alpha opaque: 8 x 8 gives 12 + 256 =
// 268 bytes.
std::vector<unsigned char> flatTextureFile(int width, int height, const Rgb &colour)
{
    std::vector<unsigned char> rgba;
    for (int k = 0; k < width * height; k++)
        rgba.insert(rgba.end(), {static_cast<unsigned char>(colour.r), static_cast<unsigned char>(colour.g),
                                 static_cast<unsigned char>(colour.b), 255});
    return textureFileBytes(width, height, 4, rgba);
}

// Unlike the white and blue that checkInitialPatch also looks for, so a probe cannot mistake
// background or dots for texture.
const Rgb teal{20, 150, 160};

TEST_F(Editor, OpensOneTitledWindowOf640By480AndDrawsThePatch)
{
    writeBytes(dir.file("texture.dat"), flatTextureFile(8, 8, teal));
    EditorSession editor(dir.path());
    // An assertion, not an expectation, because the calls below need a window to ask about.
    ASSERT_TRUE(editor.waitForWindow()) << editor.process().errorOutput();

    XWindowAttributes attributes;
    XGetWindowAttributes(editor.display(), editor.window(), &attributes);
    EXPECT_EQ(attributes.width, 640);
    EXPECT_EQ(attributes.height, 480);
    EXPECT_EQ(editor.waitForPicture([](const Picture &p) { return checkInitialPatch(p, teal); }), "");
    EXPECT_TRUE(editor.process().running());

    // Compared after a frame has been drawn, and with the folder's whole listing, so a file of any
    // other name fails the test too.
    EXPECT_EQ(filesIn(dir.path()), std::set<std::string>{"texture.dat"}) << "the editor writes no files";
}

TEST_F(Editor, UnusualButWellFormedFilesAreShown)
{
    struct {
        const char *what;
        std::vector<unsigned char> bytes;
    } cases[] = {
        {"100 x 60, sides not powers of two", flatTextureFile(100, 60, teal)},
        {"bytes after the pixels", flatTextureFile(4, 4, teal)},
    };
    // Appended after the table is built, which is why cases is not const. The 4 x 4 file needs 12
    // + 64 = 76 bytes and becomes 113 long; the surplus must be ignored, not refused.
    cases[1].bytes.insert(cases[1].bytes.end(), 37, 0xee);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        writeBytes(dir.file("texture.dat"), c.bytes);
        EditorSession editor(dir.path());
        ASSERT_TRUE(editor.waitForWindow()) << editor.process().errorOutput();
        EXPECT_EQ(editor.waitForPicture([](const Picture &p) { return checkInitialPatch(p, teal); }), "");
    }
}

// The file's sides and internal format go to the texture builder as they
// are: a non-square picture shows its quadrants where they belong (file row
// r at x = 100 + 300 (r + 1/2) / height, file column c at y = 100 + 300
// (c + 1/2) / width), and a luminance format shows each quadrant's red as grey.
TEST_F(Editor, TheFilesSidesAndInternalFormatReachTheScreen)
{
    constexpr int luminance = 0x1909; // GL_LUMINANCE
    // Index k of the colours is 2 x (half of the rows) + (half of the columns); expected below and
    // the probes use the same order.
    const Rgb (&colours)[4] = quadrantColours;
    auto grey = [](const Rgb &c) { return Rgb{c.r, c.r, c.r}; };
    struct {
        const char *what;
        int width, height, internalFormat;
        Rgb expected[4]; // at the quadrants: rows and columns in the first half, ...
    } const cases[] = {
        {"64 wide, 32 high", 64, 32, 4, {colours[0], colours[1], colours[2], colours[3]}},
        {"16 wide, 48 high, luminance", 16, 48, luminance,
         {grey(colours[0]), grey(colours[1]), grey(colours[2]), grey(colours[3])}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir caseDir;
        writeBytes(caseDir.file("texture.dat"),
                   textureFileBytes(c.width, c.height, c.internalFormat, quadrantPicture(c.width, c.height, colours)));
        EditorSession editor(caseDir.path());
        ASSERT_TRUE(editor.waitForWindow()) << editor.process().errorOutput();
        // The halves of the patch meet at 250. For k = 0 the probes are at x = 130 and 230, y =
        // 130; for k = 3 at x = 280 and 380, y = 280. Two offsets along x test each quadrant near
        // both ends, so rows scaled wrongly would show.
        EXPECT_EQ(editor.waitForPicture([&](const Picture &p) {
            // Quadrant k holds rows of half k / 2 (along x) and columns of half k % 2 (along y).
            for (int k = 0; k < 4; k++)
                for (int offset : {20, 120})
                    if (std::string miss = probe(p, 110 + 150 * (k / 2) + offset, 130 + 150 * (k % 2), c.expected[k]);
                        !miss.empty())
                        return miss;
            return std::string();
        }),
                  "");
    }
}

TEST_F(Editor, WindowIsDoubleBuffered)
{
    writeBytes(dir.file("texture.dat"), flatTextureFile(8, 8, teal));
    EditorSession editor(dir.path());
    ASSERT_TRUE(editor.waitForWindow()) << editor.process().errorOutput();
    XWindowAttributes attributes;
    ASSERT_TRUE(XGetWindowAttributes(editor.display(), editor.window(), &attributes));
    // Only the ID is filled in, and VisualIDMask makes XGetVisualInfo match on that field alone.
    XVisualInfo wanted{};
    wanted.visualid = XVisualIDFromVisual(attributes.visual);
    int count = 0;
    XVisualInfo *visual = XGetVisualInfo(editor.display(), VisualIDMask, &wanted, &count);
    ASSERT_NE(visual, nullptr);
    int doubleBuffered = 0, rgba = 0;
    // glXGetConfig returns 0 for success and hands the attribute back through its last argument,
    // so both are checked.
    EXPECT_EQ(glXGetConfig(editor.display(), visual, GLX_DOUBLEBUFFER, &doubleBuffered), 0);
    EXPECT_EQ(glXGetConfig(editor.display(), visual, GLX_RGBA, &rgba), 0);
    // The list belongs to the caller; it is released once the last GLX query has used it.
    XFree(visual);
    EXPECT_TRUE(doubleBuffered) << "the window's visual has one colour buffer";
    EXPECT_TRUE(rgba);
}

TEST_F(Editor, TheLongestSidesTheTextureBuilderTakesLoad)
{
    const Rgb black{0, 0, 0};
    // At four bytes a pixel this is 201326588 bytes, far below the 2147483647 byte limit, so the
    // length of the side is what is tested, once along each axis.
    for (auto [width, height] : {std::pair{50331647, 1}, {1, 50331647}}) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        ScratchDir caseDir;
        writeSparseTextureFile(caseDir.file("texture.dat"), width, height);
        EditorSession editor(caseDir.path());
        ASSERT_TRUE(editor.waitForWindow(60.0)) << editor.process().errorOutput();
        // Holes in a sparse file read as zeros, hence a black texture.
        EXPECT_EQ(editor.waitForPicture([&](const Picture &p) { return checkInitialPatch(p, black); }), "");
    }
}

TEST_F(Editor, MissingTextureFileFailsTheOpenAssertion)
{
    EditorSession editor(dir.path());
    ASSERT_TRUE(editor.process().waitForExit(20.0));
    const int status = editor.process().exitStatus();
    // A failed assert ends the process through abort, so the wait status must show a signal, not
    // an exit code.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the process ended with status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGABRT);
    const std::string report = editor.process().errorOutput();
    EXPECT_NE(report.find("src/texture_file.cpp"), std::string::npos) << report;
    // This is the C library's wording around the source expression. Renaming fp, rewording that
    // assert or building the editor with NDEBUG breaks this test.
    EXPECT_NE(report.find("Assertion `fp != NULL' failed."), std::string::npos) << report;
}

TEST_F(Editor, MalformedTextureFilesStopWithOneLineAndStatus1)
{
    // Several rows also pin the order of the editor's checks. The 24000 x 25000 file holds only 64
    // pixel bytes, yet the size limit must be reported, not the short file; the JPEG's first four
    // bytes would read as a negative width, yet it must be named as a picture.
    struct {
        const char *what;
        std::vector<unsigned char> bytes; // empty with directory set: a folder named texture.dat
        bool directory;
        const char *expectedLine;
        // Rows that leave these out get 0, which selects the bytes column. The sparse rows need
        // 201326592 bytes of pixels, within the byte limit, so only the side rule can refuse them.
        int sparseWidth = 0, sparseHeight = 0; // when set: a sparse file of these sides instead
    } const cases[] = {
        {"shorter than the header", {1, 0, 0, 0, 1}, false,
         "kalvoran: texture.dat: the file has 5 bytes, fewer than the 12 of its header\n"},
        {"pixels cut short", textureFileBytes(2, 2, 4, std::vector<unsigned char>(8, 0x80)), false,
         "kalvoran: texture.dat: the file has 20 bytes and a 2 x 2 image needs 28\n"},
        {"zero width", textureFileBytes(0, 5, 4, {}), false,
         "kalvoran: texture.dat: the header gives a 0 x 5 image; width and height must be at least 1\n"},
        {"negative height", textureFileBytes(3, -2, 4, std::vector<unsigned char>(64, 1)), false,
         "kalvoran: texture.dat: the header gives a 3 x -2 image; width and height must be at least 1\n"},
        {"a pixel block too large for the texture builder",
         textureFileBytes(24000, 25000, 4, std::vector<unsigned char>(64, 1)), false,
         "kalvoran: texture.dat: a 24000 x 25000 image needs 2400000000 bytes of pixels; the texture builder "
         "takes at most 2147483647\n"},
        {"a directory", {}, true, "kalvoran: texture.dat: the file could not be read (Is a directory)\n"},
        {"a JPEG picture", {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0}, false,
         "kalvoran: texture.dat: this is a JPEG picture, not a texture file; make one with kalvoran-texture import "
         "PICTURE\n"},
        {"a width one over the longest side", {}, false,
         "kalvoran: texture.dat: a 50331648 x 1 image has a side over 50331647 pixels, the longest the texture "
         "builder takes\n",
         50331648, 1},
        {"a height one over the longest side", {}, false,
         "kalvoran: texture.dat: a 1 x 50331648 image has a side over 50331647 pixels, the longest the texture "
         "builder takes\n",
         1, 50331648},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh folder for each row, since the directory row leaves a folder where the next row
        // writes its file.
        ScratchDir caseDir;
        if (c.directory)
            ASSERT_EQ(mkdir(caseDir.file("texture.dat").c_str(), 0755), 0);
        else if (c.sparseWidth != 0)
            writeSparseTextureFile(caseDir.file("texture.dat"), c.sparseWidth, c.sparseHeight);
        else
            writeBytes(caseDir.file("texture.dat"), c.bytes);
        EditorSession editor(caseDir.path());
        ASSERT_TRUE(editor.process().waitForExit(20.0));
        const int status = editor.process().exitStatus();
        // WEXITSTATUS means something only after a normal exit, so this has to be settled first.
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 1);
        // The whole error output must match, so an extra line fails as much as a wrong one.
        EXPECT_EQ(editor.process().errorOutput(), c.expectedLine);
    }
}

TEST_F(Editor, ResizingKeepsThePatchsPixelSizeAnchoredToTheLowerLeft)
{
    writeBytes(dir.file("texture.dat"), flatTextureFile(8, 8, teal));
    EditorSession editor(dir.path());
    ASSERT_TRUE(editor.waitForWindow()) << editor.process().errorOutput();
    // Establishes the picture at the starting size, so later misses can be put down to resizing.
    ASSERT_EQ(editor.waitForPicture([](const Picture &p) { return checkInitialPatch(p, teal); }), "");

    editor.resize(800, 600);
    EXPECT_EQ(editor.waitForPicture([](const Picture &p) {
        // The size is tested first because a frame from before the resize would pass the patch
        // probes as well.
        if (p.width != 800 || p.height != 600)
            return std::string("the window is not 800 x 600 yet");
        const std::string patch = checkInitialPatch(p, teal);
        // The point 600, 500 lies above the old height of 480, so it shows that the area gained is
        // cleared to white.
        return patch.empty() ? probe(p, 600, 500, white) : patch;
    }),
              "");

    // Shrunk below the net, the top and right of it leave the window; they
    // come back unchanged when it grows again.
    editor.resize(300, 250);
    EXPECT_EQ(editor.waitForPicture([](const Picture &p) {
        if (p.width != 300 || p.height != 250)
            return std::string("the window is not 300 x 250 yet");
        // Most of checkInitialPatch's points now fall outside the window, so two dots that still
        // fit, a corner one and an inner one near 200, 200, stand in for it.
        const std::string dot = probe(p, 103, 103, blue);
        return dot.empty() ? probe(p, 203, 203, blue) : dot;
    }),
              "");
    editor.resize(640, 480);
    EXPECT_EQ(editor.waitForPicture([](const Picture &p) {
        // Width alone tells the new frame from the old, which was 300 wide.
        return p.width != 640 ? std::string("the window is not 640 wide yet") : checkInitialPatch(p, teal);
    }),
              "");
}

} // namespace
