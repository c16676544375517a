// Picking and dragging over the shared state, with no display: the toolkit's
// redisplay request and the map refresh are replaced by counters here, so the
// handlers' effects on the state and their requests can be read directly.
#include <gtest/gtest.h>

#include <GL/glut.h>

#include <algorithm>
#include <vector>

#include "picking.h"
#include "shared_state.h"
#include "surface.h"

namespace {
// Both counters start from zero in SetUp; a test that wants to count from a later moment resets
// them itself.
int redisplayRequests = 0;
int mapRefreshes = 0;
} // namespace

// Being defined in the test program, this is what the handlers' calls link to, so no window or
// display connection is needed to run them.
void glutPostRedisplay()
{
    redisplayRequests++;
}

// Makes no OpenGL calls, since no context exists here. The tests judge a move by controlPoints and
// by this count.
void refreshVertexMap()
{
    mapRefreshes++;
}

namespace {

// The handlers work on global state, so the fixture puts every global the tests touch back to a
// known value before each test.
class Picking : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (int i = 0; i < 4; i++) {
            for (int j = 0; j < 4; j++) {
                // The row index sets y and the column index sets x, so controlPoints[1][2] starts
                // at (300, 200). Swapping them would break every expected row and column below.
                initialNet[i][j][0] = controlPoints[i][j][0] = 100.0f + 100.0f * j;
                initialNet[i][j][1] = controlPoints[i][j][1] = 100.0f + 100.0f * i;
                initialNet[i][j][2] = controlPoints[i][j][2] = 0.0f;
            }
        }
        // -1 in both stands for no selection.
        selectedRow = selectedColumn = -1;
        windowWidth = 640;
        windowHeight = 480;
        redisplayRequests = mapRefreshes = 0;
    }

    // Moves a point in the live net only; z and initialNet stay as SetUp left them.
    static void placePoint(int i, int j, float x, float y)
    {
        controlPoints[i][j][0] = x;
        controlPoints[i][j][1] = y;
    }

    // The net as SetUp made it, kept for checking that a drag left the other points alone.
    float initialNet[4][4][3];
};

// One button event: the placements are applied to the initial net first, then the selection before
// the event is set. Points count y up from the bottom, while pointerY counts down from the top.
struct PickCase {
    const char *what;
    struct Placement {
        int i, j;
        float x, y;
    };
    std::vector<Placement> placements;
    int windowHeight;
    int rowBefore, columnBefore; // the selection before the event
    int button, state, pointerX, pointerY;
    int expectedRow, expectedColumn;
};

TEST_F(Picking, PressesAndReleasesSetTheSelection)
{
    const int left = GLUT_LEFT_BUTTON, right = GLUT_RIGHT_BUTTON, middle = GLUT_MIDDLE_BUTTON;
    const int down = GLUT_DOWN, up = GLUT_UP;
    // Pointer positions count y down from the top of a 480-pixel window
    // unless the case says otherwise.
    const PickCase cases[] = {
        {"25 + 4 = 29 from (100, 100): picked", {}, 480, -1, -1, left, down, 105, 480 - 102, 0, 0},
        {"25 + 9 = 34 from (100, 100): missed", {}, 480, -1, -1, left, down, 105, 480 - 103, -1, -1},
        {"exactly on a point", {}, 480, -1, -1, left, down, 300, 480 - 200, 1, 2},
        {"of two stacked points the later one wins", {{0, 0, 200, 200}}, 480, -1, -1, left, down, 200, 280, 1, 1},
        {"the earlier one once the later moved away",
         {{0, 0, 200, 200}, {1, 1, 260, 260}}, 480, -1, -1, left, down, 200, 280, 0, 0},
        {"of three, the one in the highest row", {{0, 0, 200, 200}, {3, 3, 201, 201}}, 480, -1, -1, left, down,
         200, 280, 3, 3},
        {"within a row, the highest column", {{2, 0, 300, 300}, {2, 3, 302, 301}}, 480, -1, -1, left, down, 301,
         180, 2, 3},
        {"a press away from every point clears", {}, 480, 2, 1, left, down, 150, 330, -1, -1},
        {"a left release clears", {}, 480, 2, 1, left, up, 200, 180, -1, -1},
        {"right press keeps the selection", {}, 480, 2, 1, right, down, 100, 380, 2, 1},
        {"right release keeps it", {}, 480, 2, 1, right, up, 150, 330, 2, 1},
        {"middle press keeps it", {}, 480, 2, 1, middle, down, 100, 380, 2, 1},
        {"middle release keeps it", {}, 480, 2, 1, middle, up, 150, 330, 2, 1},
        {"a right press selects nothing", {}, 480, -1, -1, right, down, 100, 380, -1, -1},
        {"a 600-pixel window: (200, 400) is (200, 200)", {}, 600, -1, -1, left, down, 200, 400, 1, 1},
        {"(150, 100) is (150, 500) in a 600-pixel window", {{3, 0, 150, 500}}, 600, -1, -1, left, down, 150, 100, 3,
         0},
        {"a point dragged off the window is picked there", {{0, 3, -20, 700}}, 480, -1, -1, left, down, -20, -220,
         0, 3},
    };
    for (const PickCase &c : cases) {
        SCOPED_TRACE(c.what);
        // gtest runs SetUp once for the whole test, so it is repeated here; otherwise placements
        // and counts from one case would leak into the next.
        SetUp();
        for (const auto &p : c.placements)
            placePoint(p.i, p.j, p.x, p.y);
        windowHeight = c.windowHeight;
        selectedRow = c.rowBefore;
        selectedColumn = c.columnBefore;

        mouse(c.button, c.state, c.pointerX, c.pointerY);

        EXPECT_EQ(selectedRow, c.expectedRow);
        EXPECT_EQ(selectedColumn, c.expectedColumn);
        EXPECT_EQ(redisplayRequests, 1) << "every button event asks for a frame";
        EXPECT_EQ(mapRefreshes, 0);
    }
}

