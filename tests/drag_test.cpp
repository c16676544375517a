// Dragging control points in the real editor under Xvfb, with pointer input
// sent through XTest and the results read back from the screen.
#include <gtest/gtest.h>

#include "editor_session.h"

using namespace testing_support;

namespace {

const unsigned leftButton = 1, middleButton = 2, rightButton = 3;

struct Expectation {
    int x, y; // drawing position: from the lower-left corner, y up
    Rgb colour;
};

// All of `expectations` hold on `picture`, or the first that does not.
std::string checkAll(const Picture &picture, const std::vector<Expectation> &expectations)
{
    for (const Expectation &e : expectations) {
        const std::string problem = probe(picture, e.x, e.y, e.colour, 6);
        if (!problem.empty())
            return problem;
    }
    return std::string();
}

// A blue dot of 10 x 10 pixels centred on (x, y): blue just inside each of
// its corners, something else just outside its left and right edges.
std::vector<Expectation> dotAt(int x, int y)
{
    return {{x - 5, y - 5, blue}, {x + 4, y + 4, blue}, {x - 5, y + 4, blue}, {x + 4, y - 5, blue}};
}

std::string checkNoDotAt(const Picture &picture, int x, int y)
{
    const bool blueLeft = colourNear(picture.at(x - 5, y + 2), blue, 6);
    const bool blueRight = colourNear(picture.at(x + 4, y + 2), blue, 6);
    return blueLeft && blueRight ? "a dot is still at (" + std::to_string(x) + ", " + std::to_string(y) + ")"
                                 : std::string();
}

class Dragging : public ::testing::Test {
protected:
    void SetUp() override
    {
        writeBytes(dir.file("texture.dat"), quadrantTextureFile());
        editor = std::make_unique<EditorSession>(dir.path());
        ASSERT_TRUE(editor->waitForWindow()) << editor->process().errorOutput();
        ASSERT_EQ(waitFor(dotAt(100, 100)), "");
    }

    std::string waitFor(const std::vector<Expectation> &expectations)
    {
        return editor->waitForPicture([&](const Picture &p) { return checkAll(p, expectations); });
    }

    // Pointer positions in drawing coordinates of the current window height.
    void moveTo(int x, int y, int height = 480) { editor->movePointer(x, height - y); }

    void drag(unsigned button, int fromX, int fromY, int toX, int toY)
    {
        moveTo(fromX, fromY);
        editor->pressButton(button);
        moveTo(toX, toY);
        editor->releaseButton(button);
    }

