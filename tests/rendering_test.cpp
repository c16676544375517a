// The editor's start-up state and its frames, in this test's own process: a
// real freeglut window on a private Xvfb, init() from the program's entry
// file, and the pixels and evaluated vertices read back from OpenGL.
#include <gtest/gtest.h>

#include <GL/glut.h>

#include <array>
#include <cmath>
#include <set>
#include <utility>

#include "in_process_editor.h"
#include "picking.h"
#include "shared_state.h"
#include "surface.h"
#include "test_support.h"

using namespace testing_support;

namespace {

// All tests in this suite share one window, one OpenGL context and the global net. A test that
// changes the net therefore has to put it back and refresh the map before it ends.
class Rendering : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The window comes first because init needs a current OpenGL context and finds texture.dat
        // in the directory that openWindow prepares.
        in_process_editor::openWindow(quadrantTextureFile());
        init();
        in_process_editor::registerHandlers();
    }

    static void TearDownTestSuite() { in_process_editor::closeWindow(); }

    static void drawOneFrame() { ASSERT_TRUE(in_process_editor::drawOneFrame()); }

    static Picture shownPicture()
    {
        // EXPECT is used because gtest's ASSERT can only return from a void function. An empty
        // picture is reported here and still handed back to the caller.
        const Picture picture = in_process_editor::shownPicture();
        EXPECT_GT(picture.width, 0) << "the window never became viewable";
        return picture;
    }
};

// The count must be at least what OpenGL writes for the query, or glGetMapfv runs past the vector:
// 2 for the order, 4 for the domain, and order times order times components for the coefficients,
// which is 4 * 4 * 3 = 48 for vertices and 2 * 2 * 2 = 8 for texture coordinates.
std::vector<float> mapValues(GLenum target, GLenum query, std::size_t count)
{
    std::vector<float> values(count);
    glGetMapfv(target, query, values.data());
    return values;
}

// The vertex map's control points as OpenGL hands them back: u (the column
// index) outermost.
std::vector<float> netInMapOrder()
{
    // The array is indexed by row, then column, so the loops run with the column outside.
    // controlPoints[i][j] ends up at float 3 * (4 * j + i).
    std::vector<float> values;
    for (int j = 0; j < 4; j++)
        for (int i = 0; i < 4; i++)
            values.insert(values.end(), controlPoints[i][j], controlPoints[i][j] + 3);
    return values;
}

TEST_F(Rendering, InitSetsTheSpecifiedState)
{
    GLfloat clear[4];
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    EXPECT_EQ(std::vector<float>(clear, clear + 4), std::vector<float>({1, 1, 1, 1}));

    GLint matrixMode = 0;
    glGetIntegerv(GL_MATRIX_MODE, &matrixMode);
    EXPECT_EQ(matrixMode, GL_PROJECTION);
    GLfloat projection[16], modelview[16];
    glGetFloatv(GL_PROJECTION_MATRIX, projection);
    glGetFloatv(GL_MODELVIEW_MATRIX, modelview);
    // OpenGL returns matrices column by column, so the translation sits in elements 12 to 14. An x
    // of 640 maps to 640 * 2 / 640 - 1 = 1, the right edge, and an x of 0 to -1.
    const float ortho640x480[16] = {2.0f / 640, 0, 0, 0, 0, 2.0f / 480, 0, 0, 0, 0, -1, 0, -1, -1, 0, 1};
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (int k = 0; k < 16; k++) {
        // The scale factors come from a division and may be rounded, so they get a tolerance; the
        // identity matrix has to match exactly.
        EXPECT_NEAR(projection[k], ortho640x480[k], 1e-6) << "projection element " << k;
        EXPECT_EQ(modelview[k], identity[k]) << "modelview element " << k;
    }

    EXPECT_TRUE(glIsEnabled(GL_MAP2_VERTEX_3));
    EXPECT_TRUE(glIsEnabled(GL_MAP2_TEXTURE_COORD_2));
    EXPECT_EQ(mapValues(GL_MAP2_VERTEX_3, GL_ORDER, 2), std::vector<float>({4, 4}));
    EXPECT_EQ(mapValues(GL_MAP2_VERTEX_3, GL_DOMAIN, 4), std::vector<float>({0, 1, 0, 1}));
    EXPECT_EQ(mapValues(GL_MAP2_VERTEX_3, GL_COEFF, 48), netInMapOrder());
    EXPECT_EQ(mapValues(GL_MAP2_TEXTURE_COORD_2, GL_ORDER, 2), std::vector<float>({2, 2}));
    EXPECT_EQ(mapValues(GL_MAP2_TEXTURE_COORD_2, GL_DOMAIN, 4), std::vector<float>({0, 1, 0, 1}));
    // (s, t) at the corners (u, v) = (0, 0), (0, 1), (1, 0), (1, 1): s = v, t = u.
    EXPECT_EQ(mapValues(GL_MAP2_TEXTURE_COORD_2, GL_COEFF, 8), std::vector<float>({0, 0, 1, 0, 0, 1, 1, 1}));

    GLfloat gridDomain[4];
    GLint gridSegments[2];
    glGetFloatv(GL_MAP2_GRID_DOMAIN, gridDomain);
    glGetIntegerv(GL_MAP2_GRID_SEGMENTS, gridSegments);
    EXPECT_EQ(std::vector<float>(gridDomain, gridDomain + 4), std::vector<float>({0, 1, 0, 1}));
    // Twenty segments each way give 21 x 21 grid points. The feedback helper evaluates the mesh
    // over the same 0 to 20 range.
    EXPECT_EQ(gridSegments[0], 20);
    EXPECT_EQ(gridSegments[1], 20);
}

