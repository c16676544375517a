// Reading "texture.dat" and building the patch's texture object from it.
// The file's in-memory copy lives only inside loadTexture.

// The open check is an assertion that must hold in every build type, release
// builds (which define NDEBUG) included, so that a missing file never turns
// into a crash further on.
#undef NDEBUG
#include <cassert>

#include "texture_file.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "opengl.h"

#include "picture_format.h"
#include "shared_state.h"

static std::int32_t littleEndianInt32At(const unsigned char *bytes)
{
    std::uint32_t value = std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 |
                          std::uint32_t(bytes[2]) << 16 | std::uint32_t(bytes[3]) << 24;
    return std::int32_t(value);
}

std::uint64_t textureFileSizeFor(int width, int height)
{
    // Both sides below 2^31, so the product times 4 plus 12 stays below 2^64.
    return textureHeaderSize + std::uint64_t(width) * std::uint64_t(height) * 4u;
}

// What is wrong with a file whose header makes no texture: a picture where a
// texture file belongs is named as one, rather than by the sizes its first
// bytes would make.
static std::string namedProblem(const std::string &problem, const char *fileName, const unsigned char *bytes,
                                std::size_t length)
{
    const PictureFormat format = pictureFormatOf(bytes, length);
    if (problem.empty() || format == PictureFormat::unknown)
        return problem;
    return std::string(fileName) + ": this is " + aPictureOf(format) +
           ", not a texture file; make one with kalvoran-texture import PICTURE";
}

static std::string checkHeaderAlone(const char *fileName, const unsigned char *bytes, std::size_t length)
{
    const std::string name = fileName;
    if (length < textureHeaderSize)
        return name + ": the file has " + std::to_string(length) + " bytes, fewer than the " +
               std::to_string(textureHeaderSize) + " of its header";

    const int fileWidth = littleEndianInt32At(bytes);
    const int fileHeight = littleEndianInt32At(bytes + 4);
    const std::string sides = std::to_string(fileWidth) + " x " + std::to_string(fileHeight);
    if (fileWidth <= 0 || fileHeight <= 0)
        return name + ": the header gives a " + sides + " image; width and height must be at least 1";

    // GLU sizes images in int; a larger pixel block overflows inside
    // gluBuild2DMipmaps and crashes it.
    const std::uint64_t pixelBytes = textureFileSizeFor(fileWidth, fileHeight) - textureHeaderSize;
    if (pixelBytes > std::uint64_t(INT_MAX))
        return name + ": a " + sides + " image needs " + std::to_string(pixelBytes) +
               " bytes of pixels; the texture builder takes at most " + std::to_string(INT_MAX);

    // The mipmap builder rounds each side to the nearest power of two (up
    // from three quarters of the next one on) and asks the driver whether
    // half of that fits, as a proxy texture at level 1. From a rounded side
    // of 2^26 on, that proxy has more mipmap levels than Mesa's software
    // driver keeps room for, and it corrupts its stack. Sides up to
    // 3 * 2^24 - 1 round to at most 2^25 and load.
    if (fileWidth > maxTextureSide || fileHeight > maxTextureSide)
        return name + ": a " + sides + " image has a side over " + std::to_string(maxTextureSide) +
               " pixels, the longest the texture builder takes";
    return std::string();
}

std::string checkTextureHeader(const char *fileName, const unsigned char *bytes, std::size_t length)
{
    return namedProblem(checkHeaderAlone(fileName, bytes, length), fileName, bytes, length);
}

std::string checkTextureFile(const char *fileName, const unsigned char *bytes, std::size_t length,
                             int *width, int *height, int *internalFormat)
{
    const std::string problem = checkTextureHeader(fileName, bytes, length);
    if (!problem.empty())
        return problem;
    const int fileWidth = littleEndianInt32At(bytes);
    const int fileHeight = littleEndianInt32At(bytes + 4);
    const std::uint64_t needed = textureFileSizeFor(fileWidth, fileHeight);
    const std::string name = fileName;
    const std::string sides = std::to_string(fileWidth) + " x " + std::to_string(fileHeight);
    if (length < needed)
        return namedProblem(name + ": the file has " + std::to_string(length) + " bytes and a " + sides +
                                " image needs " + std::to_string(needed),
                            fileName, bytes, length);

    *width = fileWidth;
    *height = fileHeight;
    *internalFormat = littleEndianInt32At(bytes + 8);
    return std::string();
}

[[noreturn]] static void stopOnBadTextureFile(const std::string &problem)
{
    std::fprintf(stderr, "kalvoran: %s\n", problem.c_str());
    std::exit(1);
}

void loadTexture()
{
    FILE *fp = std::fopen("texture.dat", "rb");
    assert(fp != NULL);

    std::fseek(fp, 0, SEEK_END);
    const long length = std::ftell(fp);
    std::rewind(fp);
    // A directory opens, reports a bogus length and fails every read: try one
    // byte first so that such a file is reported as unreadable.
    if (length < 0 || (std::fgetc(fp) == EOF && std::ferror(fp)))
        stopOnBadTextureFile(std::string("texture.dat: the file could not be read (") +
                             std::strerror(errno) + ")");
    std::rewind(fp);

    unsigned char *textureData = static_cast<unsigned char *>(std::malloc(length > 0 ? length : 1));
    if (textureData == NULL)
        stopOnBadTextureFile("texture.dat: no memory for the file's " + std::to_string(length) +
                             " bytes");
    const bool readFailed = length > 0 && std::fread(textureData, length, 1, fp) != 1;
    std::fclose(fp);
    if (readFailed)
        stopOnBadTextureFile("texture.dat: the file could not be read in full");

    int width = 0, height = 0, internalFormat = 0;
    const std::string problem =
        checkTextureFile("texture.dat", textureData, std::size_t(length), &width, &height, &internalFormat);
    if (!problem.empty())
        stopOnBadTextureFile(problem);

    glGenTextures(1, &textureId);
    glBindTexture(GL_TEXTURE_2D, textureId);
    glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_NEAREST);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
    gluBuild2DMipmaps(GL_TEXTURE_2D, internalFormat, width, height, GL_RGBA, GL_UNSIGNED_BYTE,
                      textureData + textureHeaderSize);

    std::free(textureData);
}
