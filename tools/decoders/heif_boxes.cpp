// The boxes of a HEIF file that the HEIF decoder reads itself; see
// heif_boxes.h. Boxes nest as ISO/IEC 14496-12 has them: a 32-bit size
// (1: a 64-bit size follows the type, 0: up to the end of what holds it),
// four characters of type, and for a "full box" a version byte and 24 bits
// of flags.
#include "heif_boxes.h"

#include <algorithm>
#include <set>
#include <string>

#include "tool_failure.h"

namespace {

// Does not return, so a check that calls it guards the code after it without an else. `what` names
// the damaged part in the middle of the message, as in "the file's item list is damaged".
[[noreturn]] void damaged(const std::string &what)
{
    throw Failure("the file's " + what + " is damaged");
}

// Reads big-endian numbers from a span, refusing to pass its end.
struct ByteReader {
    const unsigned char *data;
    // `offset` stays at or below `size`: number() checks before it moves, and boxesIn sets it only
    // to a box end already checked. The subtraction size - offset in number() relies on that, as
    // it would wrap otherwise.
    std::size_t size, offset = 0;
    const char *what; // the box, for the message

    // Takes 0 to 8 bytes, the first as the highest: 01 02 gives 0x0102, 258. With 0 bytes it gives
    // 0 and moves nothing, which readLocations needs for fields that a file leaves out. It refuses
    // widths over 8, since the location box can announce widths up to 15.
    std::uint64_t number(int bytes)
    {
        if (bytes < 0 || bytes > 8 || size - offset < std::size_t(bytes))
            damaged(what);
        std::uint64_t value = 0;
        for (int k = 0; k < bytes; k++)
            value = value << 8 | data[offset++];
        return value;
    }
    std::uint32_t u8() { return std::uint32_t(number(1)); }
    std::uint32_t u16() { return std::uint32_t(number(2)); }
    std::uint32_t u32() { return std::uint32_t(number(4)); }
    bool atEnd() const { return offset == size; }
};

// A box's type and a view of what follows its header. The payload points into the bytes that were
// read, so it is valid only as long as they are.
struct Box {
    std::uint32_t type;
    HeifBytes payload;
};

// The boxes that follow each other in `bytes`.
std::vector<Box> boxesIn(HeifBytes bytes, const char *what)
{
    std::vector<Box> boxes;
    ByteReader reader{bytes.data, bytes.size, 0, what};
    // Ends only exactly at the end of the bytes: a tail too short for a size and a type makes
    // u32() throw.
    while (!reader.atEnd()) {
        const std::size_t start = reader.offset;
        std::uint64_t size = reader.u32();
        const std::uint32_t type = reader.u32();
        if (size == 1)
            size = reader.number(8);
        else if (size == 0)
            size = bytes.size - start;
        // The header is 8 bytes, or 16 with a 64-bit size. A size counts its own header, so one
        // below that is refused; each turn thus moves on by at least 8 bytes and the loop ends. A
        // box of size 24 at offset 0 has a payload of 16 bytes from offset 8, and the next box
        // starts at 24.
        const std::size_t header = reader.offset - start;
        if (size < header || size > bytes.size - start)
            damaged(what);
        boxes.push_back({type, {bytes.data + reader.offset, std::size_t(size - header)}});
        // Jumps to the end that the size gives, whatever the payload holds; payloads are read
        // later by whoever needs them.
        reader.offset = start + std::size_t(size);
    }
    return boxes;
}

// Gives a pointer into `boxes`, so the vector must outlive it and stay unchanged. Later boxes of
// the same type are passed over, and nullptr means that there is none.
const Box *firstBox(const std::vector<Box> &boxes, std::uint32_t type)
{
    for (const Box &box : boxes)
        if (box.type == type)
            return &box;
    return nullptr;
}

// A full box's payload without its version and flags.
HeifBytes fullBoxBody(const Box &box, std::uint32_t *version, std::uint32_t *flags, const char *what)
{
    // The version and flags take four bytes, so a shorter payload cannot be a full box. Bytes 01
    // 00 00 02 give version 1 and flags 2.
    if (box.payload.size < 4)
        damaged(what);
    *version = box.payload.data[0];
    *flags = std::uint32_t(box.payload.data[1]) << 16 | std::uint32_t(box.payload.data[2]) << 8 | box.payload.data[3];
    return {box.payload.data + 4, box.payload.size - 4};
}

// Makes an entry in file.items for each listed item that has a type. The other readers add to
// these entries by item number.
void readItemInfos(HeifFile &file, const Box &iinf)
{
    std::uint32_t version, flags;
    const HeifBytes body = fullBoxBody(iinf, &version, &flags, "item list");
    ByteReader reader{body.data, body.size, 0, "item list"};
    // The width of the count depends on the list's version. The boxes start right after it, hence
    // the use of reader.offset on the next line.
    const std::uint64_t count = reader.number(version == 0 ? 2 : 4);
    const std::vector<Box> entries = boxesIn({body.data + reader.offset, body.size - reader.offset}, "item list");
    // libheif reads as many entries as the count says, and no more.
    if (entries.size() != count)
        throw Failure("the file's item list counts " + std::to_string(count) + " items but holds " +
                      std::to_string(entries.size()));
    // Holds the numbers of entries of every version, so an item given once without a type and once
    // with one is refused too.
    std::set<std::uint32_t> listed;
    for (const Box &infe : entries) {
        if (infe.type != fourCc("infe"))
            continue;
        std::uint32_t infeVersion, infeFlags;
        const HeifBytes entry = fullBoxBody(infe, &infeVersion, &infeFlags, "item list");
        ByteReader fields{entry.data, entry.size, 0, "item list"};
        // Version 3 widened the item number to 32 bits; reading the wrong width would shift the
        // fields after it.
        const std::uint32_t id = infeVersion >= 3 ? fields.u32() : fields.u16();
        if (!listed.insert(id).second)
            throw Failure("the file's item list gives item " + std::to_string(id) + " twice");
        if (infeVersion < 2)
            continue; // items of the older versions have no type, so no picture
        fields.u16(); // protection
        file.items[id].type = fields.u32();
    }
}

// Turns the references into links between items: `dimg` goes from a canvas to its tiles, `auxl`
// from an auxiliary picture to the picture it belongs to. The [] used here makes an entry for a
// number that the item list did not give.
void readReferences(HeifFile &file, const Box &iref)
{
    std::uint32_t version, flags;
    const HeifBytes body = fullBoxBody(iref, &version, &flags, "item references");
    const int idBytes = version == 0 ? 2 : 4;
    // Filled only for `dimg`, because the type is tested first; an item may have several
    // references of other types.
    std::set<std::uint32_t> withTiles;
    for (const Box &reference : boxesIn(body, "item references")) {
        ByteReader reader{reference.payload.data, reference.payload.size, 0, "item references"};
        const std::uint32_t from = std::uint32_t(reader.number(idBytes));
        const std::uint32_t count = reader.u16();
        // libheif takes an item's first list of tiles.
        if (reference.type == fourCc("dimg") && !withTiles.insert(from).second)
            throw Failure("the file gives item " + std::to_string(from) + " two lists of tiles");
        for (std::uint32_t k = 0; k < count; k++) {
            // Read for references of other types as well, so a list cut short is refused whatever
            // its type. Tiles keep the file's order, by which readCanvas and checkOverlay pair
            // each tile with its place.
            const std::uint32_t to = std::uint32_t(reader.number(idBytes));
            // The two directions differ: a canvas lists its tiles under itself, while an auxiliary
            // picture is listed under the picture it serves, so that walk() finds it from there.
            if (reference.type == fourCc("dimg"))
                file.items[from].tiles.push_back(to);
            else if (reference.type == fourCc("auxl"))
                file.items[to].auxiliaries.push_back(from);
        }
    }
}

// Collects the properties first, then the links from items to them, since the links are numbers
// counted along the property list and are checked against its length.
void readProperties(HeifFile &file, const Box &iprp)
{
    const std::vector<Box> children = boxesIn(iprp.payload, "item properties");
    if (const Box *ipco = firstBox(children, fourCc("ipco")))
        for (const Box &property : boxesIn(ipco->payload, "item properties")) {
            // libheif reads every property, and refuses the whole file for
            // one cut short.
            if (property.type == fourCc("ispe") && property.payload.size < 12)
                throw Failure("the file's picture sides (ispe) are cut short");
            // A clean aperture is eight 32-bit numbers, 32 bytes. The picture sides checked above
            // take 12: four of version and flags, then width and height.
            if (property.type == fourCc("clap") && property.payload.size < 32)
                throw Failure("the file's clean aperture is cut short");
            if ((property.type == fourCc("irot") || property.type == fourCc("imir")) && property.payload.size < 1)
                throw Failure("the file's turn or mirror is cut short");
            // Properties of every type are kept, even those this reader does not use: leaving one
            // out would shift the numbers of all that follow.
            file.properties.push_back({property.type, property.payload});
        }
    // Declared outside the loop, so an item associated in two different `ipma` boxes is refused as
    // well.
    std::set<std::uint32_t> associated;
    for (const Box &ipma : children) {
        if (ipma.type != fourCc("ipma"))
            continue;
        std::uint32_t version, flags;
        const HeifBytes body = fullBoxBody(ipma, &version, &flags, "item properties");
        ByteReader reader{body.data, body.size, 0, "item properties"};
        const std::uint32_t entries = reader.u32();
        for (std::uint32_t e = 0; e < entries; e++) {
            // The version sets the width of the item number, the flags' lowest bit that of each
            // property number below; the two are independent.
            const std::uint32_t id = version < 1 ? reader.u16() : reader.u32();
            if (!associated.insert(id).second)
                throw Failure("the file gives item " + std::to_string(id) + " its properties twice");
            const std::uint32_t associations = reader.u8();
            for (std::uint32_t a = 0; a < associations; a++) {
                // The top bit says whether the property is essential; 0 is
                // no property.
                const std::uint32_t index = (flags & 1) ? reader.u16() & 0x7fff : reader.u8() & 0x7f;
                // Numbers in the file count from 1. With three properties, byte 0x83 is essential
                // property 3 and is stored as index 2, while 4 is refused. Stored indices
                // therefore lie inside file.properties, which heifProperty and heifTransforms use
                // without a check of their own.
                if (index > file.properties.size())
                    damaged("item properties");
                if (index > 0)
                    file.items[id].propertyIndices.push_back(index - 1);
            }
            // libheif takes the last ispe of an item, this reader the first.
            int sides = 0;
            // Counts associations rather than distinct properties, so one `ispe` linked twice to
            // the same item is refused too.
            for (std::uint32_t index : file.items[id].propertyIndices)
                sides += file.properties[index].type == fourCc("ispe");
            if (sides > 1)
                throw Failure("the file announces the sides of item " + std::to_string(id) + " twice");
        }
    }
}

// Where each item's data lies, as extents of the file (construction method
// 0) or of the `idat` box (1), each checked to lie inside it. A length of 0
// is the rest of the file.
std::map<std::uint32_t, std::vector<HeifBytes>> readLocations(const Box &iloc, HeifBytes whole, HeifBytes idat)
{
    std::uint32_t version, flags;
    const HeifBytes body = fullBoxBody(iloc, &version, &flags, "item locations");
    ByteReader reader{body.data, body.size, 0, "item locations"};
    const std::uint32_t sizes = reader.u16();
    // Four widths in bytes, four bits each: 0x4480 means offsets of 4, lengths of 4, a base of 8
    // and no index. Before version 1 the lowest four bits are not an index width and are left out.
    const int offsetBytes = int(sizes >> 12), lengthBytes = int(sizes >> 8 & 15), baseBytes = int(sizes >> 4 & 15);
    const int indexBytes = version >= 1 ? int(sizes & 15) : 0;
    const std::uint32_t count = version < 2 ? reader.u16() : reader.u32();
    std::map<std::uint32_t, std::vector<HeifBytes>> locations;
    for (std::uint32_t k = 0; k < count; k++) {
        const std::uint32_t id = version < 2 ? reader.u16() : reader.u32();
        // libheif takes an item's first location.
        if (locations.count(id) != 0)
            throw Failure("the file locates item " + std::to_string(id) + " twice");
        int method = 0;
        // Version 0 has no method field, so its items lie in the file itself. Later versions keep
        // the method in the low four bits of a 16-bit field.
        if (version >= 1)
            method = int(reader.u16() & 15);
        reader.u16(); // data reference
        const std::uint64_t base = reader.number(baseBytes);
        const std::uint32_t extents = reader.u16();
        // Tested before the extents are read, since the choice of `from` below knows only the file
        // and the `idat` box.
        if (method > 1)
            throw Failure("the file's item " + std::to_string(id) +
                          " is made of other items' data, which this tool does not read");
        const HeifBytes from = method == 0 ? whole : idat;
        std::vector<HeifBytes> &spans = locations[id];
        for (std::uint32_t e = 0; e < extents; e++) {
            // The index is not used, but it must be read to reach the offset after it.
            reader.number(indexBytes);
            const std::uint64_t offset = reader.number(offsetBytes);
            const std::uint64_t listedLength = reader.number(lengthBytes);
            // The first test keeps base + offset from wrapping past 64 bits, which would make a
            // huge offset look small; it must come before the sum.
            if (offset > UINT64_MAX - base || base + offset > from.size)
                throw Failure("the file's item " + std::to_string(id) + " lies outside the file");
            const std::uint64_t start = base + offset;
            const std::uint64_t length = listedLength == 0 ? from.size - start : listedLength;
            // Compared by subtraction, as start + length could wrap. In a file of 1000 bytes with
            // base 200 and offset 300, a listed length of 0 gives the 500 bytes from 500 on, and
            // one of 501 is refused.
            if (length > from.size - start)
                throw Failure("the file's item " + std::to_string(id) + " lies outside the file");
            spans.push_back({from.data + start, std::size_t(length)});
        }
    }
    return locations;
}

// The first bytes of an item's data, up to `wanted` of them.
std::vector<unsigned char> itemBytes(const HeifItem &item, std::size_t wanted)
{
    // Copied, because an item's data may be split over several extents at any byte while
    // ByteReader needs one run of bytes. An item with less data gives fewer bytes, and the reader
    // then refuses it where it runs out.
    std::vector<unsigned char> bytes;
    for (const HeifBytes &extent : item.data) {
        // The loop stops once `wanted` is reached, so this difference does not wrap.
        const std::size_t taken = std::min(extent.size, wanted - bytes.size());
        bytes.insert(bytes.end(), extent.data, extent.data + taken);
        if (bytes.size() >= wanted)
            break;
    }
    return bytes;
}

// A grid's or an overlay's layout from its data: version, flags, then a
// grid's rows and columns less one, or an overlay's fill colour, then the
// sides, 16 bits each, or 32 where the flags' lowest bit is set, then an
// overlay's place for each tile, signed, of as many bits.
void readCanvas(HeifItem &item)
{
    const bool grid = item.type == fourCc("grid");
    const std::size_t tiles = grid ? 0 : item.tiles.size();
    // Enough for the largest layout: an overlay's version, flags, colour and two 32-bit sides take
    // 18 bytes, and each place at most 8. A grid needs no more than 12.
    const std::vector<unsigned char> bytes = itemBytes(item, 20 + 8 * tiles);
    ByteReader reader{bytes.data(), bytes.size(), 0, grid ? "grid" : "overlay"};
    reader.u8(); // version
    const std::uint32_t flags = reader.u8();
    if (grid) {
        // The byte holds one less than the count, so 0 is one row and 255 is 256; a grid that has
        // been read has at least one row and one column.
        item.rows = reader.u8() + 1;
        item.columns = reader.u8() + 1;
    } else {
        reader.number(8);
    }
    const int sideBytes = (flags & 1) ? 4 : 2;
    item.gridWidth = std::uint32_t(reader.number(sideBytes));
    item.gridHeight = std::uint32_t(reader.number(sideBytes));
    for (std::size_t k = 0; k < tiles; k++) {
        const std::uint64_t x = reader.number(sideBytes), y = reader.number(sideBytes);
        // Widens through the signed type of the field's own width, so that the sign survives:
        // 0xFFF6 in 16 bits is -10, not 65526.
        auto signedOf = [sideBytes](std::uint64_t n) {
            return sideBytes == 2 ? std::int64_t(std::int16_t(n)) : std::int64_t(std::int32_t(n));
        };
        item.offsets.push_back({signedOf(x), signedOf(y)});
    }
}

bool isCanvas(std::uint32_t type)
{
    return type == fourCc("grid") || type == fourCc("iovl");
}

std::string sidesText(std::uint64_t width, std::uint64_t height)
{
    return std::to_string(width) + " x " + std::to_string(height);
}

// The deepest that grids and overlays may nest; see heif_boxes.h.
constexpr int deepestNesting = 32;

// Adds up what decoding an item takes and checks each canvas on the way down. walk() calls itself
// for tiles and auxiliaries, while `cost` and `visits` run over the whole walk and `path` holds
// just the current branch. It starts with an empty path and serves one item.
struct CostWalk {
    const HeifFile &file;
    HeifDecodeCost cost;
    std::uint32_t visits = 0;
    std::vector<std::uint32_t> path; // the items above, to tell a loop

