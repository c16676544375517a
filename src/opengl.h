// The toolkit's header, which brings OpenGL's and GLU's along: on macOS it
// lives in the GLUT framework, elsewhere under GL/ (freeglut's, on Windows
// too). Every source file of the editor includes this one instead.
#ifndef KALVORAN_OPENGL_H
#define KALVORAN_OPENGL_H

#ifdef __APPLE__
// OpenGL 1.1 works on macOS as it always has; Apple only marks it old.
#define GL_SILENCE_DEPRECATION
#include <GLUT/glut.h>
#else
#include <GL/glut.h>
#endif

#endif
