// The patch on screen. OpenGL's 2-D evaluators compute the bicubic surface
// from the control net; this module owns the two maps and the grid, and draws
// each frame: the textured surface, the net as red polylines over it and the
// control points as blue dots over those.
#include "surface.h"

#include "opengl.h"

#include "shared_state.h"

// u walks along a row of the net (one point = 3 floats), v across the rows
// (one row = 12 floats); order 4 both ways makes the surface bicubic.
static void defineVertexMap()
{
    glMap2f(GL_MAP2_VERTEX_3, 0.0f, 1.0f, 3, 4, 0.0f, 1.0f, 12, 4, &controlPoints[0][0][0]);
}

void setUpEvaluators()
{
    // Bilinear: at (u, v) the texture coordinates are s = v, t = u.
    glMap2f(GL_MAP2_TEXTURE_COORD_2, 0.0f, 1.0f, 2, 2, 0.0f, 1.0f, 4, 2, &texCoordPoints[0][0][0]);
    glEnable(GL_MAP2_TEXTURE_COORD_2);
    defineVertexMap();
    glEnable(GL_MAP2_VERTEX_3);
    glMapGrid2f(20, 0.0f, 1.0f, 20, 0.0f, 1.0f);
}

void refreshVertexMap()
{
    defineVertexMap();
}

void display()
{
    glClear(GL_COLOR_BUFFER_BIT);

    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, textureId);
    // White, so that the modulated texture shows its own colours.
    glColor3f(1.0f, 1.0f, 1.0f);
    glEvalMesh2(GL_FILL, 0, 20, 0, 20);
    glDisable(GL_TEXTURE_2D);

    glColor3f(1.0f, 0.0f, 0.0f);
    for (int i = 0; i < 4; i++) {
        glBegin(GL_LINE_STRIP);
        for (int j = 0; j < 4; j++)
            glVertex3f(controlPoints[i][j][0], controlPoints[i][j][1], controlPoints[i][j][2]);
        glEnd();
    }
    for (int j = 0; j < 4; j++) {
        glBegin(GL_LINE_STRIP);
        for (int i = 0; i < 4; i++)
            glVertex3f(controlPoints[i][j][0], controlPoints[i][j][1], controlPoints[i][j][2]);
        glEnd();
    }

    glColor3f(0.0f, 0.0f, 1.0f);
    glPointSize(10.0f);
    glBegin(GL_POINTS);
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            glVertex3f(controlPoints[i][j][0], controlPoints[i][j][1], controlPoints[i][j][2]);
    glEnd();

    glutSwapBuffers();
}