    // The sides libheif decodes `id` to, transforms left out: a canvas's
    // own, a coded picture's as announced (the streams' plugins crop or
    // refuse a coded picture of other sides).
    HeifSides decodedSides(const HeifItem &item, std::uint32_t id) const
    {
        return isCanvas(item.type) ? HeifSides{item.gridWidth, item.gridHeight} : heifAnnouncedSides(file, id);
    }

    // A tile's sides as its canvas places it, checked against what it
    // decodes to.
    HeifSides tileSides(std::uint32_t tile, const char *canvas)
    {
        // Must come first: heifTransforms looks the item up with at(), which throws
        // std::out_of_range rather than Failure for one that is missing.
        const auto found = file.items.find(tile);
        if (found == file.items.end())
            throw Failure(std::string("the file's ") + canvas + " has a tile, item " + std::to_string(tile) +
                          ", that the file does not hold");
        if (!heifTransforms(file, tile).empty())
            throw Failure(std::string("the file's ") + canvas +
                          " has a tile that is turned, mirrored or cropped, which libheif does not place as shown");
        const HeifSides announced = heifAnnouncedSides(file, tile);
        if (heifProperty(file, tile, fourCc("ispe")) == nullptr)
            throw Failure(std::string("the file's ") + canvas + " has a tile that announces no sides");
        const HeifSides decoded = decodedSides(found->second, tile);
        // Only a tile that is itself a canvas can differ here, as decodedSides gives a coded
        // picture its announced sides. An inner grid of 1024 x 1024 that announces 1000 x 1000 is
        // refused.
        if (announced.width != decoded.width || announced.height != decoded.height)
            throw Failure(std::string("the file's ") + canvas + " has a tile of " +
                          sidesText(decoded.width, decoded.height) + " that announces " +
                          sidesText(announced.width, announced.height));
        return announced;
    }

