// Decoding a picture of any format the tool reads: the format told by the
// first bytes in one place, the editor's limits applied to the sides before
// any pixel is allocated, and one decoder per format behind them.
#ifndef KALVORAN_PICTURE_DECODE_H
#define KALVORAN_PICTURE_DECODE_H

#include <memory>
#include <string>
#include <vector>

struct Picture {
    int width = 0, height = 0; // as stored
    int orientation = 1;       // EXIF orientation of the stored pixels, 1 to 8
    std::unique_ptr<unsigned char[]> rgba; // width x height x 4 bytes, top row first
};

// Decodes `bytes`; `name` names the picture in messages. Throws Failure with
// one line that starts with the name and says what is wrong.
Picture decodePicture(const std::vector<unsigned char> &bytes, const std::string &name,
                      const std::string &conversionExample);

#endif
