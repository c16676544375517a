// How a picture's pixels are laid out in a texture file, and back.
//
// The editor shows a texture file transposed: file row r runs up the patch at
// x position r, its pixel c at height c. So that a picture appears upright
// (its top at the top of the window, its left on the left), file row r holds
// picture column r from the bottom pixel up: file pixel (r, c) is picture
// pixel (x = r, y = height - 1 - c), y counted down from the top. The file is
// then `pictureHeight` pixels wide and `pictureWidth` rows high. "As is"
// copies picture rows to file rows in order instead.
//
// Pictures here are RGBA, 4 bytes a pixel, top row first, rows unpadded.
// A picture may come stored turned, as a camera's EXIF orientation (1 to 8)
// says; it is laid out as it is meant to be seen, in either layout.
#ifndef KALVORAN_TEXTURE_LAYOUT_H
#define KALVORAN_TEXTURE_LAYOUT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "large_buffer.h"

enum class Layout { upright, asIs };

// The texture file's sides for a picture stored with the given sides and
// orientation.
void fileSidesFor(Layout layout, int storedWidth, int storedHeight, int orientation, int *fileWidth,
                  int *fileHeight);

// A picture on its way into a texture file (header with internal format 4,
// then the pixels): the decoder fills the stored picture, top row first,
// and writeTo() lays it out and writes it, a block of file rows at a time,
// laid out by a few threads side by side. Where the layout copies the
// stored rows in order, the picture is written as it is. So one picture's
// worth of memory, and a few blocks, is all an import takes.
class TextureLayoutJob {
public:
    TextureLayoutJob(int storedWidth, int storedHeight, int orientation, Layout layout);
    TextureLayoutJob(const TextureLayoutJob &) = delete;
    TextureLayoutJob &operator=(const TextureLayoutJob &) = delete;

    // Room for the stored picture: RGBA, top row first, rows unpadded.
    unsigned char *pictureRows() const { return picture_.data(); }
    int fileWidth() const { return fileWidth_; }
    int fileHeight() const { return fileHeight_; }
    // Writes the whole texture file to `out`; false if a write failed.
    bool writeTo(std::FILE *out) const;

private:
    void layOutRows(int firstRow, int rows, unsigned char *block) const;

    int fileWidth_ = 0, fileHeight_ = 0;
    // Stored pixel index of file pixel (r, c): firstIndex_ + r * rowStep_ + c * columnStep_.
    std::int64_t firstIndex_ = 0, rowStep_ = 0, columnStep_ = 0;
    LargeBuffer picture_;
};

// Writes the header (internal format 4) and pixels of a texture file holding
// `picture`, stored storedWidth x storedHeight with the given orientation, to
// `out`. Returns false if a write failed.
bool writeTextureFile(std::FILE *out, const unsigned char *picture, int storedWidth, int storedHeight,
                      int orientation, Layout layout);

// The picture that a texture file's pixels (fileWidth x fileHeight, as laid
// out by writeTextureFile with the same layout) came from.
std::vector<unsigned char> pictureFromTexturePixels(const unsigned char *pixels, int fileWidth, int fileHeight,
                                                    Layout layout, int *pictureWidth, int *pictureHeight);

#endif
