// Captures the editor's window as a PNG for the README: starts the real
// editor on a private Xvfb with the given texture file, drags two control
// points as a user would, and saves what the window then shows.
//   capture_screenshot TEXTURE_FILE OUTPUT.png
#include <cstdio>

#include "editor_session.h"

using namespace testing_support;

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: capture_screenshot TEXTURE_FILE OUTPUT.png\n");
        return 2;
    }
    VirtualDisplay virtualDisplay;
    ScratchDir dir;
    writeBytes(dir.file("texture.dat"), readBytes(argv[1]));
    EditorSession editor(dir.path());
    if (!editor.waitForWindow()) {
        std::fprintf(stderr, "capture_screenshot: the editor showed no window\n%s",
                     editor.process().errorOutput().c_str());
        return 1;
    }
    std::string problem = editor.waitForPicture([](const Picture &p) { return probe(p, 103, 103, blue); });
    const int drags[][4] = {{200, 300, 150, 390}, {300, 200, 390, 130}};
    for (const auto &d : drags) {
        editor.movePointer(d[0], 480 - d[1]);
        editor.pressButton(1);
        editor.movePointer(d[2], 480 - d[3]);
        editor.releaseButton(1);
    }
    if (problem.empty())
        problem = editor.waitForPicture([](const Picture &p) { return probe(p, 393, 133, blue); });
    if (!problem.empty()) {
        std::fprintf(stderr, "capture_screenshot: no frame drawn\n%s\n", problem.c_str());
        return 1;
    }
    savePng(editor.picture(), argv[2]);
    return 0;
}
