// What the page's input layer reads of the editor (the web build only):
// where the control points are, the window's size that turns them into
// pointer positions, and the point the editor's last press picked. The
// page reads here and moves points only through the editor's own press,
// motion and release, so that src/ stays the code the Linux editor runs.
#include <emscripten/emscripten.h>

#include "shared_state.h"

extern "C" {

// The control net, [row][column][x, y, z], as the editor keeps it.
EMSCRIPTEN_KEEPALIVE const float *editorControlNet()
{
    return &controlPoints[0][0][0];
}

EMSCRIPTEN_KEEPALIVE int editorWindowWidth()
{
    return windowWidth;
}

EMSCRIPTEN_KEEPALIVE int editorWindowHeight()
{
    return windowHeight;
}

// The selected point as row * 4 + column, or -1 for none.
EMSCRIPTEN_KEEPALIVE int editorSelectedPoint()
{
    return selectedRow == -1 || selectedColumn == -1 ? -1 : selectedRow * 4 + selectedColumn;
}
}
