// Picking and dragging control points. A left press selects the point under
// the pointer, motion moves the selected point to the pointer and refreshes
// the vertex map, release lets go. Pointer positions arrive with y down from
// the top; the net lives in drawing coordinates with y up from the bottom,
// so y becomes windowHeight - y.
#include "picking.h"

#include "opengl.h"

#include "shared_state.h"
#include "surface.h"

void pickControlPoint(int x, int y)
{
    selectedRow = -1;
    selectedColumn = -1;
    // No early exit: of several points in reach the last one wins, so a point
    // dragged onto another stays the one that is picked there.
    for (int i = 0; i < 4; i++) {
        for (int j = 0; j < 4; j++) {
            const double dx = double(controlPoints[i][j][0]) - x;
            const double dy = double(controlPoints[i][j][1]) - y;
            if (dx * dx + dy * dy < 30.0) {
                selectedRow = i;
                selectedColumn = j;
            }
        }
    }
}

void mouse(int button, int state, int x, int y)
{
    if (button == GLUT_LEFT_BUTTON) {
        if (state == GLUT_DOWN)
            pickControlPoint(x, windowHeight - y);
        else if (state == GLUT_UP)
            selectedRow = selectedColumn = -1;
    }
    // Only display swaps the buffers: a swap here would show a back buffer
    // nobody drew.
    glutPostRedisplay();
}

void motion(int x, int y)
{
    if (selectedRow != -1 && selectedColumn != -1) {
        // The point jumps to the pointer; z is left as it is.
        controlPoints[selectedRow][selectedColumn][0] = float(x);
        controlPoints[selectedRow][selectedColumn][1] = float(windowHeight - y);
        refreshVertexMap();
    }
    glutPostRedisplay();
}
