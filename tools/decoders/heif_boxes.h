// What the HEIF decoder reads of a HEIF or AVIF file's boxes itself,
// beside libheif, which does not tell it: the primary item's geometric
// transforms in the file's order, the grid a picture is made of, and the
// pictures libheif will decode to show the primary one, with the sides
// their items announce. Only the `meta` box and the few boxes under it that
// say so are read; everything is checked against the file's bounds, and a
// structure that cannot be read throws Failure.
#ifndef KALVORAN_HEIF_BOXES_H
#define KALVORAN_HEIF_BOXES_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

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

// A picture's sides as an `ispe` or a grid gives them.
struct HeifSides {
    std::uint32_t width = 0, height = 0;
};

constexpr std::uint32_t fourCc(const char (&name)[5])
{
    return std::uint32_t(std::uint8_t(name[0])) << 24 | std::uint32_t(std::uint8_t(name[1])) << 16 |
           std::uint32_t(std::uint8_t(name[2])) << 8 | std::uint32_t(std::uint8_t(name[3]));
}

HeifFile readHeifBoxes(const unsigned char *data, std::size_t size);

// The item's property of `type` (the first, where it has several), or null.
const HeifProperty *heifProperty(const HeifFile &file, std::uint32_t item, std::uint32_t type);

// The item's transforms, in the file's order.
std::vector<HeifTransform> heifTransforms(const HeifFile &file, std::uint32_t item);

// The item's `ispe`, or 0 x 0 where it has none.
HeifSides heifAnnouncedSides(const HeifFile &file, std::uint32_t item);

// The sum of the pixels of the coded pictures libheif decodes to show
// `item`: the item itself, or the tiles of a grid or an overlay, and its
// auxiliary pictures (alpha), each as its `ispe` announces it with its sides
// rounded up to 64, the largest block a coded picture is made of.
std::uint64_t heifCodedPixels(const HeifFile &file, std::uint32_t item);

// `side` rounded up to 64, held under 2^20 (libheif refuses pictures of
// more than 32768 sides) so that sums of many cannot overflow.
std::uint64_t heifCodedSide(std::uint64_t side);

#endif