    VirtualDisplay virtualDisplay;
    ScratchDir dir;
    std::unique_ptr<EditorSession> editor;
};

TEST_F(Dragging, CornerPointTakesTheSurfacesCornerWithIt)
{
    ASSERT_EQ(waitFor({{68, 48, white}}), "");
    drag(leftButton, 100, 100, 60, 40);
    std::vector<Expectation> expected = dotAt(60, 40);
    expected.insert(expected.end(), {
                                        {68, 48, quadrantColours[0]}, // just inside the new corner
                                        {52, 40, white},              // beyond it, left and below
                                        {60, 32, white},
                                    });
    EXPECT_EQ(waitFor(expected), "");
}

TEST_F(Dragging, InnerPointBendsTheSurfaceTowardsItWithoutReachingIt)
{
    // The middle of the patch starts in the lower-left quadrant of the texture.
    ASSERT_EQ(waitFor({{240, 240, quadrantColours[0]}}), "");
    drag(leftButton, 200, 200, 40, 40);
    std::vector<Expectation> expected = dotAt(40, 40);
    expected.insert(expected.end(), {
                                        // The parameter midpoint moved down-left past (240, 240).
                                        {240, 240, quadrantColours[3]},
                                        // The surface stays short of the point.
                                        {40, 53, white},
                                        {53, 40, white},
                                        {75, 75, white},
                                        {90, 90, white},
                                    });
    EXPECT_EQ(waitFor(expected), "");
}

TEST_F(Dragging, FirstMotionPutsThePointUnderThePointer)
{
    // Pressed 4 pixels right of and 2 above the point's centre.
    moveTo(304, 102);
    editor->pressButton(leftButton);
    moveTo(250, 40);
    std::vector<Expectation> expected = dotAt(250, 40);
    expected.push_back({244, 42, white}); // left of a dot centred on the pointer; inside one kept 4 px off
    EXPECT_EQ(waitFor(expected), "");
    editor->releaseButton(leftButton);
}

TEST_F(Dragging, ReleaseEndsTheDrag)
{
    drag(leftButton, 400, 400, 500, 420);
    ASSERT_EQ(waitFor(dotAt(500, 420)), "");
    // With the button up, pointer movement and a press away from every
    // point move nothing; the later drag of another point shows that the
    // events before it have been handled.
    moveTo(550, 300);
    drag(leftButton, 560, 440, 600, 400);
    drag(leftButton, 100, 400, 40, 420);
    ASSERT_EQ(waitFor(dotAt(40, 420)), "");
    std::vector<Expectation> stays = dotAt(500, 420);
    stays.push_back({600, 400, white});
    EXPECT_EQ(checkAll(editor->picture(), stays), "");
}

TEST_F(Dragging, OtherButtonsMoveNothing)
{
    drag(rightButton, 100, 100, 40, 40);
    drag(middleButton, 400, 100, 500, 50);
    drag(leftButton, 400, 400, 500, 420);
    ASSERT_EQ(waitFor(dotAt(500, 420)), "");
    const Picture picture = editor->picture();
    std::vector<Expectation> unmoved = dotAt(100, 100);
    const std::vector<Expectation> second = dotAt(400, 100);
    unmoved.insert(unmoved.end(), second.begin(), second.end());
    EXPECT_EQ(checkAll(picture, unmoved), "");
    EXPECT_EQ(checkNoDotAt(picture, 40, 40), "");
    EXPECT_EQ(checkNoDotAt(picture, 500, 50), "");
}

TEST_F(Dragging, BeyondTheWindowsEdgeAndBackKeepsFollowing)
{
    // Room around the window, so the pointer can leave it on every side.
    XMoveWindow(editor->display(), editor->window(), 300, 300);
    editor->sync();
    moveTo(300, 300);
    editor->pressButton(leftButton);
    for (auto [x, y] : {std::pair{-100, 200}, {200, 700}, {900, 200}, {200, -150}})
        moveTo(x, y);
    moveTo(500, 60);
    EXPECT_EQ(waitFor(dotAt(500, 60)), "");
    editor->releaseButton(leftButton);
}

TEST_F(Dragging, AfterAResizeAPressUsesTheNewHeight)
{
    editor->resize(800, 600);
    ASSERT_TRUE(editor->waitUntilIdle());
    editor->movePointer(100, 600 - 100);
    editor->pressButton(leftButton);
    editor->movePointer(700, 600 - 500);
    editor->releaseButton(leftButton);
    EXPECT_EQ(waitFor(dotAt(700, 500)), "");
}

TEST_F(Dragging, ClickWithoutMotionLeavesACorrectPicture)
{
    const std::vector<Expectation> initial = {
        {103, 103, blue}, {397, 397, blue}, {175, 175, quadrantColours[0]}, {325, 325, quadrantColours[3]},
        {50, 50, white},  {450, 450, white},
    };
    for (unsigned button : {leftButton, rightButton, leftButton}) {
        moveTo(100, 100);
        editor->pressButton(button);
        editor->releaseButton(button);
        // Whatever the click made of the frame is on screen once the editor is idle.
        ASSERT_TRUE(editor->waitUntilIdle());
        EXPECT_EQ(checkAll(editor->picture(), initial), "") << "after a click of button " << button;
    }
}

} // namespace
