// The program-wide state of the editor: the window's size, the selection, the
// control net and the texture name. Every handler reads and writes these
// variables directly; they are touched only from the toolkit's one thread.
#ifndef KALVORAN_SHARED_STATE_H
#define KALVORAN_SHARED_STATE_H

#include "opengl.h"

// Current window width, in pixels.
extern int windowWidth;
// Current window height, in pixels.
extern int windowHeight;

// Row index of the control point being dragged; -1 means none.
extern int selectedRow;
// Column index of the control point being dragged; -1 means none.
extern int selectedColumn;

// The control net: [row][column][x, y, z], row-major. x and y are window
// pixels from the lower-left corner, y up; z stays 0. OpenGL reads this array
// directly with strides of 3 and 12 floats, so the layout is fixed.
extern float controlPoints[4][4][3];

// Control values of the texture-coordinate map: element [a][b] is (a, b).
extern const float texCoordPoints[2][2][2];

// OpenGL texture object holding the patch texture; 0 until it is loaded.
extern GLuint textureId;

#endif
