// What the HEIF decoder reads of a HEIF or AVIF file's boxes itself,
// beside libheif, which does not tell it: the primary item's geometric
// transforms in the file's order, the grids and overlays a picture is made
// of, and the pictures libheif will decode to show the primary one, with
// the sides their items announce and where their data lies. Only the
// `meta` box and the few boxes under it that say so are read; everything
// is checked against the file's bounds, and a structure that cannot be
// read throws Failure.
//
// What bounds memory must see the file as libheif sees it, so what libheif
// would read otherwise than this reader is refused, not guessed at: an
// item list whose count disagrees with its entries (libheif reads as many
// as it counts), an item listed, located or given properties twice
// (libheif takes the first location and the last sides), two lists of
// tiles from one item, and extents outside the file.
#ifndef KALVORAN_HEIF_BOXES_H
#define KALVORAN_HEIF_BOXES_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

// A picture's sides as an `ispe` or a grid gives them.
struct HeifSides {
    std::uint32_t width = 0, height = 0;
};

// A box's payload: its bytes after the header.
struct HeifBytes {
    const unsigned char *data = nullptr;
    std::size_t size = 0;
};

struct HeifProperty {
    std::uint32_t type = 0; // four characters, big-endian
    HeifBytes payload;
};

struct HeifItem {
    std::uint32_t type = 0;                       // four characters, big-endian
    std::vector<std::uint32_t> propertyIndices;   // into HeifFile.properties, in the file's order
    std::vector<std::uint32_t> tiles;             // its `dimg` references, in order
    std::vector<std::uint32_t> auxiliaries;       // the items that are `auxl` of it (its alpha among them)
    // A grid's or an overlay's own sides, from its data; 0 x 0 for others.
    std::uint32_t gridWidth = 0, gridHeight = 0;
    std::uint32_t columns = 0, rows = 0;          // a grid's
    std::vector<std::pair<std::int64_t, std::int64_t>> offsets; // where an overlay puts each tile
    std::vector<HeifBytes> data;                  // its data's extents, in order
};

struct HeifFile {
    std::uint32_t primary = 0;
    std::map<std::uint32_t, HeifItem> items;
    std::vector<HeifProperty> properties;
};

// A geometric transform of an item: `irot` turns it by `value` quarter
// turns anticlockwise, `imir` mirrors it about axis `value`, `clap` crops
// it to its clean aperture, whose width, height and horizontal and
// vertical offsets of its centre are each a numerator and a denominator
// (the offsets' numerators signed).
struct HeifTransform {
    std::uint32_t type = 0; // irot, imir or clap
    int value = 0;
    long long clap[8] = {};
};

constexpr std::uint32_t fourCc(const char (&name)[5])
{
    return std::uint32_t(std::uint8_t(name[0])) << 24 | std::uint32_t(std::uint8_t(name[1])) << 16 |
           std::uint32_t(std::uint8_t(name[2])) << 8 | std::uint32_t(std::uint8_t(name[3]));
}

HeifFile readHeifBoxes(const unsigned char *data, std::size_t size);

// The item's property of `type`, or null.
const HeifProperty *heifProperty(const HeifFile &file, std::uint32_t item, std::uint32_t type);

// The item's transforms, in the file's order.
std::vector<HeifTransform> heifTransforms(const HeifFile &file, std::uint32_t item);

// The item's `ispe`, or 0 x 0 where it has none.
HeifSides heifAnnouncedSides(const HeifFile &file, std::uint32_t item);

// What libheif decodes to show `item`: the item itself, or the tiles of a
// grid or an overlay, and its auxiliary pictures (alpha). `codedPixels`
// sums the coded pictures, each as its `ispe` announces it with its sides
// rounded up to 64, the largest block a coded picture is made of;
// `canvasPixels` the canvases of the grids and overlays below `item`, which
// libheif holds while it composes the one above; `codedPictures` counts
// the coded pictures.
//
// Grids and overlays are checked as libheif 1.15 composes them, since it
// checks little itself: a grid's tiles are all of the first one's sides,
// which place them, and cover it; an overlay's tiles lie wholly inside
// its canvas (libheif reads outside a tile that does not, and crashes); a
// tile is not turned, mirrored or cropped, and a grid or overlay that is a
// tile has the sides it announces. Nesting goes 32 deep at most: libheif's
// time and memory grow with the square of the depth.
struct HeifDecodeCost {
    std::uint64_t codedPixels = 0, canvasPixels = 0, codedPictures = 0;
};
HeifDecodeCost heifDecodeCost(const HeifFile &file, std::uint32_t item);

// A coded picture's item as libheif hands it to its codec: its data, which
// ends the stream libheif pushes (after the configuration's parameter sets),
// and the sides its `ispe` announces.
struct HeifCodedItem {
    std::uint32_t id;
    std::vector<HeifBytes> data;
    HeifSides sides;
};
std::vector<HeifCodedItem> heifCodedItems(const HeifFile &file);

// `side` rounded up to 64, held under 2^20 (libheif refuses pictures of
// more than 32768 sides) so that sums of many cannot overflow.
std::uint64_t heifCodedSide(std::uint64_t side);

#endif
