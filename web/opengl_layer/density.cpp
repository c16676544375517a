// Drawing at the screen's density. On a screen of two or three device pixels
// to the CSS pixel the canvas's drawing buffer has that many pixels to each
// of the editor's window pixels, while the editor goes on in window pixels:
// its viewport, its point sizes and its lines. This file owns that mapping:
// glViewport and glPointSize are scaled by the density on their way to the
// emulation, and lines, which WebGL draws one device pixel wide at most, are
// drawn here as the rectangles that cover the window pixels a line one pixel
// wide covers, so that each of those pixels is a block of device pixels and
// the line is as wide, and as red, as the Linux editor's.
//
// A line's pixels are those of OpenGL's line of width one as Mesa and
// SwiftShader draw it, a parallelogram one pixel across: in each column
// whose centre the line crosses (each row, for a line steeper than 45
// degrees), the pixel whose centre lies within half a pixel of the line, a
// centre on the parallelogram's edge counted when that edge is a left or a
// bottom one.
// The density itself is the page's: Module.drawingDensity, which the
// toolkit's mends keep at the canvas's device pixels per window pixel.
#include <GL/gl.h>
#include <emscripten.h>

#include <cmath>
#include <vector>

extern "C" {
void __real_glViewport(GLint x, GLint y, GLsizei width, GLsizei height);
void __real_glPointSize(GLfloat size);
void __real_glBegin(GLenum mode);
void __real_glEnd();
void __real_glVertex3f(GLfloat x, GLfloat y, GLfloat z);
void __real_glVertex4f(GLfloat x, GLfloat y, GLfloat z, GLfloat w);
}

EM_JS(double, drawingDensity, (), { return Module['drawingDensity'] || 1; });

