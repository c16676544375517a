// kalvoran-texture's layouts: the upright and as-is texture files of a
// picture, export undoing them, the upright picture in the real editor, and
// what info and pattern write of texture files.
#include <gtest/gtest.h>

#include <algorithm>

#include "editor_session.h"

#include "test_support.h"
#include "tool_support.h"

using namespace testing_support;

namespace {

// Runs the texture tool in a scratch folder and checks the bytes, pictures and text it produces.
// Import is checked by exporting back, by comparing bytes with the picture, and by opening the
// result in the editor; info and pattern are checked on small files. The tests share no state, but
// within each one later steps read files that earlier commands wrote.
TEST(TextureTool, ExportUndoesImportInBothLayouts)
{
    ScratchDir dir;
    const Image picture = distinctPixels(5, 3);
    writePng(picture, dir.file("picture.png"));
    // The empty list leaves both commands at their default, upright; the other adds --as-is to
    // import and export alike, so each layout is undone by its own inverse.
    for (const std::vector<std::string> &layout : {std::vector<std::string>{}, {"--as-is"}}) {
        SCOPED_TRACE(layout.empty() ? "upright" : "as is");
        std::vector<std::string> import = {"import", "picture.png", "-o", "picture.dat"};
        std::vector<std::string> exportBack = {"export", "picture.dat", "-o", "back.png"};
        import.insert(import.end(), layout.begin(), layout.end());
        exportBack.insert(exportBack.end(), layout.begin(), layout.end());
        // Both passes reuse the same file names, so stopping at a failed command keeps the second
        // pass from checking the first pass's back.png.
        ASSERT_EQ(runTool(dir.path(), import).status, 0);
        ASSERT_EQ(runTool(dir.path(), exportBack).status, 0);
        const Image back = readPicture(dir.file("back.png"));
        EXPECT_EQ(back.width, 5);
        EXPECT_EQ(back.height, 3);
        EXPECT_EQ(back.rgba, picture.rgba);
    }
}

TEST(TextureTool, UprightLayoutRunsPictureColumnsBottomUpAsIsCopiesRows)
{
    ScratchDir dir;
    const Image picture = distinctPixels(5, 3);
    writePng(picture, dir.file("picture.png"));
    ASSERT_EQ(runTool(dir.path(), {"import", "picture.png"}).status, 0);
    const std::vector<unsigned char> upright = readBytes(dir.file("texture.dat"));
    // Must stop the test when it fails: the loop below reads up to byte 71 of these 72.
    ASSERT_EQ(upright.size(), 12u + 5 * 3 * 4);
    EXPECT_EQ(std::vector<unsigned char>(upright.begin(), upright.begin() + 12),
              textureFileBytes(3, 5, 4, {})) << "3 pixels a row, one row per picture column";
    // File row r is picture column r, read from the bottom row up. Row 1, pixel 0 starts at byte
    // 12 + 3 * 4 = 24 and holds the picture's pixel (1, 2).
    for (int r = 0; r < 5; r++)
        for (int c = 0; c < 3; c++)
            EXPECT_TRUE(std::equal(picture.at(r, 2 - c), picture.at(r, 2 - c) + 4, &upright[12 + (r * 3 + c) * 4]))
                << "file row " << r << ", pixel " << c;

    ASSERT_EQ(runTool(dir.path(), {"import", "--as-is", "picture.png", "-o", "rows.dat"}).status, 0);
    EXPECT_EQ(readBytes(dir.file("rows.dat")), textureFileBytes(5, 3, 4, picture.rgba));
}

TEST(TextureTool, ImportedPictureAppearsUprightInTheEditor)
{
    const Rgb colours[4] = {{200, 60, 30}, {40, 160, 60}, {130, 70, 180}, {230, 200, 40}};
    // Declared before the editor, so it is destroyed after it; the scratch folder also outlives
    // the editor.
    VirtualDisplay virtualDisplay;
    ScratchDir dir;
    writePng(quadrants(64, colours), dir.file("corners.png"));
    ASSERT_EQ(runTool(dir.path(), {"import", "corners.png"}).status, 0);

    EditorSession editor(dir.path());
    ASSERT_TRUE(editor.waitForWindow()) << editor.process().errorOutput();
    EXPECT_EQ(editor.waitForPicture([&](const Picture &p) { return uprightQuadrantsProblem(p, colours); }), "");
}

TEST(TextureTool, InfoReportsSidesAndSizes)
{
    ScratchDir dir;
    std::vector<unsigned char> file = textureFileBytes(2, 3, 4, std::vector<unsigned char>(24, 9));
    // Five bytes beyond the 2 * 3 * 4 = 24 of pixels must be counted separately, not rejected: 12
    // + 24 + 5 = 41.
    file.insert(file.end(), 5, 0);
    writeBytes(dir.file("small.dat"), file);
    EXPECT_EQ(runToolOutput(dir.path(), {"info", "small.dat"}),
              "width:           2\n"
              "height:          3\n"
              "internal format: 4\n"
              "header:          12 bytes\n"
              "pixels:          24 bytes\n"
              "after pixels:    5 bytes\n"
              "file:            41 bytes\n");

    ASSERT_EQ(runTool(dir.path(), {"pattern", "--size", "32", "-o", "pattern.dat"}).status, 0);
    const std::vector<unsigned char> pattern = readBytes(dir.file("pattern.dat"));
    ASSERT_EQ(pattern.size(), 12u + 32 * 32 * 4);
    // Sixteen bytes are the 12 of the header and the first pixel, opaque black.
    EXPECT_EQ(std::vector<unsigned char>(pattern.begin(), pattern.begin() + 16),
              textureFileBytes(32, 32, 4, {0, 0, 0, 255})) << "a black rim around the first pixel's mark";
}

} // namespace