    void checkGrid(const HeifItem &grid)
    {
        if (grid.rows == 0)
            throw Failure("the file's grid has no layout");
        // Multiplied in 64 bits. As readCanvas sets rows and columns to at least 1 together, a
        // match also means that there is a first tile for the next step.
        if (grid.tiles.size() != std::uint64_t(grid.rows) * grid.columns)
            throw Failure("the file's grid of " + std::to_string(grid.columns) + " x " + std::to_string(grid.rows) +
                          " tiles has " + std::to_string(grid.tiles.size()));
        const HeifSides first = tileSides(grid.tiles[0], "grid");
        for (std::uint32_t tile : grid.tiles) {
            const HeifSides sides = tileSides(tile, "grid");
            if (sides.width != first.width || sides.height != first.height)
                throw Failure("the file's grid has tiles of " + sidesText(first.width, first.height) + " and " +
                              sidesText(sides.width, sides.height) + ", which libheif places as the first");
        }
        // Every column and row reaches into the canvas, and together they
        // cover it: libheif leaves what no tile covers as it found it.
        const std::uint64_t width = std::uint64_t(first.width) * grid.columns;
        const std::uint64_t height = std::uint64_t(first.height) * grid.rows;
        // Four columns of 512 make 2048, and the last starts at 1536: a canvas 2000 wide passes,
        // one of 2100 is not covered, and one of 1500 never meets the last column. A canvas side
        // of 0 fails as well.
        if (width < grid.gridWidth || height < grid.gridHeight || width - first.width >= grid.gridWidth ||
            height - first.height >= grid.gridHeight)
            throw Failure("the file's grid of " + std::to_string(grid.columns) + " x " +
                          std::to_string(grid.rows) + " tiles of " + sidesText(first.width, first.height) +
                          " does not make its " + sidesText(grid.gridWidth, grid.gridHeight));
    }