TEST_F(Rendering, TextureIsTheFilesPixelsWithMipmapsAndItsParameters)
{
    // Name 0 is OpenGL's default texture, so a nonzero name shows that a texture object was
    // generated.
    ASSERT_NE(textureId, 0u);
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(GLuint(bound), textureId);

    const std::pair<GLenum, GLint> parameters[] = {
        {GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_NEAREST},
        {GL_TEXTURE_MAG_FILTER, GL_LINEAR},
        {GL_TEXTURE_WRAP_S, GL_CLAMP},
        {GL_TEXTURE_WRAP_T, GL_CLAMP},
    };
    for (const auto &[name, expected] : parameters) {
        GLint value = 0;
        glGetTexParameteriv(GL_TEXTURE_2D, name, &value);
        EXPECT_EQ(value, expected) << "texture parameter 0x" << std::hex << name;
    }
    GLint envMode = 0;
    glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &envMode);
    EXPECT_EQ(envMode, GL_MODULATE);

    // RGBA rows are a multiple of four bytes long, so the default pack alignment adds no padding
    // and the buffer compares directly with the pixels.
    std::vector<unsigned char> level0(64 * 64 * 4);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, level0.data());
    EXPECT_EQ(level0, quadrantPixels()) << "level 0 holds the file's pixels from byte 12 on";
    // The chain halves from 64 down to 64 >> 6 = 1, which makes seven levels. With a mipmap
    // filter, a missing level would leave the texture incomplete.
    for (int level = 0; level <= 6; level++) {
        GLint width = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &width);
        EXPECT_EQ(width, 64 >> level) << "mipmap level " << level;
    }
}

// Probes of the first frame with the initial net and the quadrant texture.
struct ProbeCase {
    const char *what;
    int x, y;
    Rgb expected;
};

