// Kalvoran: shape a bicubic Bezier surface patch by dragging its control points.
//
// Usage: run `kalvoran` in a directory holding "texture.dat". The window shows
// the textured patch with its 4 x 4 control net: red lines through the control
// points, a blue dot on each. Press the left mouse button on a blue dot and
// drag it; the surface follows the pointer. Release the button to let go.
// Close the window to quit; nothing is saved.
//
// This file owns the program's entry, the start-up order and the reshape
// handler, which keeps one drawing unit per window pixel with the origin at
// the window's lower-left corner.
#include "opengl.h"

#include "picking.h"
#include "shared_state.h"
#include "surface.h"
#include "texture_file.h"

void init()
{
    glClearColor(1.0f, 1.0f, 1.0f, 1.0f);
    // A fresh context's projection is the identity, so no glLoadIdentity. The
    // modelview matrix is never touched and stays the identity.
    glMatrixMode(GL_PROJECTION);
    gluOrtho2D(0.0, double(windowWidth), 0.0, double(windowHeight));
    setUpEvaluators();
    loadTexture();
}

void reshape(int width, int height)
{
    windowWidth = width;
    windowHeight = height;
    glViewport(0, 0, width, height);
    // The control points keep their pixel positions, so the patch keeps its
    // size and stays anchored to the lower-left corner.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluOrtho2D(0.0, double(width), 0.0, double(height));
}

int main(int argc, char **argv)
{
    glutInit(&argc, argv);
    glutInitDisplayMode(GLUT_DOUBLE);
    glutInitWindowSize(windowWidth, windowHeight);
    glutCreateWindow("Kalvoran");
    init();
    glutReshapeFunc(reshape);
    glutMouseFunc(mouse);
    glutMotionFunc(motion);
    glutDisplayFunc(display);
    glutMainLoop();
    return 0;
}
