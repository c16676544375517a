// GLU's gluBuild2DMipmaps for WebGL, for images of GL_RGBA and
// GL_UNSIGNED_BYTE, the only kind the editor builds. Like GLU's own, it
// rounds each side to the nearest power of two (a side from three quarters
// of the next power on rounds up), halves both sides together until they
// fit the largest texture size, scales the image to those sides with GLU's
// box filter, and builds every level down to 1 x 1 by averaging blocks of
// two by two with GLU's rounding. The arithmetic, float sums in GLU's order
// included, is GLU's, so that the levels come out as on the desktop.
//
// WebGL takes a texture's internal format only as the format of its pixels,
// so each level goes up as RGBA with the internal format's meaning applied
// to its pixels: luminance is red, alpha alone is white with its alpha,
// intensity is red in all four. A format OpenGL 1.1 does not know leaves the
// texture incomplete on the desktop, where it draws as if texturing were off;
// WebGL would draw it black, so here it gets one white texel instead.
#include <GL/gl.h>
#include <GL/glu.h>

#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <memory>

namespace {

constexpr int rgba = 4; // bytes a pixel

// The nearest power of two as GLU rounds: down, unless the two top bits
// are both set.
int nearestPower(unsigned value)
{
    int power = 1;
    for (;;) {
        if (value == 1)
            return power;
        if (value == 3)
            return power * 4;
        value >>= 1;
        power *= 2;
    }
}

int log2Of(int powerOfTwo)
{
    int log = 0;
    while ((1 << log) < powerOfTwo)
        log++;
    return log;
}

// How the pixels of a level go up for a given internal format.
enum class Meaning { invalid, alpha, luminance, luminanceAlpha, intensity, rgb, rgba };

Meaning meaningOf(GLint internalFormat)
{
    switch (internalFormat) {
    case GL_ALPHA: case GL_ALPHA4: case GL_ALPHA8: case GL_ALPHA12: case GL_ALPHA16:
        return Meaning::alpha;
    case 1: case GL_LUMINANCE: case GL_LUMINANCE4: case GL_LUMINANCE8: case GL_LUMINANCE12:
    case GL_LUMINANCE16:
        return Meaning::luminance;
    case 2: case GL_LUMINANCE_ALPHA: case GL_LUMINANCE4_ALPHA4: case GL_LUMINANCE6_ALPHA2:
    case GL_LUMINANCE8_ALPHA8: case GL_LUMINANCE12_ALPHA4: case GL_LUMINANCE12_ALPHA12:
    case GL_LUMINANCE16_ALPHA16:
        return Meaning::luminanceAlpha;
    case GL_INTENSITY: case GL_INTENSITY4: case GL_INTENSITY8: case GL_INTENSITY12: case GL_INTENSITY16:
        return Meaning::intensity;
    case 3: case GL_RGB: case GL_R3_G3_B2: case GL_RGB4: case GL_RGB5: case GL_RGB8: case GL_RGB10:
    case GL_RGB12: case GL_RGB16:
        return Meaning::rgb;
    case 4: case GL_RGBA: case GL_RGBA2: case GL_RGBA4: case GL_RGB5_A1: case GL_RGBA8: case GL_RGB10_A2:
    case GL_RGBA12: case GL_RGBA16:
        return Meaning::rgba;
    default:
        return Meaning::invalid;
    }
}

// A level's pixels; freed with free(), so that a failed allocation can be
// reported rather than end the program.
using Block = std::unique_ptr<unsigned char, decltype(&std::free)>;

Block allocate(int width, int height)
{
    return Block(static_cast<unsigned char *>(std::malloc(std::size_t(width) * height * rgba)), &std::free);
}

// Uploads one level, its pixels given the internal format's meaning; false
// when there is no memory for the conversion.
bool uploadLevel(GLenum target, int level, Meaning meaning, int width, int height, const unsigned char *pixels)
{
    const std::size_t count = std::size_t(width) * height;
    Block converted(nullptr, &std::free);
    if (meaning != Meaning::rgba) {
        converted = allocate(width, height);
        if (!converted)
            return false;
        for (std::size_t p = 0; p < count; p++) {
            const unsigned char *in = pixels + p * rgba;
            unsigned char *out = converted.get() + p * rgba;
            switch (meaning) {
            case Meaning::alpha: out[0] = out[1] = out[2] = 255; out[3] = in[3]; break;
            case Meaning::luminance: out[0] = out[1] = out[2] = in[0]; out[3] = 255; break;
            case Meaning::luminanceAlpha: out[0] = out[1] = out[2] = in[0]; out[3] = in[3]; break;
            case Meaning::intensity: out[0] = out[1] = out[2] = out[3] = in[0]; break;
            default: out[0] = in[0]; out[1] = in[1]; out[2] = in[2]; out[3] = 255; break;
            }
        }
        pixels = converted.get();
    }
    glTexImage2D(target, level, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    return true;
}

// One level from the one before: each pixel the rounded mean of a 2 x 2
// block or, once a side is 1, the truncated mean of a pair.
void halve(int width, int height, const unsigned char *in, unsigned char *out)
{
    const std::size_t row = std::size_t(width) * rgba;
    if (width == 1 || height == 1) {
        const std::size_t step = width == 1 ? row : rgba; // to the pair's second pixel
        const int pairs = (width == 1 ? height : width) / 2;
        for (int p = 0; p < pairs; p++, in += 2 * step)
            for (int k = 0; k < rgba; k++)
                *out++ = (unsigned char)((in[k] + in[step + k]) / 2);
        return;
    }
    for (int y = 0; y < height / 2; y++) {
        const unsigned char *top = in + 2 * y * row;
        for (int x = 0; x < width / 2; x++, top += 2 * rgba)
            for (int k = 0; k < rgba; k++)
                *out++ = (unsigned char)((top[k] + top[rgba + k] + top[row + k] + top[row + rgba + k] + 2) / 4);
    }
}

// GLU's box filter from inWidth x inHeight to outWidth x outHeight: each
// output pixel is the area-weighted mean of the input pixels its box
// covers, the partly covered ones at the box's edges weighted by the
// fraction inside it. The float operations run in GLU's order.
void scale(int inWidth, int inHeight, const unsigned char *in, int outWidth, int outHeight, unsigned char *out)
{
    if (inWidth == outWidth * 2 && inHeight == outHeight * 2) {
        halve(inWidth, inHeight, in, out);
        return;
    }
    const std::size_t row = std::size_t(inWidth) * rgba;
    const float boxHeight = float(inHeight) / outHeight, boxWidth = float(inWidth) / outWidth;
    const int boxHeightWhole = int(std::floor(boxHeight)), boxWidthWhole = int(std::floor(boxWidth));
    const float boxHeightPart = boxHeight - boxHeightWhole, boxWidthPart = boxWidth - boxWidthWhole;
    const float area = boxWidth * boxHeight;

    // A box's right edge can fall on the end of a row, where GLU reads the
    // pixel past it with a weight of 0 (or a rounding error's): here that
    // pixel is the row's last.
    auto pixel = [&](int x, int y) { return in + y * row + std::size_t(std::min(x, inWidth - 1)) * rgba; };
    int lowY = 0, highY = boxHeightWhole;
    float lowYPart = 0, highYPart = boxHeightPart;
    for (int i = 0; i < outHeight; i++) {
        // GLU keeps a box from ending past the last row by moving its end
        // onto that row. Where the height stays as it is, that leaves the
        // last row's box empty, and the row black, on the desktop as here.
        if (highY >= inHeight)
            highY = inHeight - 1;
        int lowX = 0, highX = boxWidthWhole;
        float lowXPart = 0, highXPart = boxWidthPart;
        for (int j = 0; j < outWidth; j++) {
            float totals[rgba] = {0, 0, 0, 0};
            auto add = [&](const unsigned char *p, float weight) {
                for (int k = 0; k < rgba; k++)
                    totals[k] += p[k] * weight;
            };
            if (highY > lowY && highX > lowX) {
                // The first row and the last, then the first and last columns between.
                const float rowWeights[2] = {1 - lowYPart, highYPart};
                const int rows[2] = {lowY, highY};
                for (int r = 0; r < 2; r++) {
                    add(pixel(lowX, rows[r]), rowWeights[r] * (1 - lowXPart));
                    for (int x = lowX + 1; x < highX; x++)
                        add(pixel(x, rows[r]), rowWeights[r]);
                    add(pixel(highX, rows[r]), rowWeights[r] * highXPart);
                }
                for (int y = lowY + 1; y < highY; y++) {
                    const unsigned char *left = pixel(lowX, y), *right = pixel(highX, y);
                    for (int k = 0; k < rgba; k++)
                        totals[k] += left[k] * (1 - lowXPart) + right[k] * highXPart;
                }
            } else if (highY > lowY) {
                // One column, partly covered.
                const float columnWeight = highXPart - lowXPart;
                add(pixel(lowX, lowY), (1 - lowYPart) * columnWeight);
                for (int y = lowY + 1; y < highY; y++)
                    add(pixel(lowX, y), columnWeight);
                add(pixel(lowX, highY), columnWeight * highYPart);
            } else if (highX > lowX) {
                // One row, partly covered.
                const float rowWeight = highYPart - lowYPart;
                add(pixel(lowX, lowY), (1 - lowXPart) * rowWeight);
                for (int x = lowX + 1; x < highX; x++)
                    add(pixel(x, lowY), rowWeight);
                add(pixel(highX, lowY), rowWeight * highXPart);
            } else {
                add(pixel(lowX, lowY), (highYPart - lowYPart) * (highXPart - lowXPart));
            }
            // The wholly covered pixels inside.
            for (int y = lowY + 1; y < highY; y++)
                for (int x = lowX + 1; x < highX; x++)
                    add(pixel(x, y), 1.0f);

            for (int k = 0; k < rgba; k++)
                *out++ = (unsigned char)(totals[k] / area);
            lowX = highX;
            lowXPart = highXPart;
            highX += boxWidthWhole;
            highXPart += boxWidthPart;
            if (highXPart > 1) {
                highXPart -= 1.0f;
                highX++;
            }
        }
        lowY = highY;
        lowYPart = highYPart;
        highY += boxHeightWhole;
        highYPart += boxHeightPart;
        if (highYPart > 1) {
            highYPart -= 1.0f;
            highY++;
        }
    }
}

} // namespace

extern "C" GLint gluBuild2DMipmaps(GLenum target, GLint internalFormat, GLsizei width, GLsizei height,
                                   GLenum format, GLenum type, const void *data)
{
    if (format != GL_RGBA || type != GL_UNSIGNED_BYTE)
        return GLU_INVALID_ENUM;
    if (width < 1 || height < 1)
        return GLU_INVALID_VALUE;

    const Meaning meaning = meaningOf(internalFormat);
    if (meaning == Meaning::invalid) {
        const unsigned char white[rgba] = {255, 255, 255, 255};
        uploadLevel(target, 0, Meaning::rgba, 1, 1, white);
        return 0;
    }

    // GLU asks the driver whether level 1 fits, which holds when level 0
    // fits the largest texture size.
    GLint largest = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
    int levelWidth = nearestPower(unsigned(width)), levelHeight = nearestPower(unsigned(height));
    while ((levelWidth > largest || levelHeight > largest) && (levelWidth > 1 || levelHeight > 1)) {
        levelWidth = levelWidth > 1 ? levelWidth / 2 : 1;
        levelHeight = levelHeight > 1 ? levelHeight / 2 : 1;
    }
    const int levels = std::max(log2Of(levelWidth), log2Of(levelHeight));

    const unsigned char *image = static_cast<const unsigned char *>(data);
    // The user's image is level 0 when its sides are already level 0's.
    Block scaled(nullptr, &std::free);
    if (width != levelWidth || height != levelHeight) {
        scaled = allocate(levelWidth, levelHeight);
        if (!scaled)
            return GLU_OUT_OF_MEMORY;
        scale(width, height, image, levelWidth, levelHeight, scaled.get());
        image = scaled.get();
    }
    if (!uploadLevel(target, 0, meaning, levelWidth, levelHeight, image))
        return GLU_OUT_OF_MEMORY;
    // Each further level is halved from the one before.
    for (int n = 1; n <= levels; n++) {
        const int halfWidth = std::max(levelWidth / 2, 1), halfHeight = std::max(levelHeight / 2, 1);
        Block half = allocate(halfWidth, halfHeight);
        if (!half)
            return GLU_OUT_OF_MEMORY;
        halve(levelWidth, levelHeight, image, half.get());
        levelWidth = halfWidth;
        levelHeight = halfHeight;
        if (!uploadLevel(target, n, meaning, levelWidth, levelHeight, half.get()))
            return GLU_OUT_OF_MEMORY;
        scaled = std::move(half);
        image = scaled.get();
    }
    return 0;
}
