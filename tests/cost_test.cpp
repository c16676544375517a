// What the editor's work costs, in counts rather than time: the texture
// file's copy is gone before the first frame, drawing a frame allocates
// nothing, and a drag costs one map definition and at most one frame per
// motion event. The allocator and glMap2f are counted by call_counters.
#include <gtest/gtest.h>

#include <GL/glut.h>

#include "call_counters.h"
#include "in_process_editor.h"
#include "picking.h"
#include "shared_state.h"
#include "surface.h"
#include "test_support.h"

using namespace testing_support;

namespace {

const int textureSide = 256;
const std::size_t textureFileSize = 12 + textureSide * textureSide * 4;

class Cost : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        in_process_editor::openWindow(
            textureFileBytes(textureSide, textureSide, 4, std::vector<unsigned char>(textureSide * textureSide * 4, 200)));
        call_counters::start(textureFileSize);
        init();
        loadCounts = call_counters::stop();
        fileCopiesLeft = call_counters::liveBlocksOfSize(textureFileSize);
        in_process_editor::registerHandlers();
        // The first frames build the driver's state for this drawing.
        for (int k = 0; k < 3; k++)
            in_process_editor::drawOneFrame();
    }

    static void TearDownTestSuite() { in_process_editor::closeWindow(); }

    static call_counters::HeapCounts loadCounts;
    static std::size_t fileCopiesLeft;
};

call_counters::HeapCounts Cost::loadCounts;
std::size_t Cost::fileCopiesLeft = 0;

TEST_F(Cost, TheFilesCopyIsReleasedBeforeTheFirstFrame)
{
    EXPECT_EQ(loadCounts.watchedSizeAllocations, 1u) << "one block of the file's size holds the file";
    EXPECT_GE(loadCounts.programAllocations, 1u) << "the program's own allocations are seen as such";
    EXPECT_EQ(fileCopiesLeft, 0u) << "and it is gone when init returns, before any frame";
}

TEST_F(Cost, DrawingAFrameAllocatesNothingOfItsOwn)
{
    const int frames = 20;
    call_counters::start();
    for (int k = 0; k < frames; k++) {
        display();
        glFinish();
    }
    const call_counters::HeapCounts counts = call_counters::stop();
    EXPECT_EQ(counts.programAllocations, 0u);
    // What Mesa's software driver allocates for itself per frame, for the record.
    std::printf("frame: %.1f allocations inside the OpenGL driver, none by the program\n",
                double(counts.allocations) / frames);
}

TEST_F(Cost, ADragCostsOneMapDefinitionAndAtMostOneFramePerMotionEvent)
{
    mouse(GLUT_LEFT_BUTTON, GLUT_DOWN, 300, 480 - 300);
    ASSERT_EQ(selectedRow, 2);
    const int events = 50;
    const std::size_t mapsBefore = call_counters::mapDefinitions();
    const int framesBefore = in_process_editor::framesDrawn();
    for (int k = 0; k < events; k++) {
        const int framesThen = in_process_editor::framesDrawn();
        motion(300 + k, 480 - 300 + k / 2);
        in_process_editor::handlePendingEvents();
        EXPECT_LE(in_process_editor::framesDrawn() - framesThen, 1) << "motion event " << k;
    }
    EXPECT_EQ(call_counters::mapDefinitions() - mapsBefore, std::size_t(events));
    EXPECT_LE(in_process_editor::framesDrawn() - framesBefore, events);
    mouse(GLUT_LEFT_BUTTON, GLUT_UP, 349, 480 - 325);

    const std::size_t mapsIdle = call_counters::mapDefinitions();
    for (int k = 0; k < 10; k++)
        motion(10 * k, 10 * k);
    EXPECT_EQ(call_counters::mapDefinitions(), mapsIdle) << "motion with nothing selected defines no map";
}

} // namespace
