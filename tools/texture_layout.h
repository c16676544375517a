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
#include <cstdio>
#include <vector>

enum class Layout { upright, asIs };

// The texture file's sides for a picture stored with the given sides and
// orientation.
void fileSidesFor(Layout layout, int storedWidth, int storedHeight, int orientation, int *fileWidth,
                  int *fileHeight);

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