    void checkOverlay(const HeifItem &overlay)
    {
        // Needed before offsets[k] is read below: an overlay whose data was not found has tiles
        // but no places.
        if (overlay.offsets.size() != overlay.tiles.size())
            throw Failure("the file's overlay does not place each of its tiles");
        for (std::size_t k = 0; k < overlay.tiles.size(); k++) {
            const HeifSides sides = tileSides(overlay.tiles[k], "overlay");
            const auto [x, y] = overlay.offsets[k];
            // Added as signed 64-bit numbers, so neither a negative place nor a large side can
            // wrap. On a canvas 1000 wide, a tile of 400 fits at 600 but not at 601.
            if (x < 0 || y < 0 || x + std::int64_t(sides.width) > std::int64_t(overlay.gridWidth) ||
                y + std::int64_t(sides.height) > std::int64_t(overlay.gridHeight))
                throw Failure("the file's overlay places a picture of " + sidesText(sides.width, sides.height) +
                              " at (" + std::to_string(x) + ", " + std::to_string(y) +
                              "), not wholly inside its canvas of " +
                              sidesText(overlay.gridWidth, overlay.gridHeight));
        }
    }

    // Counts `visits`, so that pictures that refer to the same pictures
    // over and over cannot keep it counting.
    void walk(std::uint32_t id)
    {
        const auto found = file.items.find(id);
        if (found == file.items.end())
            return; // libheif refuses a reference to an item it does not hold
        // Every visit counts, also a repeated one, since a tile used twice is added to the cost
        // twice. The limit bounds the work where each canvas names the next one many times, which
        // the limit on depth alone would not.
        if (++visits > 1u << 16)
            throw Failure("the file's pictures refer to other pictures more than 65536 times");
        // Looks only at the items above this one, so two canvases may share a tile, but none may
        // contain itself, be it through tiles or auxiliaries.
        if (std::find(path.begin(), path.end(), id) != path.end())
            throw Failure("the file's pictures refer to themselves");
        // Tested before the item joins the path: one with 32 items above it is let through, one
        // with 33 is not. This also bounds how deep walk() calls itself.
        if (path.size() > std::size_t(deepestNesting))
            throw Failure("the file's grids and overlays are nested more than " + std::to_string(deepestNesting) +
                          " deep");
        const HeifItem &item = found->second;
        path.push_back(id);
        if (isCanvas(item.type)) {
            if (path.size() > 1) // the top canvas is the picture itself, counted as such
                cost.canvasPixels += heifCodedSide(item.gridWidth) * heifCodedSide(item.gridHeight);
            // Checks the canvas against its direct tiles only; a canvas among those is checked
            // when the loop below reaches it.
            if (item.type == fourCc("grid"))
                checkGrid(item);
            else
                checkOverlay(item);
            for (std::uint32_t tile : item.tiles)
                walk(tile);
        } else {
            // Whatever is not a grid or an overlay counts as a coded picture, whatever its type.
            // Without announced sides it adds to the number of pictures only what the next lines
            // find for empty sides.
            const HeifSides sides = heifAnnouncedSides(file, id);
            cost.codedPixels += heifCodedSide(sides.width) * heifCodedSide(sides.height);
            cost.codedPictures++;
        }
        // Auxiliary pictures are followed for canvases and coded pictures alike, so those of a
        // tile are counted too.
        for (std::uint32_t auxiliary : item.auxiliaries)
            walk(auxiliary);
        // Takes the item off the path again, so that the same item elsewhere in the tree is not
        // mistaken for a loop.
        path.pop_back();
    }
};

} // namespace