namespace {

// The viewport in window pixels, as the editor set it.
double viewport[4] = {0, 0, 0, 0};

// The vertices of the lines between glBegin and glEnd, when the layer draws them.
GLenum lineMode = 0;
bool collectingLines = false;
struct Vertex {
    double x, y, z, w;
};
std::vector<Vertex> lineVertices;

bool isLineMode(GLenum mode)
{
    return mode == GL_LINES || mode == GL_LINE_STRIP || mode == GL_LINE_LOOP;
}

// m = a * b, 4 x 4, column-major as OpenGL keeps them.
void multiply(const double *a, const double *b, double *m)
{
    for (int column = 0; column < 4; column++)
        for (int row = 0; row < 4; row++) {
            double sum = 0;
            for (int k = 0; k < 4; k++)
                sum += a[k * 4 + row] * b[column * 4 + k];
            m[column * 4 + row] = sum;
        }
}

// The inverse of m by its cofactors; false if m has none.
bool invert(const double *m, double *inverse)
{
    double c[16];
    c[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
           m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
    c[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
           m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
    c[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
           m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
    c[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
            m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
    c[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
           m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
    c[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
           m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
    c[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
           m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
    c[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
            m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
    c[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
           m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
    c[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
           m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
    c[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
            m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
    c[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
            m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
    c[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
           m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
    c[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
           m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
    c[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
            m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
    c[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
            m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
    const double determinant = m[0] * c[0] + m[1] * c[4] + m[2] * c[8] + m[3] * c[12];
    if (determinant == 0)
        return false;
    for (int i = 0; i < 16; i++)
        inverse[i] = c[i] / determinant;
    return true;
}

// Window pixels to object coordinates and back, through the current
// modelview and projection matrices and the viewport.
struct WindowMapping {
    double toClip[16], fromClip[16];
    bool usable = false;

    WindowMapping()
    {
        float modelview[16], projection[16];
        glGetFloatv(GL_MODELVIEW_MATRIX, modelview);
        glGetFloatv(GL_PROJECTION_MATRIX, projection);
        double m[16], p[16];
        for (int i = 0; i < 16; i++) {
            m[i] = modelview[i];
            p[i] = projection[i];
        }
        multiply(p, m, toClip);
        usable = invert(toClip, fromClip) && viewport[2] > 0 && viewport[3] > 0;
    }

    // The vertex's window position (x, y) and depth (z, in normalized device coordinates).
    bool toWindow(const Vertex &v, double &x, double &y, double &z) const
    {
        double clip[4];
        for (int row = 0; row < 4; row++)
            clip[row] = toClip[row] * v.x + toClip[4 + row] * v.y + toClip[8 + row] * v.z + toClip[12 + row] * v.w;
        if (clip[3] == 0)
            return false;
        // To the rasterizers' subpixel grid, a 256th of a pixel, so that a
        // point at a whole pixel stays there through the float matrices.
        x = std::round((viewport[0] + (clip[0] / clip[3] + 1) / 2 * viewport[2]) * 256) / 256;
        y = std::round((viewport[1] + (clip[1] / clip[3] + 1) / 2 * viewport[3]) * 256) / 256;
        z = clip[2] / clip[3];
        return true;
    }

    void vertexAt(double x, double y, double z) const
    {
        const double clip[4] = {(x - viewport[0]) / viewport[2] * 2 - 1, (y - viewport[1]) / viewport[3] * 2 - 1, z, 1};
        double object[4];
        for (int row = 0; row < 4; row++)
            object[row] = fromClip[row] * clip[0] + fromClip[4 + row] * clip[1] + fromClip[8 + row] * clip[2] +
                          fromClip[12 + row] * clip[3];
        __real_glVertex4f(float(object[0]), float(object[1]), float(object[2]), float(object[3]));
    }

    // The window pixels [x0, x1) x [y0, y1), as two triangles.
    void rectangle(double x0, double y0, double x1, double y1, double z) const
    {
        vertexAt(x0, y0, z);
        vertexAt(x1, y0, z);
        vertexAt(x1, y1, z);
        vertexAt(x0, y0, z);
        vertexAt(x1, y1, z);
        vertexAt(x0, y1, z);
    }
};

// The pixels of the line of width one from (x0, y0) to (x1, y1), as runs of
// pixels in one column (or one row), each drawn as one rectangle. `swapped`
// says x and y trade places: the line is steeper than 45 degrees.
void drawSegment(const WindowMapping &mapping, double x0, double y0, double x1, double y1, double z, bool swapped)
{
    if (x1 < x0) {
        std::swap(x0, x1);
        std::swap(y0, y1);
    }
    const double slope = (y1 - y0) / (x1 - x0);
    // Columns whose centres lie in [x0, x1).
    const long first = long(std::ceil(x0 - 0.5)), last = long(std::ceil(x1 - 0.5)) - 1;
    long runStart = first, runRow = 0;
    auto emit = [&](long start, long end, long row) {
        if (swapped)
            mapping.rectangle(double(row), double(start), double(row + 1), double(end), z);
        else
            mapping.rectangle(double(start), double(row), double(end), double(row + 1), z);
    };
    for (long column = first; column <= last; column++) {
        const double y = y0 + slope * (column + 0.5 - x0);
        // A centre on the line's edge is in its pixel when the edge is a
        // left one or a bottom one.
        const long row = !swapped && slope > 0 ? long(std::floor(y)) : long(std::ceil(y)) - 1;
        if (column == first) {
            runRow = row;
        } else if (row != runRow) {
            emit(runStart, column, runRow);
            runStart = column;
            runRow = row;
        }
    }
    if (last >= first)
        emit(runStart, last + 1, runRow);
}

void drawLines()
{
    const WindowMapping mapping;
    if (!mapping.usable)
        return;
    std::vector<int> ends; // pairs of vertex indices
    const int count = int(lineVertices.size());
    if (lineMode == GL_LINES) {
        for (int i = 0; i + 1 < count; i += 2)
            ends.insert(ends.end(), {i, i + 1});
    } else {
        for (int i = 0; i + 1 < count; i++)
            ends.insert(ends.end(), {i, i + 1});
        if (lineMode == GL_LINE_LOOP && count > 2)
            ends.insert(ends.end(), {count - 1, 0});
    }
    __real_glBegin(GL_TRIANGLES);
    for (size_t k = 0; k + 1 < ends.size(); k += 2) {
        double xa, ya, za, xb, yb, zb;
        if (!mapping.toWindow(lineVertices[ends[k]], xa, ya, za) ||
            !mapping.toWindow(lineVertices[ends[k + 1]], xb, yb, zb))
            continue;
        const double z = (za + zb) / 2;
        if (std::fabs(yb - ya) > std::fabs(xb - xa))
            drawSegment(mapping, ya, xa, yb, xb, z, true);
        else if (xb != xa)
            drawSegment(mapping, xa, ya, xb, yb, z, false);
    }
    __real_glEnd();
}

bool layerDrawsLines()
{
    return drawingDensity() != 1;
}

} // namespace

extern "C" {

void __wrap_glViewport(GLint x, GLint y, GLsizei width, GLsizei height)
{
    viewport[0] = x;
    viewport[1] = y;
    viewport[2] = width;
    viewport[3] = height;
    const double density = drawingDensity();
    __real_glViewport(GLint(std::lround(x * density)), GLint(std::lround(y * density)),
                      GLsizei(std::lround(width * density)), GLsizei(std::lround(height * density)));
}

void __wrap_glPointSize(GLfloat size)
{
    __real_glPointSize(GLfloat(size * drawingDensity()));
}

void __wrap_glBegin(GLenum mode)
{
    if (isLineMode(mode) && layerDrawsLines()) {
        collectingLines = true;
        lineMode = mode;
        lineVertices.clear();
        return;
    }
    __real_glBegin(mode);
}

void __wrap_glEnd()
{
    if (collectingLines) {
        collectingLines = false;
        drawLines();
        return;
    }
    __real_glEnd();
}

void __wrap_glVertex3f(GLfloat x, GLfloat y, GLfloat z)
{
    if (collectingLines)
        lineVertices.push_back({x, y, z, 1});
    else
        __real_glVertex3f(x, y, z);
}

void __wrap_glVertex4f(GLfloat x, GLfloat y, GLfloat z, GLfloat w)
{
    if (collectingLines)
        lineVertices.push_back({x, y, z, w});
    else
        __real_glVertex4f(x, y, z, w);
}
}
