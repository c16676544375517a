// The page's own pictures made into texture files, in a module of its own
// beside the editor: the page hands in a picture the browser decoded, and
// the tool's layout code lays it out upright as kalvoran-texture import
// does, into a file of the module's file system. This file owns the one
// layout under way between the calls.
#include <emscripten/emscripten.h>

#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "texture_file.h"
#include "texture_layout.h"

static std::unique_ptr<TextureLayoutJob> layout; // the picture being laid out, if any
static std::string problem;                      // what went wrong in the last call

extern "C" {

// Room for a width x height RGBA picture, top row first, to be laid out
// upright; null, with layoutProblem() saying why, if the picture makes no
// texture the editor takes or there is no memory for it.
EMSCRIPTEN_KEEPALIVE unsigned char *startLayout(const char *pictureName, int width, int height)
{
    layout.reset();
    problem.clear();
    int fileWidth = 0, fileHeight = 0;
    fileSidesFor(Layout::upright, width, height, 1, &fileWidth, &fileHeight);
    unsigned char header[textureHeaderSize];
    putTextureHeader(header, fileWidth, fileHeight);
    problem = checkTextureHeader((std::string(pictureName) + " as a texture").c_str(), header, sizeof header);
    if (!problem.empty())
        return nullptr;
    try {
        layout = std::make_unique<TextureLayoutJob>(width, height, 1, Layout::upright);
    } catch (const std::bad_alloc &) {
        problem = std::string(pictureName) + ": the page has no memory for a " + std::to_string(width) + " x " +
                  std::to_string(height) + " picture";
        return nullptr;
    }
    return layout->pictureRows();
}

// Writes the picture given to startLayout as a texture file at `path`;
// false, with layoutProblem() saying why, if it could not be written.
EMSCRIPTEN_KEEPALIVE bool finishLayout(const char *path)
{
    problem.clear();
    if (!layout) {
        problem = "no picture is being laid out";
        return false;
    }
    std::unique_ptr<TextureLayoutJob> job = std::move(layout);
    std::FILE *out = std::fopen(path, "wb");
    bool written = out != nullptr;
    try {
        written = written && job->finish(out);
    } catch (const std::bad_alloc &) {
        written = false;
    }
    if (out != nullptr && std::fclose(out) != 0)
        written = false;
    if (!written)
        problem = std::string("the page has no memory to write the texture");
    return written;
}

EMSCRIPTEN_KEEPALIVE const char *layoutProblem()
{
    return problem.c_str();
}

} // extern "C"