// Builds the item table in steps that depend on each other: types, then references, properties and
// data, and the canvas layouts last. Spans in the result point into `data`, which must therefore
// outlive the HeifFile.
HeifFile readHeifBoxes(const unsigned char *data, std::size_t size)
{
    const HeifBytes whole{data, size};
    const std::vector<Box> top = boxesIn(whole, "box structure");
    const Box *meta = firstBox(top, fourCc("meta"));
    if (meta == nullptr)
        throw Failure("the file has no meta box, which says what its pictures are");
    std::uint32_t version, flags;
    // The meta box is a full box, so its version and flags are taken off before its children are
    // read.
    const std::vector<Box> children = boxesIn(fullBoxBody(*meta, &version, &flags, "meta box"), "meta box");

    HeifFile file;
    if (const Box *pitm = firstBox(children, fourCc("pitm"))) {
        const HeifBytes body = fullBoxBody(*pitm, &version, &flags, "primary item");
        ByteReader reader{body.data, body.size, 0, "primary item"};
        file.primary = version == 0 ? reader.u16() : reader.u32();
    }
    if (const Box *iinf = firstBox(children, fourCc("iinf")))
        readItemInfos(file, *iinf);
    if (const Box *iref = firstBox(children, fourCc("iref")))
        readReferences(file, *iref);
    if (const Box *iprp = firstBox(children, fourCc("iprp")))
        readProperties(file, *iprp);
    if (const Box *iloc = firstBox(children, fourCc("iloc"))) {
        const Box *idatBox = firstBox(children, fourCc("idat"));
        const HeifBytes idat = idatBox != nullptr ? idatBox->payload : HeifBytes{};
        for (auto &[id, spans] : readLocations(*iloc, whole, idat)) {
            // Looked up rather than made with [], so a location for an item that no earlier box
            // named is dropped.
            const auto item = file.items.find(id);
            if (item != file.items.end())
                item->second.data = spans;
        }
    }
    // Comes last because readCanvas needs both the tiles, to know how many places an overlay has,
    // and the data. A canvas without data is left unread here, and is refused only if a walk
    // reaches it with a layout that does not fit its tiles.
    for (auto &[id, item] : file.items)
        if (isCanvas(item.type) && !item.data.empty())
            readCanvas(item);
    return file;
}