TEST_F(Picking, MotionMovesTheSelectedPointToThePointerOnly)
{
    // A value other than the initial 0, so that a motion writing 0 to z would be noticed. The
    // press below is at (302, 197), a squared distance of 4 + 9 = 13 from the point.
    controlPoints[1][2][2] = 0.25f; // z must come through untouched
    mouse(GLUT_LEFT_BUTTON, GLUT_DOWN, 302, 480 - 197);
    ASSERT_EQ(selectedRow, 1);
    ASSERT_EQ(selectedColumn, 2);
    // Drops the request made by the press, so the count can be compared with the number of
    // motions.
    redisplayRequests = 0;

    // The first motion puts the point under the pointer: no press offset.
    struct {
        // With height 480, pointer y 283 becomes 480 - 283 = 197 and 700 becomes -220. The last
        // two moves leave the window and must not be clamped.
        int x, y;
        float expectedX, expectedY;
    } const moves[] = {
        {302, 283, 302, 197}, {350, 100, 350, 380}, {-40, 30, -40, 450}, {900, 700, 900, -220},
    };
    int events = 0;
    for (const auto &m : moves) {
        motion(m.x, m.y);
        events++;
        EXPECT_EQ(controlPoints[1][2][0], m.expectedX);
        EXPECT_EQ(controlPoints[1][2][1], m.expectedY);
        EXPECT_EQ(controlPoints[1][2][2], 0.25f);
        EXPECT_EQ(mapRefreshes, events) << "one map refresh per motion event";
        EXPECT_EQ(redisplayRequests, events) << "one redisplay request per motion event";
    }
    // Brings the reference up to the last move, so that one comparison of all 4 * 4 * 3 = 48
    // floats covers the fifteen other points too.
    initialNet[1][2][0] = 900;
    initialNet[1][2][1] = -220;
    initialNet[1][2][2] = 0.25f;
    EXPECT_TRUE(std::equal(&controlPoints[0][0][0], &controlPoints[0][0][0] + 48, &initialNet[0][0][0]))
        << "no other point moved";
}

TEST_F(Picking, DragGoesOnThroughOtherButtonsAndEndsAtTheLeftRelease)
{
    // Pointer y 380 is 480 - 380 = 100, exactly on controlPoints[0][3]. The right press that
    // follows must leave this selection in place for the motion.
    mouse(GLUT_LEFT_BUTTON, GLUT_DOWN, 400, 380);
    mouse(GLUT_RIGHT_BUTTON, GLUT_DOWN, 400, 380);
    motion(420, 60);
    EXPECT_EQ(controlPoints[0][3][0], 420.0f);
    EXPECT_EQ(controlPoints[0][3][1], 420.0f);
    mouse(GLUT_RIGHT_BUTTON, GLUT_UP, 420, 60);
    mouse(GLUT_LEFT_BUTTON, GLUT_UP, 420, 60);

    redisplayRequests = mapRefreshes = 0;
    motion(10, 10);
    EXPECT_EQ(controlPoints[0][3][0], 420.0f) << "motion with nothing selected moves nothing";
    EXPECT_EQ(mapRefreshes, 0);
    EXPECT_EQ(redisplayRequests, 1) << "and still asks for a frame";
}

TEST_F(Picking, AfterAResizeTheNewHeightConvertsPositions)
{
    // At height 600 the press at y 500 lands on 100, exactly on the first point. With the old 480
    // it would land on -20 and miss.
    windowHeight = 600;
    mouse(GLUT_LEFT_BUTTON, GLUT_DOWN, 100, 500);
    ASSERT_EQ(selectedRow, 0);
    ASSERT_EQ(selectedColumn, 0);
    motion(150, 100);
    EXPECT_EQ(controlPoints[0][0][0], 150.0f);
    EXPECT_EQ(controlPoints[0][0][1], 500.0f);
}

} // namespace
