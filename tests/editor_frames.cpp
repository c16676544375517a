// The Linux editor's frames after a sequence of user input, for the
// README's screenshot and for the web build's tests to compare the
// browser's frames with: starts the real editor on a private Xvfb with the
// given texture file, plays the steps, and saves what the window shows at
// each "frame" step.
//   editor_frames TEXTURE_FILE STEPS_FILE OUTPUT_FOLDER
// A step a line, positions in window pixels from the upper-left corner,
// buttons numbered as X numbers them (1 left, 2 middle, 3 right):
//   move X Y | press BUTTON | release BUTTON | resize WIDTH HEIGHT | frame NAME
// Each frame goes to OUTPUT_FOLDER/NAME.png.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "editor_session.h"

using namespace testing_support;

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: editor_frames TEXTURE_FILE STEPS_FILE OUTPUT_FOLDER\n");
        return 2;
    }
    std::ifstream steps(argv[2]);
    if (!steps) {
        std::fprintf(stderr, "editor_frames: cannot read %s\n", argv[2]);
        return 2;
    }
    VirtualDisplay virtualDisplay;
    ScratchDir dir;
    writeBytes(dir.file("texture.dat"), readBytes(argv[1]));
    EditorSession editor(dir.path());
    if (!editor.waitForWindow()) {
        std::fprintf(stderr, "editor_frames: the editor showed no window\n%s",
                     editor.process().errorOutput().c_str());
        return 1;
    }
    // The first frame is drawn once the window shows a control point.
    const std::string problem = editor.waitForPicture([](const Picture &p) { return probe(p, 103, 103, blue); });
    if (!problem.empty()) {
        std::fprintf(stderr, "editor_frames: no first frame\n%s\n", problem.c_str());
        return 1;
    }
    std::string line;
    for (int number = 1; std::getline(steps, line); number++) {
        std::istringstream words(line);
        std::string step, name;
        int a = 0, b = 0;
        words >> step;
        if (step.empty()) {
            continue;
        } else if (step == "move" && words >> a >> b) {
            editor.movePointer(a, b);
        } else if (step == "press" && words >> a) {
            editor.pressButton(unsigned(a));
        } else if (step == "release" && words >> a) {
            editor.releaseButton(unsigned(a));
        } else if (step == "resize" && words >> a >> b) {
            editor.resize(a, b);
            editor.waitUntilIdle();
        } else if (step == "frame" && words >> name) {
            if (!editor.waitUntilIdle()) {
                std::fprintf(stderr, "editor_frames: the editor is still busy at line %d\n", number);
                return 1;
            }
            savePng(editor.picture(), std::string(argv[3]) + "/" + name + ".png");
        } else {
            std::fprintf(stderr, "editor_frames: %s line %d is not a step: %s\n", argv[2], number, line.c_str());
            return 2;
        }
    }
    return 0;
}