// Searches in the order in which the item lists its properties and gives the first match, or
// nullptr where the item or the property is missing. The pointer leads into file.properties and
// lasts as long as that list is unchanged.
const HeifProperty *heifProperty(const HeifFile &file, std::uint32_t item, std::uint32_t type)
{
    const auto found = file.items.find(item);
    if (found == file.items.end())
        return nullptr;
    for (std::uint32_t index : found->second.propertyIndices)
        if (file.properties[index].type == type)
            return &file.properties[index];
    return nullptr;
}

// Keeps the item's own order of properties, as turning and then cropping differs from cropping and
// then turning. The item must be in the file, since at() throws otherwise.
std::vector<HeifTransform> heifTransforms(const HeifFile &file, std::uint32_t item)
{
    std::vector<HeifTransform> transforms;
    for (std::uint32_t index : file.items.at(item).propertyIndices) {
        const HeifProperty &property = file.properties[index];
        HeifTransform transform;
        transform.type = property.type;
        if ((property.type == fourCc("irot") || property.type == fourCc("imir")) && property.payload.size >= 1) {
            // Only the low bits carry the value: from 0x07 a turn keeps 3 and a mirror 1. A turn
            // of 0 is still listed, so tileSides refuses a tile that has one.
            transform.value = property.payload.data[0] & (property.type == fourCc("irot") ? 3 : 1);
        } else if (property.type == fourCc("clap")) {
            if (property.payload.size < 32)
                throw Failure("the file's clean aperture is cut short");
            ByteReader reader{property.payload.data, property.payload.size, 0, "clean aperture"};
            for (int k = 0; k < 8; k++) {
                const std::uint32_t number = reader.u32();
                // Numbers 4 and 6, the numerators of the two offsets, are signed: 0xFFFFFFF6 there
                // is -10, while elsewhere it stays 4294967286.
                transform.clap[k] = k == 4 || k == 6 ? (long long)std::int32_t(number) : (long long)number;
            }
        } else {
            continue;
        }
        transforms.push_back(transform);
    }
    return transforms;
}

