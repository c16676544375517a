// OpenGL 1.1's two-dimensional evaluators, which WebGL and the toolkit's
// fixed-function emulation lack: glMap2f, glMapGrid2f and glEvalMesh2, and
// the enables of the maps, which glEnable, glDisable and glIsEnabled would
// otherwise drop. This file owns the maps' copies of their control points,
// their enables and the grid, as OpenGL keeps them in its context.
//
// An evaluated point is sent as the immediate-mode calls OpenGL would make:
// the texture coordinates, colour and normal of the enabled maps, then the
// vertex. The emulation draws texture coordinates of up to two components,
// so the maps of three and four are kept and enabled but not drawn.
#include <GL/gl.h>

#include <cstddef>
#include <vector>

extern "C" {
void __real_glEnable(GLenum cap);
void __real_glDisable(GLenum cap);
GLboolean __real_glIsEnabled(GLenum cap);
}

namespace {

// OpenGL's limit on a map's order in each direction.
constexpr GLint mostEvalOrder = 30;

struct Map2 {
    Map2(GLenum mapTarget, int mapComponents) : target(mapTarget), components(mapComponents) {}
    GLenum target;
    int components; // values a control point holds
    bool enabled = false;
    bool defined = false;
    float u1 = 0, u2 = 1, v1 = 0, v2 = 1;
    int uOrder = 1, vOrder = 1;
    // Control point (i along u, j along v), packed: (j * uOrder + i) * components.
    std::vector<float> points;
};

Map2 maps[] = {
    {GL_MAP2_COLOR_4, 4},         {GL_MAP2_INDEX, 1},           {GL_MAP2_NORMAL, 3},
    {GL_MAP2_TEXTURE_COORD_1, 1}, {GL_MAP2_TEXTURE_COORD_2, 2}, {GL_MAP2_TEXTURE_COORD_3, 3},
    {GL_MAP2_TEXTURE_COORD_4, 4}, {GL_MAP2_VERTEX_3, 3},        {GL_MAP2_VERTEX_4, 4},
};

bool autoNormal = false; // GL_AUTO_NORMAL's enable, kept for glIsEnabled

// glMapGrid2f's grid: un intervals from gridU1 to gridU2, vn from gridV1 to gridV2.
int gridUn = 1, gridVn = 1;
float gridU1 = 0, gridU2 = 1, gridV1 = 0, gridV2 = 1;

Map2 *mapFor(GLenum target)
{
    for (Map2 &map : maps)
        if (map.target == target)
            return &map;
    return nullptr;
}

// The Bernstein polynomials of degree order - 1 at t in [0, 1].
void bernstein(int order, double t, double *weights)
{
    const int degree = order - 1;
    double binomial = 1;
    for (int i = 0; i <= degree; i++) {
        double weight = binomial;
        for (int k = 0; k < i; k++)
            weight *= t;
        for (int k = i; k < degree; k++)
            weight *= 1 - t;
        weights[i] = weight;
        binomial = binomial * (degree - i) / (i + 1);
    }
}

// The map's value at (u, v), its domain mapped onto the unit square.
void evaluate(const Map2 &map, float u, float v, float *value)
{
    double uWeights[mostEvalOrder], vWeights[mostEvalOrder];
    bernstein(map.uOrder, (double(u) - map.u1) / (double(map.u2) - map.u1), uWeights);
    bernstein(map.vOrder, (double(v) - map.v1) / (double(map.v2) - map.v1), vWeights);
    for (int c = 0; c < map.components; c++) {
        double sum = 0;
        for (int j = 0; j < map.vOrder; j++)
            for (int i = 0; i < map.uOrder; i++)
                sum += uWeights[i] * vWeights[j] * map.points[std::size_t((j * map.uOrder + i) * map.components + c)];
        value[c] = float(sum);
    }
}

bool isOn(const Map2 *map)
{
    return map->enabled && map->defined;
}

// glEvalCoord2f: the enabled maps' values at (u, v), the vertex last.
void evalCoord(float u, float v)
{
    float value[4];
    if (const Map2 *map = mapFor(GL_MAP2_COLOR_4); isOn(map)) {
        evaluate(*map, u, v, value);
        glColor4f(value[0], value[1], value[2], value[3]);
    }
    if (const Map2 *map = mapFor(GL_MAP2_NORMAL); isOn(map)) {
        evaluate(*map, u, v, value);
        glNormal3f(value[0], value[1], value[2]);
    }
    if (const Map2 *map = mapFor(GL_MAP2_TEXTURE_COORD_2); isOn(map)) {
        evaluate(*map, u, v, value);
        glTexCoord2f(value[0], value[1]);
    } else if (const Map2 *map1 = mapFor(GL_MAP2_TEXTURE_COORD_1); isOn(map1)) {
        evaluate(*map1, u, v, value);
        glTexCoord2f(value[0], 0.0f);
    }
    // Of the two vertex maps, the one of four components wins.
    if (const Map2 *map = mapFor(GL_MAP2_VERTEX_4); isOn(map)) {
        evaluate(*map, u, v, value);
        glVertex4f(value[0], value[1], value[2], value[3]);
    } else if (const Map2 *map3 = mapFor(GL_MAP2_VERTEX_3); isOn(map3)) {
        evaluate(*map3, u, v, value);
        glVertex3f(value[0], value[1], value[2]);
    }
}

// Grid point k of n from first to last: the last one is exactly `last`.
float gridPoint(int k, int n, float first, float last)
{
    return k == n ? last : first + k * ((last - first) / n);
}

bool isEvaluatorCap(GLenum cap)
{
    return cap == GL_AUTO_NORMAL || mapFor(cap) != nullptr;
}

void setEnabled(GLenum cap, bool enabled)
{
    if (cap == GL_AUTO_NORMAL)
        autoNormal = enabled;
    else
        mapFor(cap)->enabled = enabled;
}

} // namespace

