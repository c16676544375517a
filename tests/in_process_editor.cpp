// The editor's window inside the calling process; see in_process_editor.h.
#include "in_process_editor.h"

#include <GL/freeglut.h>
#include <GL/glx.h>
#include <unistd.h>

#include <stdexcept>

#include "picking.h"
#include "surface.h"

namespace in_process_editor {

namespace {
// Runs the editor's handlers on a freeglut window in the calling process and steps the toolkit's
// loop by hand, so that a test keeps control between events. openWindow comes first, as it makes
// the OpenGL context, then registerHandlers before frames are drawn, and closeWindow last. The
// display wrapper counts in `frames`, which drawOneFrame watches to learn that a redraw has
// happened.
testing_support::VirtualDisplay *virtualDisplay = nullptr;
testing_support::ScratchDir *textureDir = nullptr;
int frames = 0;

void countingDisplay()
{
    display();
    frames++;
}
} // namespace

void openWindow(const std::vector<unsigned char> &textureFile)
{
    // The display must exist before glutInit, which connects to it.
    virtualDisplay = new testing_support::VirtualDisplay();
    textureDir = new testing_support::ScratchDir();
    testing_support::writeBytes(textureDir->file("texture.dat"), textureFile);
    if (chdir(textureDir->path().c_str()) != 0)
        throw std::runtime_error("cannot enter " + textureDir->path());

    int argc = 1;
    char name[] = "kalvoran";
    char *argv[] = {name, nullptr};
    glutInit(&argc, argv);
    glutInitDisplayMode(GLUT_DOUBLE);
    glutInitWindowSize(640, 480);
    glutCreateWindow("Kalvoran");
    // The toolkit leaves the window at (-1, -1), one pixel off screen,
    // where X can't read it back; no window manager here moves it.
    glutPositionWindow(0, 0);
}

void registerHandlers()
{
    glutReshapeFunc(reshape);
    glutMouseFunc(mouse);
    glutMotionFunc(motion);
    glutDisplayFunc(countingDisplay);
}

int framesDrawn()
{
    return frames;
}

void handlePendingEvents()
{
    // Makes one pass and returns. Redisplay requests posted before it only mark the window, so
    // several of them yield one frame.
    glutMainLoopEvent();
}

bool drawOneFrame()
{
    const int before = frames;
    glutPostRedisplay();
    // Posting draws nothing by itself; the loop is stepped until the count rises, and the result
    // is false if the wait runs out first.
    const bool drawn = testing_support::waitUntil([&] {
        glutMainLoopEvent();
        return frames > before;
    });
    glFinish();
    return drawn;
}

testing_support::Picture shownPicture()
{
    testing_support::Picture picture;
    testing_support::waitUntil([&] {
        // The window belongs to this process, so its events must be handled here while waiting for
        // it to become viewable.
        glutMainLoopEvent();
        picture = testing_support::grabWindow(glXGetCurrentDisplay(), glXGetCurrentDrawable());
        return picture.width > 0;
    });
    return picture;
}

void closeWindow()
{
    // The toolkit closes its window and connection first, while the display it uses still exists.
    glutExit();
    delete textureDir;
    delete virtualDisplay;
    textureDir = nullptr;
    virtualDisplay = nullptr;
}

} // namespace in_process_editor