// An item without the property gets default sides and no error, so a caller that must tell the two
// apart asks heifProperty, as tileSides does.
HeifSides heifAnnouncedSides(const HeifFile &file, std::uint32_t item)
{
    const HeifProperty *ispe = heifProperty(file, item, fourCc("ispe"));
    if (ispe == nullptr)
        return {};
    ByteReader reader{ispe->payload.data, ispe->payload.size, 0, "picture sides"};
    reader.u32(); // version and flags
    HeifSides sides;
    sides.width = reader.u32();
    sides.height = reader.u32();
    return sides;
}

// Rounds up to a multiple of 64, so 1080 counts as 1088 and 0 stays 0. The cap of 1048576 limits
// one picture to 2^40 pixels, so even 65536 visits come to at most 2^56, which fits in 64 bits.
std::uint64_t heifCodedSide(std::uint64_t side)
{
    return (std::min<std::uint64_t>(side, 1u << 20) + 63) / 64 * 64;
}

// Starts a fresh walk at `item`. An item that the file does not hold costs nothing here, while a
// layout that the checks refuse throws Failure.
HeifDecodeCost heifDecodeCost(const HeifFile &file, std::uint32_t item)
{
    CostWalk walk{file, {}, 0, {}};
    walk.walk(item);
    return walk.cost;
}

// Goes through all items, not just those the primary picture leads to. The data is given as its
// extents, still unjoined, and has none where the file gave no location.
std::vector<HeifCodedItem> heifCodedItems(const HeifFile &file)
{
    std::vector<HeifCodedItem> coded;
    for (const auto &[id, item] : file.items)
        if (item.type == fourCc("hvc1") || item.type == fourCc("av01"))
            coded.push_back({id, item.data, heifAnnouncedSides(file, id)});
    return coded;
}