// Checks the picture in layers: background and texture first, then the red net lines, then the
// blue dots on top. Positions count y up from the bottom of the window, and the initial net fills
// the square from 100 to 400 both ways.
TEST_F(Rendering, FirstFrameShowsTheTexturedPatchUnderItsNet)
{
    drawOneFrame();
    const Picture picture = shownPicture();

    // The file's rows run left to right across the patch and each row runs
    // bottom to top: the image appears transposed.
    const ProbeCase probes[] = {
        {"background, lower left", 50, 50, white},
        {"background, right", 550, 250, white},
        {"background, above", 250, 450, white},
        {"rows 0-31, columns 0-31 at the lower left", 175, 175, quadrantColours[0]},
        {"rows 0-31, columns 0-31 near the corner", 130, 130, quadrantColours[0]},
        {"rows 0-31, columns 32-63 at the upper left", 175, 325, quadrantColours[1]},
        {"rows 0-31, columns 32-63 near the corner", 130, 370, quadrantColours[1]},
        {"rows 32-63, columns 0-31 at the lower right", 325, 175, quadrantColours[2]},
        {"rows 32-63, columns 0-31 near the corner", 370, 130, quadrantColours[2]},
        {"rows 32-63, columns 32-63 at the upper right", 325, 325, quadrantColours[3]},
        {"rows 32-63, columns 32-63 near the corner", 370, 370, quadrantColours[3]},
        {"dot over a line", 103, 100, blue},
        // The square's edges lie on x = 100 and 400, y = 100 and 400.
        {"left of the left edge", 97, 150, white},
        {"right of the left edge", 103, 150, quadrantColours[0]},
        {"right of the right edge", 403, 150, white},
        {"left of the right edge", 397, 150, quadrantColours[2]},
        {"below the bottom edge", 150, 97, white},
        {"above the bottom edge", 150, 103, quadrantColours[0]},
        {"above the top edge", 150, 403, white},
        {"below the top edge", 150, 397, quadrantColours[1]},
    };
    for (const ProbeCase &p : probes)
        EXPECT_EQ(probe(picture, p.x, p.y, p.expected), "") << p.what;

    // A line at exactly y = c lights the pixel row on one side of c or the other.
    auto redNear = [&](int x, int y, bool horizontal) {
        // The second probe is one pixel down for a row line and one pixel left for a column line,
        // so a line at 200 may light pixel 200 or 199.
        const int ox = horizontal ? 0 : -1, oy = horizontal ? -1 : 0;
        return probe(picture, x, y, red) == "" || probe(picture, x + ox, y + oy, red) == "";
    };
    for (int c = 100; c <= 400; c += 100) {
        // These positions are 30 or more pixels from every crossing, so no dot covers the line
        // there.
        for (int along : {130, 150, 250, 370}) {
            EXPECT_TRUE(redNear(along, c, true)) << "row line y = " << c << " at x = " << along << "\n"
                                                 << probe(picture, along, c, red);
            EXPECT_TRUE(redNear(c, along, false)) << "column line x = " << c << " at y = " << along << "\n"
                                                  << probe(picture, c, along, red);
        }
    }

    // Dots of 10 x 10 pixels centred on the crossings.
    for (int y = 100; y <= 400; y += 100) {
        for (int x = 100; x <= 400; x += 100) {
            // A dot centred on c covers pixels c - 5 to c + 4, so each of these offsets lies
            // inside it, close to a corner.
            for (auto [dx, dy] : {std::pair{-4, -4}, {4, 4}, {-4, 3}, {3, -4}})
                EXPECT_EQ(probe(picture, x + dx, y + dy, blue), "") << "dot at (" << x << ", " << y << ")";
            // Counts blue along 17 pixels each way, wide enough for a dot that is too large to
            // show up as more than 10. The scans run 2 pixels off the centre, clear of the net
            // lines but still inside the dot.
            int blueAcross = 0, blueUp = 0;
            for (int k = -8; k <= 8; k++) {
                blueAcross += colourNear(picture.at(x + k, y + 2), blue, 3);
                blueUp += colourNear(picture.at(x + 2, y + k), blue, 3);
            }
            EXPECT_EQ(blueAcross, 10) << "dot width at (" << x << ", " << y << ")";
            EXPECT_EQ(blueUp, 10) << "dot height at (" << x << ", " << y << ")";
        }
    }
}

// Vertices of the filled mesh as OpenGL evaluates them, through feedback.
struct FedBackVertex {
    // Position in window coordinates, with z as depth from 0 to 1, and the texture coordinates
    // evaluated along with it.
    float x, y, z, s, t;
};

