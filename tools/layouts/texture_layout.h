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
#include <vector>

#include "large_buffer.h"

enum class Layout { upright, asIs };

// The texture file's sides for a picture stored with the given sides and
// orientation.
void fileSidesFor(Layout layout, int storedWidth, int storedHeight, int orientation, int *fileWidth,
                  int *fileHeight);

// Puts the header of a texture file of the given sides, internal format 4,
// in the first textureHeaderSize bytes at `header`.
void putTextureHeader(unsigned char *header, int fileWidth, int fileHeight);

// A picture on its way into a texture file (header with internal format 4,
// then the pixels). The decoder fills the stored picture, top row first;
// finish() lays it out and writes it, a block of about a megabyte at a time
// (whole file rows, or a stretch of one long row), laid out by a few threads
// side by side while this one writes, where there are cores for them. So
// one picture's worth of memory, and a few blocks, is all an import takes.
class TextureLayoutJob {
public:
    TextureLayoutJob(int storedWidth, int storedHeight, int orientation, Layout layout);
    TextureLayoutJob(const TextureLayoutJob &) = delete;
    TextureLayoutJob &operator=(const TextureLayoutJob &) = delete;

    // Room for the stored picture: RGBA, top row first, rows unpadded.
    unsigned char *pictureRows() const { return rows_; }
    int fileWidth() const { return fileWidth_; }
    int fileHeight() const { return fileHeight_; }
    // Writes the whole texture file to `out`; false if a write failed.
    bool finish(std::FILE *out) const;

private:
    // Whether the stored rows, in order, are the file's pixels as they stand.
    bool storedInFileOrder() const { return firstIndex_ == 0 && columnStep_ == 1 && rowStep_ == fileWidth_; }
    std::int64_t blockCount() const;
    // Lays out block `block` of the file into `out`; returns its length in bytes.
    std::size_t layOutBlock(std::int64_t block, unsigned char *out) const;

    int fileWidth_ = 0, fileHeight_ = 0;
    int rowsPerBlock_ = 1; // file rows a block, where a row fits in one
    int piecesPerRow_ = 1; // blocks a file row, where it does not
    // Stored pixel index of file pixel (r, c): firstIndex_ + r * rowStep_ + c * columnStep_.
    std::int64_t firstIndex_ = 0, rowStep_ = 0, columnStep_ = 0;
    LargeBuffer picture_;           // the stored picture
    unsigned char *rows_ = nullptr; // where it is
};

// Writes the header (internal format 4) and pixels of a texture file holding
// `picture`, stored storedWidth x storedHeight with the given orientation, to
// `out`. Returns false if a write failed.
bool writeTextureFile(std::FILE *out, const unsigned char *picture, int storedWidth, int storedHeight,
                      int orientation, Layout layout);

// The picture that a texture file's pixels (fileWidth x fileHeight, as laid
// out by writeTextureFile with the same layout) came from, read back a band
// of picture rows at a time: as is, the rows are the texture's own; upright,
// each band is laid out into a buffer of about a megabyte (or one row,
// where a row is longer), so that the whole picture is never copied.
class TexturePicture {
public:
    TexturePicture(const unsigned char *pixels, int fileWidth, int fileHeight, Layout layout);
    int width() const { return width_; }
    int height() const { return height_; }
    // Picture rows first to first + count - 1: RGBA, top row first, rows
    // unpadded. Valid until the next call.
    const unsigned char *rows(int first, int count);
    // How many rows a band should take.
    int bandRows() const;

private:
    const unsigned char *pixels_;
    int fileWidth_, fileHeight_;
    Layout layout_;
    int width_, height_;
    std::vector<unsigned char> band_;
};

#endif