extern "C" {

void glMap2f(GLenum target, GLfloat u1, GLfloat u2, GLint ustride, GLint uorder, GLfloat v1, GLfloat v2,
             GLint vstride, GLint vorder, const GLfloat *points)
{
    Map2 *map = mapFor(target);
    // A call OpenGL refuses leaves the map as it was.
    if (map == nullptr || u1 == u2 || v1 == v2 || ustride < map->components || vstride < map->components ||
        uorder < 1 || uorder > mostEvalOrder || vorder < 1 || vorder > mostEvalOrder || points == nullptr)
        return;
    map->u1 = u1;
    map->u2 = u2;
    map->v1 = v1;
    map->v2 = v2;
    map->uOrder = uorder;
    map->vOrder = vorder;
    map->points.resize(std::size_t(uorder) * vorder * map->components);
    for (int j = 0; j < vorder; j++)
        for (int i = 0; i < uorder; i++)
            for (int c = 0; c < map->components; c++)
                map->points[std::size_t((j * uorder + i) * map->components + c)] = points[i * ustride + j * vstride + c];
    map->defined = true;
}

void glMapGrid2f(GLint un, GLfloat u1, GLfloat u2, GLint vn, GLfloat v1, GLfloat v2)
{
    if (un <= 0 || vn <= 0)
        return;
    gridUn = un;
    gridU1 = u1;
    gridU2 = u2;
    gridVn = vn;
    gridV1 = v1;
    gridV2 = v2;
}

void glEvalMesh2(GLenum mode, GLint i1, GLint i2, GLint j1, GLint j2)
{
    auto point = [](int i, int j) {
        evalCoord(gridPoint(i, gridUn, gridU1, gridU2), gridPoint(j, gridVn, gridV1, gridV2));
    };
    switch (mode) {
    case GL_FILL:
        // A quadrilateral strip a row of the grid; a triangle strip through
        // the same points in the same order covers the same pixels, and the
        // emulation draws no quadrilateral strips.
        for (int j = j1; j < j2; j++) {
            glBegin(GL_TRIANGLE_STRIP);
            for (int i = i1; i <= i2; i++) {
                point(i, j);
                point(i, j + 1);
            }
            glEnd();
        }
        break;
    case GL_LINE:
        for (int j = j1; j <= j2; j++) {
            glBegin(GL_LINE_STRIP);
            for (int i = i1; i <= i2; i++)
                point(i, j);
            glEnd();
        }
        for (int i = i1; i <= i2; i++) {
            glBegin(GL_LINE_STRIP);
            for (int j = j1; j <= j2; j++)
                point(i, j);
            glEnd();
        }
        break;
    case GL_POINT:
        glBegin(GL_POINTS);
        for (int j = j1; j <= j2; j++)
            for (int i = i1; i <= i2; i++)
                point(i, j);
        glEnd();
        break;
    default:
        break; // not a mode: OpenGL draws nothing
    }
}

void __wrap_glEnable(GLenum cap)
{
    if (isEvaluatorCap(cap))
        setEnabled(cap, true);
    else
        __real_glEnable(cap);
}

void __wrap_glDisable(GLenum cap)
{
    if (isEvaluatorCap(cap))
        setEnabled(cap, false);
    else
        __real_glDisable(cap);
}

GLboolean __wrap_glIsEnabled(GLenum cap)
{
    if (cap == GL_AUTO_NORMAL)
        return autoNormal ? GL_TRUE : GL_FALSE;
    if (const Map2 *map = mapFor(cap))
        return map->enabled ? GL_TRUE : GL_FALSE;
    return __real_glIsEnabled(cap);
}

} // extern "C"
