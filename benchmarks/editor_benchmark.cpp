// What the editor's work costs in time, and the texture load in memory:
// one frame, one map refresh, one motion event (alone and with the frame it
// brings), the texture load for several sizes, and the time from starting
// the program to its first frame on screen. Runs on a private Xvfb with
// Mesa's software renderer, like the tests.
#include <benchmark/benchmark.h>

#include <GL/freeglut.h>

#include <chrono>
#include <memory>
#include <thread>

#include "call_counters.h"
#include "editor_session.h"
#include "in_process_editor.h"
#include "picking.h"
#include "shared_state.h"
#include "surface.h"
#include "texture_file.h"

using namespace testing_support;

namespace {

// Whether this process has opened the editor's window.
bool windowOpen = false;

// The editor's window in this process, opened on first use and drawn once;
// main closes it again, with its server and scratch folder.
void ensureWindow()
{
    if (windowOpen)
        return;
    in_process_editor::openWindow(quadrantTextureFile());
    windowOpen = true;
    init();
    in_process_editor::registerHandlers();
    for (int k = 0; k < 3; k++)
        in_process_editor::drawOneFrame();
}

void BM_Frame(benchmark::State &state)
{
    ensureWindow();
    call_counters::start();
    for (auto _ : state) {
        display();
        glFinish();
    }
    const call_counters::HeapCounts counts = call_counters::stop();
    state.counters["driver_allocs"] = benchmark::Counter(double(counts.allocations), benchmark::Counter::kAvgIterations);
    state.counters["own_allocs"] = benchmark::Counter(double(counts.programAllocations), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_Frame)->Unit(benchmark::kMicrosecond);

void BM_MapRefresh(benchmark::State &state)
{
    ensureWindow();
    for (auto _ : state)
        refreshVertexMap();
}
BENCHMARK(BM_MapRefresh)->Unit(benchmark::kMicrosecond);

// Presses on the point at (200, 200); then moveAlong(step) drags it around
// that place, and release() lets go and puts it back.
void pressOnInnerPoint()
{
    mouse(GLUT_LEFT_BUTTON, GLUT_DOWN, 200, 480 - 200);
}

void moveAlong(int step)
{
    motion(200 + step % 50, 480 - 200 - step % 30);
}

void releaseAndRestore()
{
    mouse(GLUT_LEFT_BUTTON, GLUT_UP, 200, 480 - 200);
    controlPoints[1][1][0] = controlPoints[1][1][1] = 200;
    refreshVertexMap();
}

// One motion event of a drag: the point moves and the map is refreshed.
void BM_MotionEvent(benchmark::State &state)
{
    ensureWindow();
    pressOnInnerPoint();
    const std::size_t mapsBefore = call_counters::mapDefinitions();
    int step = 0;
    for (auto _ : state)
        moveAlong(step++);
    state.counters["maps_per_event"] =
        benchmark::Counter(double(call_counters::mapDefinitions() - mapsBefore), benchmark::Counter::kAvgIterations);
    releaseAndRestore();
}
BENCHMARK(BM_MotionEvent)->Unit(benchmark::kMicrosecond);

// A motion event and the frame the toolkit draws for it.
void BM_MotionEventAndFrame(benchmark::State &state)
{
    ensureWindow();
    pressOnInnerPoint();
    const int framesBefore = in_process_editor::framesDrawn();
    int step = 0;
    for (auto _ : state) {
        moveAlong(step++);
        in_process_editor::handlePendingEvents();
        glFinish();
    }
    state.counters["frames_per_event"] = benchmark::Counter(double(in_process_editor::framesDrawn() - framesBefore),
                                                            benchmark::Counter::kAvgIterations);
    releaseAndRestore();
}
BENCHMARK(BM_MotionEventAndFrame)->Unit(benchmark::kMicrosecond);

// loadTexture on a file of width x height pixels; the heap's peak during the
// load includes the driver's copy of the texture and its mipmaps.
void BM_TextureLoad(benchmark::State &state)
{
    ensureWindow();
    const int width = int(state.range(0)), height = int(state.range(1));
    writeBytes("texture.dat",
               textureFileBytes(width, height, 4, std::vector<unsigned char>(std::size_t(width) * height * 4, 77)));
    const GLuint startupTexture = textureId;
    std::size_t peak = 0;
    for (auto _ : state) {
        call_counters::start();
        loadTexture();
        glFinish();
        state.PauseTiming();
        peak = std::max(peak, call_counters::stop().peakBytes);
        glDeleteTextures(1, &textureId);
        state.ResumeTiming();
    }
    textureId = startupTexture;
    state.counters["file_MiB"] = double(textureFileSizeFor(width, height)) / (1 << 20);
    state.counters["peak_heap_MiB"] = double(peak) / (1 << 20);
}
BENCHMARK(BM_TextureLoad)
    ->Args({64, 64})
    ->Args({512, 512})
    ->Args({2048, 2048})
    ->Args({4096, 4096})
    ->Args({1000, 600})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// From starting the program to its first frame on screen, whole process.
void BM_TimeToFirstFrame(benchmark::State &state)
{
    ensureWindow();
    ScratchDir dir;
    writeBytes(dir.file("texture.dat"), quadrantTextureFile());
    for (auto _ : state) {
        auto editor = std::make_unique<EditorSession>(dir.path());
        const bool shown = editor->waitForWindow(30.0);
        while (shown && !probe(editor->picture(), 103, 103, blue).empty())
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        state.PauseTiming();
        if (!shown)
            state.SkipWithError("no window");
        editor.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_TimeToFirstFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (windowOpen)
        in_process_editor::closeWindow();
    return 0;
}
