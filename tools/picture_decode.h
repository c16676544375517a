// Decoding a picture of any format the tool reads: the format told by the
// first bytes in one place, the editor's limits applied to the sides before
// any pixel is allocated, and one decoder per format behind them.
#ifndef KALVORAN_PICTURE_DECODE_H
#define KALVORAN_PICTURE_DECODE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "picture_format.h"

struct Picture {
    int width = 0, height = 0; // as stored
    int orientation = 1;       // EXIF orientation of the stored pixels, 1 to 8
    std::unique_ptr<unsigned char[]> rgba; // width x height x 4 bytes, top row first
};

// Decodes `bytes`, of the format their first bytes tell; `name` names the
// picture in messages, `conversionExample` is the command a refusal of an
// unread format suggests. Throws Failure with one line that starts with the
// name and says what is wrong.
Picture decodePicture(const std::vector<unsigned char> &bytes, const std::string &name,
                      const std::string &conversionExample);

// Decodes `bytes` with the decoder of `format`, whatever they start with,
// and refuses pictures of more than `mostPixels` pixels (the fuzzers keep
// their pictures small with it).
Picture decodePictureAs(PictureFormat format, const std::vector<unsigned char> &bytes, const std::string &name,
                        const std::string &conversionExample, std::uint64_t mostPixels);

#endif