// Runs the mesh in feedback mode, where OpenGL draws nothing and writes the transformed vertices
// to a buffer instead. The caller sets the viewport and projection beforehand, because they decide
// the coordinates that come back.
std::vector<std::vector<FedBackVertex>> evaluatedPolygons()
{
    // Ample room: 400 quads take 400 * (2 + 4 * 11) = 18400 of the 65536 floats, and 800 triangles
    // would take 28000. The buffer has to be registered before feedback mode is entered.
    std::vector<GLfloat> buffer(1 << 16);
    glFeedbackBuffer(GLsizei(buffer.size()), GL_3D_COLOR_TEXTURE, buffer.data());
    glRenderMode(GL_FEEDBACK);
    glEvalMesh2(GL_FILL, 0, 20, 0, 20);
    // Leaving feedback mode returns the number of floats written, or a negative number on
    // overflow, in which case the loop below does not run.
    const GLint used = glRenderMode(GL_RENDER);
    EXPECT_GT(used, 0) << "feedback buffer overflowed";

    std::vector<std::vector<FedBackVertex>> polygons;
    // Each record is a polygon token, a vertex count and then 11 floats for each vertex. The inner
    // loop advances k over the vertices, so it ends on the next token.
    for (GLint k = 0; k < used;) {
        EXPECT_EQ(buffer[k], GLfloat(GL_POLYGON_TOKEN));
        const int count = int(buffer[k + 1]);
        k += 2;
        std::vector<FedBackVertex> polygon;
        for (int v = 0; v < count; v++, k += 11) // x y z, r g b a, s t r q
            polygon.push_back({buffer[k], buffer[k + 1], buffer[k + 2], buffer[k + 7], buffer[k + 8]});
        polygons.push_back(polygon);
    }
    return polygons;
}

// Cubic weight k, from 0 to 3, at t. For example, k = 1 and t = 0.5 give 3 * 0.5 * 0.25 = 0.375.
// At t = 0 the weight of k = 0 is 1, because pow(0, 0) is 1.
double bernstein(int k, double t)
{
    const double binomial[4] = {1, 3, 3, 1};
    return binomial[k] * std::pow(t, k) * std::pow(1 - t, 3 - k);
}

// The patch at (u, v), summed directly from the Bernstein form.
std::array<double, 3> bezierPoint(double u, double v)
{
    std::array<double, 3> point{0, 0, 0};
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            for (int c = 0; c < 3; c++)
                point[c] += bernstein(i, v) * bernstein(j, u) * controlPoints[i][j][c];
    // Rows are weighted by v and columns by u. The evenly spaced initial net gives x = 100 + 300u
    // and y = 100 + 300v, so (0.5, 0) lies at (250, 100).
    return point;
}

// Every evaluated vertex lies on the patch at its grid parameter, which its
// texture coordinates give away (s = v, t = u), and all 21 x 21 grid points
// appear.
void expectMeshMatchesTheBezierPatch(const std::vector<std::vector<FedBackVertex>> &polygons)
{
    // A set, because neighbouring cells repeat their shared corners.
    std::set<std::pair<int, int>> gridPointsSeen;
    for (const auto &polygon : polygons) {
        for (const FedBackVertex &vertex : polygon) {
            const double u = vertex.t, v = vertex.s;
            const int gridU = int(std::lround(u * 20)), gridV = int(std::lround(v * 20));
            // A vertex off the grid has no parameter to compare at, so the check stops there.
            ASSERT_NEAR(u * 20, gridU, 1e-3);
            ASSERT_NEAR(v * 20, gridV, 1e-3);
            gridPointsSeen.insert({gridU, gridV});
            // Uses the rounded grid parameter, so that float error in the texture coordinates does
            // not reach the expected point.
            const auto expected = bezierPoint(gridU / 20.0, gridV / 20.0);
            EXPECT_NEAR(vertex.x, expected[0], 2e-3) << "at u = " << gridU << "/20, v = " << gridV << "/20";
            EXPECT_NEAR(vertex.y, expected[1], 2e-3) << "at u = " << gridU << "/20, v = " << gridV << "/20";
            EXPECT_NEAR(vertex.z, 0.5, 1e-4) << "z = 0 lies midway in the depth range";
        }
    }
    EXPECT_EQ(gridPointsSeen.size(), 21u * 21u);
}

