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

// A texture file's bytes (header with internal format 4, then the pixels)
// being laid out in memory from a picture whose stored rows arrive top row
// first, as a decoder produces them. Rows that are final are laid out a band
// at a time by a few threads while the decoder goes on; finish() lays out
// the rest, with all threads at once. Where the layout copies the stored rows
// in order, the picture is decoded straight into the file's bytes.
class TextureLayoutJob {
public:
    TextureLayoutJob(int storedWidth, int storedHeight, int orientation, Layout layout);
    // Stops the threads, laid out or not.
    ~TextureLayoutJob();
    TextureLayoutJob(const TextureLayoutJob &) = delete;
    TextureLayoutJob &operator=(const TextureLayoutJob &) = delete;

    // Room for the stored picture: RGBA, top row first, rows unpadded.
    unsigned char *pictureRows() const { return picture_; }
    // The stored rows above `count` are final and may be laid out.
    void rowsFinal(int count);
    // Lays out every row and waits for it.
    void finish();

    // After finish: the texture file's bytes.
    const unsigned char *fileBytes() const { return file_.data(); }
    std::size_t fileSize() const { return file_.size(); }

private:
    struct Shared;
    void layOutBand(int band) const;
    void work();

    int storedWidth_, storedHeight_;
    int fileWidth_ = 0, fileHeight_ = 0;
    // File pixel index of stored pixel (x, y): firstIndex_ + x * xStep_ + y * yStep_.
    std::int64_t firstIndex_ = 0, xStep_ = 0, yStep_ = 0;
    LargeBuffer file_, storedCopy_;
    unsigned char *picture_ = nullptr;
    std::unique_ptr<Shared> shared_;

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
