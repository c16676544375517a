// Definitions and start-up values of the program-wide state.
#include "shared_state.h"

int windowWidth = 640;
int windowHeight = 480;

int selectedRow = -1;
int selectedColumn = -1;

// Point [i][j] starts at (100 + 100 j, 100 + 100 i, 0): an even square grid
// from (100, 100) to (400, 400).
float controlPoints[4][4][3] = {
    {{100, 100, 0}, {200, 100, 0}, {300, 100, 0}, {400, 100, 0}},
    {{100, 200, 0}, {200, 200, 0}, {300, 200, 0}, {400, 200, 0}},
    {{100, 300, 0}, {200, 300, 0}, {300, 300, 0}, {400, 300, 0}},
    {{100, 400, 0}, {200, 400, 0}, {300, 400, 0}, {400, 400, 0}},
};

const float texCoordPoints[2][2][2] = {
    {{0, 0}, {0, 1}},
    {{1, 0}, {1, 1}},
};

GLuint textureId = 0;