TEST_F(Rendering, InitialMeshIsEvenSquaresOfFifteenPixels)
{
    // Feedback returns window coordinates and the checks are in net units, so the two agree only
    // while one unit is one pixel.
    reshape(640, 480);
    const auto polygons = evaluatedPolygons();
    expectMeshMatchesTheBezierPatch(polygons);
    double area = 0;
    for (const auto &polygon : polygons) {
        float minX = 1e9f, maxX = -1e9f, minY = 1e9f, maxY = -1e9f;
        for (int k = 0; k < int(polygon.size()); k++) {
            const auto &a = polygon[k], &b = polygon[(k + 1) % polygon.size()];
            // Shoelace formula, summed with its sign over all cells. Each cell adds 15 * 15 = 225,
            // and 400 of them make 90000. The absolute value is taken at the end, so either
            // winding direction passes if it is the same throughout.
            area += 0.5 * (double(a.x) * b.y - double(b.x) * a.y);
            minX = std::min(minX, a.x), maxX = std::max(maxX, a.x);
            minY = std::min(minY, a.y), maxY = std::max(maxY, a.y);
        }
        EXPECT_NEAR(maxX - minX, 15.0f, 1e-3);
        EXPECT_NEAR(maxY - minY, 15.0f, 1e-3);
        // remainder gives the signed distance to the nearest multiple: an edge at 114.9995 yields
        // -0.0005, where fmod would yield 14.9995 and fail.
        EXPECT_NEAR(std::remainder(minX - 100.0f, 15.0f), 0.0f, 1e-3) << "cell edges on the 15-pixel grid";
        EXPECT_NEAR(std::remainder(minY - 100.0f, 15.0f), 0.0f, 1e-3);
    }
    EXPECT_NEAR(std::fabs(area), 300.0 * 300.0, 1.0) << "the cells tile the 300 x 300 square exactly once";
}

// OpenGL copies the control points when the map is defined, so writing to controlPoints alone
// changes nothing on the surface. The bent net also tests the evaluation where u and v no longer
// move x and y separately.
TEST_F(Rendering, BentNetReachesTheSurfaceOnlyAfterTheMapRefresh)
{
    reshape(640, 480);
    float saved[4][4][3];
    std::copy(&controlPoints[0][0][0], &controlPoints[0][0][0] + 48, &saved[0][0][0]);

    controlPoints[1][2][0] = 340;
    controlPoints[1][2][1] = 120;
    controlPoints[3][0][0] = 60;
    controlPoints[3][0][1] = 440;
    // Until the refresh OpenGL still holds the old net.
    EXPECT_NE(mapValues(GL_MAP2_VERTEX_3, GL_COEFF, 48), netInMapOrder());
    refreshVertexMap();
    EXPECT_EQ(mapValues(GL_MAP2_VERTEX_3, GL_COEFF, 48), netInMapOrder());
    expectMeshMatchesTheBezierPatch(evaluatedPolygons());

    // Puts back both the array and OpenGL's copy, which the other tests in this process also use.
    std::copy(&saved[0][0][0], &saved[0][0][0] + 48, &controlPoints[0][0][0]);
    refreshVertexMap();
}

TEST_F(Rendering, DraggedPointReachesTheMapWithZeroDepth)
{
    reshape(640, 480);
    // The press is at (202, 199), a squared distance of 4 + 1 = 5 from the point at (200, 200),
    // and the motion puts that point at (236, 171).
    mouse(GLUT_LEFT_BUTTON, GLUT_DOWN, 202, 480 - 199);
    motion(236, 480 - 171);
    mouse(GLUT_LEFT_BUTTON, GLUT_UP, 236, 480 - 171);

    const std::vector<float> map = mapValues(GL_MAP2_VERTEX_3, GL_COEFF, 48);
    EXPECT_EQ(map, netInMapOrder());
    // The offset is 3 * 5 = 15, so the point occupies floats 15 to 17 of the map.
    const std::size_t point = 3 * (4 * 1 + 1); // u index 1, v index 1
    EXPECT_EQ(std::vector<float>(map.begin() + point, map.begin() + point + 3), std::vector<float>({236, 171, 0}));

    // Only x and y were moved, so restoring them and refreshing the map is enough.
    controlPoints[1][1][0] = controlPoints[1][1][1] = 200;
    refreshVertexMap();
}

} // namespace
