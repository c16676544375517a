// Thousands of random presses, drags and releases with all three buttons,
// and resizes, sent to the real editor through XTest. The test keeps its own
// model of the control net, built from the editing rules, and at the end the
// editor must still be running, show every control point where the model
// has it, and close cleanly.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <random>

#include "editor_session.h"

using namespace testing_support;

namespace {

// What the editor's state should be after the same events.
struct NetModel {
    // x and y of each point, with y up from the bottom; the pointer positions passed to the
    // methods count y down.
    float points[4][4][2];
    int selectedRow = -1, selectedColumn = -1;
    int width = 640, height = 480;

    NetModel()
    {
        for (int i = 0; i < 4; i++)
            for (int j = 0; j < 4; j++)
                points[i][j][0] = 100.0f + 100 * j, points[i][j][1] = 100.0f + 100 * i;
    }

    // A button event at pointer position (x, y), y down from the top.
    void button(unsigned number, bool down, int x, int y)
    {
        // X numbers the left button 1; the others change nothing in the model.
        if (number != 1)
            return;
        // Cleared before the search, so a release or a press that misses leaves nothing selected.
        selectedRow = selectedColumn = -1;
        if (!down)
            return;
        // The search does not stop at the first hit, so of several points in reach the last in
        // row, then column order is kept.
        for (int i = 0; i < 4; i++) {
            for (int j = 0; j < 4; j++) {
                const double dx = double(points[i][j][0]) - x, dy = double(points[i][j][1]) - (height - y);
                if (dx * dx + dy * dy < 30.0)
                    selectedRow = i, selectedColumn = j;
            }
        }
    }

    // Puts the point right under the pointer, without clamping, so a drag outside the window gives
    // coordinates beyond its edges.
    void motion(int x, int y)
    {
        if (selectedRow != -1 && selectedColumn != -1) {
            points[selectedRow][selectedColumn][0] = float(x);
            points[selectedRow][selectedColumn][1] = float(height - y);
        }
    }
};

TEST(Soak, RandomEditingKeepsTheEditorUpAndItsPictureTrue)
{
    // The window sits at (200, 200), grows to at most 900 x 700, and drags go up to 150 pixels
    // past its edges. The farthest position is therefore (1250, 1050), still on the screen.
    VirtualDisplay virtualDisplay(1600, 1200);
    ScratchDir dir;
    writeBytes(dir.file("texture.dat"), quadrantTextureFile());
    EditorSession editor(dir.path());
    ASSERT_TRUE(editor.waitForWindow()) << editor.process().errorOutput();
    // Room on every side, so drags can leave the window.
    XMoveWindow(editor.display(), editor.window(), 200, 200);
    editor.sync();
    ASSERT_EQ(editor.waitForPicture([](const Picture &p) { return probe(p, 100, 100, blue); }), "");

    NetModel model;
    // The fixed seed repeats the same session on each run with one standard library; the
    // distribution's algorithm may differ between libraries.
    std::mt19937 random(20261218);
    auto uniform = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    // Indexed by X button number, so entry 0 stays unused.
    bool held[4] = {false, false, false, false};
    int pointerX = 0, pointerY = 0;
    auto moveTo = [&](int x, int y) {
        pointerX = x, pointerY = y;
        editor.movePointer(x, y);
        // The toolkit reports motion to the motion handler only while a button is down, whichever
        // it is, so the model follows the same condition.
        if (held[1] || held[2] || held[3])
            model.motion(x, y);
    };

    const int actions = 4000;
    int presses = 0, motions = 0, resizes = 0;
    for (int action = 0; action < actions; action++) {
        const bool anyHeld = held[1] || held[2] || held[3];
        // Rolls 0 to 2 resize when no button is held, the rest below 30 press or release, and the
        // other 70 in 100 move the pointer.
        const int roll = uniform(0, 99);
        if (roll < 3 && !anyHeld) {
            model.width = uniform(200, 900);
            model.height = uniform(150, 700);
            editor.resize(model.width, model.height);
            // The model already uses the new height, so the editor must have taken it in before
            // the next event. Going from 480 to 600, a press at y 500 would otherwise mean -20 to
            // the editor and 100 to the model.
            ASSERT_TRUE(editor.waitUntilIdle()) << "the editor never settled after a resize";
            resizes++;
        } else if (roll < 30) {
            const unsigned number = unsigned(uniform(1, 3));
            // The release happens wherever the pointer is, even outside the window, since X keeps
            // sending events to the window while a button is held.
            if (held[number]) {
                editor.releaseButton(number);
                held[number] = false;
                model.button(number, false, pointerX, pointerY);
            } else {
                // Presses land inside the window, mostly on or near a point.
                if (uniform(0, 2) > 0) {
                    // Offsets of up to 6 each way give both hits and near misses: (3, 3) is 18
                    // squared, within reach, while (6, 6) is 72 and misses.
                    const float *p = model.points[uniform(0, 3)][uniform(0, 3)];
                    moveTo(int(p[0]) + uniform(-6, 6), model.height - int(p[1]) + uniform(-6, 6));
                }
                // The chosen point may have been dragged out of the window, where a press would
                // not reach the editor, so the pointer then moves to a random place inside.
                if (pointerX < 0 || pointerY < 0 || pointerX >= model.width || pointerY >= model.height)
                    moveTo(uniform(0, model.width - 1), uniform(0, model.height - 1));
                editor.pressButton(number);
                held[number] = true;
                model.button(number, true, pointerX, pointerY);
                presses++;
            }
        } else {
            moveTo(uniform(-150, model.width + 150), uniform(-150, model.height + 150));
            motions++;
        }
    }
    // Lets go of whatever is still held, so the session ends with no drag under way.
    for (unsigned number = 1; number <= 3; number++) {
        if (held[number]) {
            editor.releaseButton(number);
            model.button(number, false, pointerX, pointerY);
        }
    }
    std::printf("soak: %d presses, %d motions, %d resizes\n", presses, motions, resizes);
    ASSERT_TRUE(editor.process().running()) << editor.process().errorOutput();

    // An empty string means the picture agrees with the model; otherwise the text names the first
    // difference found.
    const std::string problem = editor.waitForPicture([&](const Picture &p) {
        if (p.width != model.width || p.height != model.height)
            return std::string("the window is not ") + std::to_string(model.width) + " x " +
                   std::to_string(model.height) + " yet";
        for (int i = 0; i < 4; i++) {
            for (int j = 0; j < 4; j++) {
                const int x = int(model.points[i][j][0]), y = int(model.points[i][j][1]);
                // A dot reaches 5 pixels from its centre, so one this close to an edge or beyond
                // it may be cut off and is not checked.
                if (x < 6 || y < 6 || x > p.width - 6 || y > p.height - 6)
                    continue;
                const std::string miss = probeDot(p, x, y);
                if (!miss.empty())
                    return "point " + std::to_string(i) + ", " + std::to_string(j) + ": " + miss;
            }
        }
        return std::string();
    });
    EXPECT_EQ(problem, "");

    editor.requestClose();
    ASSERT_TRUE(editor.process().waitForExit(60.0));
    // The exit status has a meaning only after a normal exit, so WIFEXITED is tested first; death
    // by a signal fails here too.
    EXPECT_TRUE(WIFEXITED(editor.process().exitStatus()) && WEXITSTATUS(editor.process().exitStatus()) == 0)
        << editor.process().errorOutput();
}

} // namespace
