// The boxes of a HEIF file that the HEIF decoder reads itself; see
// heif_boxes.h. Boxes nest as ISO/IEC 14496-12 has them: a 32-bit size
// (1: a 64-bit size follows the type, 0: up to the end of what holds it),
// four characters of type, and for a "full box" a version byte and 24 bits
// of flags.
#include "heif_boxes.h"

#include <algorithm>
#include <string>

#include "tool_failure.h"

namespace {

[[noreturn]] void damaged(const std::string &what)
{
    throw Failure("the HEIF file's " + what + " is damaged");
}

// Reads big-endian numbers from a span, refusing to pass its end.
struct ByteReader {
    const unsigned char *data;
    std::size_t size, offset = 0;
    const char *what; // the box, for the message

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

struct Box {
    std::uint32_t type;
    HeifBytes payload;
};

// The boxes that follow each other in `bytes`.
std::vector<Box> boxesIn(HeifBytes bytes, const char *what)
{
    std::vector<Box> boxes;
    ByteReader reader{bytes.data, bytes.size, 0, what};
    while (!reader.atEnd()) {
        const std::size_t start = reader.offset;
        std::uint64_t size = reader.u32();
        const std::uint32_t type = reader.u32();
        if (size == 1)
            size = reader.number(8);
        else if (size == 0)
            size = bytes.size - start;
        const std::size_t header = reader.offset - start;
        if (size < header || size > bytes.size - start)
            damaged(what);
        boxes.push_back({type, {bytes.data + reader.offset, std::size_t(size - header)}});
        reader.offset = start + std::size_t(size);
    }
    return boxes;
}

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
    if (box.payload.size < 4)
        damaged(what);
    *version = box.payload.data[0];
    *flags = std::uint32_t(box.payload.data[1]) << 16 | std::uint32_t(box.payload.data[2]) << 8 | box.payload.data[3];
    return {box.payload.data + 4, box.payload.size - 4};
}

void readItemInfos(HeifFile &file, const Box &iinf)
{
    std::uint32_t version, flags;
    const HeifBytes body = fullBoxBody(iinf, &version, &flags, "item list");
    ByteReader reader{body.data, body.size, 0, "item list"};
    reader.number(version == 0 ? 2 : 4); // the count, which the boxes that follow tell again
    for (const Box &infe : boxesIn({body.data + reader.offset, body.size - reader.offset}, "item list")) {
        if (infe.type != fourCc("infe"))
            continue;
        std::uint32_t infeVersion, infeFlags;
        const HeifBytes entry = fullBoxBody(infe, &infeVersion, &infeFlags, "item list");
        if (infeVersion < 2)
            continue; // items of the older versions have no type, so no picture
        ByteReader fields{entry.data, entry.size, 0, "item list"};
        const std::uint32_t id = infeVersion == 2 ? fields.u16() : fields.u32();
        fields.u16(); // protection
        file.items[id].type = fields.u32();
    }
}

void readReferences(HeifFile &file, const Box &iref)
{
    std::uint32_t version, flags;
    const HeifBytes body = fullBoxBody(iref, &version, &flags, "item references");
    const int idBytes = version == 0 ? 2 : 4;
    for (const Box &reference : boxesIn(body, "item references")) {
        ByteReader reader{reference.payload.data, reference.payload.size, 0, "item references"};
        const std::uint32_t from = std::uint32_t(reader.number(idBytes));
        const std::uint32_t count = reader.u16();
        for (std::uint32_t k = 0; k < count; k++) {
            const std::uint32_t to = std::uint32_t(reader.number(idBytes));
            if (reference.type == fourCc("dimg"))
                file.items[from].tiles.push_back(to);
            else if (reference.type == fourCc("auxl"))
                file.items[to].auxiliaries.push_back(from);
        }
    }
}

void readProperties(HeifFile &file, const Box &iprp)
{
    const std::vector<Box> children = boxesIn(iprp.payload, "item properties");
    if (const Box *ipco = firstBox(children, fourCc("ipco")))
        for (const Box &property : boxesIn(ipco->payload, "item properties"))
            file.properties.push_back({property.type, property.payload});
    for (const Box &ipma : children) {
        if (ipma.type != fourCc("ipma"))
            continue;
        std::uint32_t version, flags;
        const HeifBytes body = fullBoxBody(ipma, &version, &flags, "item properties");
        ByteReader reader{body.data, body.size, 0, "item properties"};
        const std::uint32_t entries = reader.u32();
        for (std::uint32_t e = 0; e < entries; e++) {
            const std::uint32_t id = version < 1 ? reader.u16() : reader.u32();
            const std::uint32_t associations = reader.u8();
            for (std::uint32_t a = 0; a < associations; a++) {
                // The top bit says whether the property is essential; 0 is
                // no property.
                const std::uint32_t index = (flags & 1) ? reader.u16() & 0x7fff : reader.u8() & 0x7f;
                if (index > file.properties.size())
                    damaged("item properties");
                if (index > 0)
                    file.items[id].propertyIndices.push_back(index - 1);
            }
        }
    }
}

// Where each item's data lies: in the file (construction method 0) or in
// the `idat` box (1), as one or more extents.
struct ItemData {
    int method = 0;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> extents; // offset, length
};

std::map<std::uint32_t, ItemData> readLocations(const Box &iloc)
{
    std::uint32_t version, flags;
    const HeifBytes body = fullBoxBody(iloc, &version, &flags, "item locations");
    ByteReader reader{body.data, body.size, 0, "item locations"};
    const std::uint32_t sizes = reader.u16();
    const int offsetBytes = int(sizes >> 12), lengthBytes = int(sizes >> 8 & 15), baseBytes = int(sizes >> 4 & 15);
    const int indexBytes = version >= 1 ? int(sizes & 15) : 0;
    const std::uint32_t count = version < 2 ? reader.u16() : reader.u32();
    std::map<std::uint32_t, ItemData> locations;
    for (std::uint32_t k = 0; k < count; k++) {
        const std::uint32_t id = version < 2 ? reader.u16() : reader.u32();
        ItemData item;
        if (version >= 1)
            item.method = int(reader.u16() & 15);
        reader.u16(); // data reference
        const std::uint64_t base = reader.number(baseBytes);
        const std::uint32_t extents = reader.u16();
        for (std::uint32_t e = 0; e < extents; e++) {
            reader.number(indexBytes);
            const std::uint64_t offset = reader.number(offsetBytes);
            const std::uint64_t length = reader.number(lengthBytes);
            if (offset > UINT64_MAX - base)
                damaged("item locations");
            item.extents.push_back({base + offset, length});
        }
        locations[id] = item;
    }
    return locations;
}

// The first bytes of an item's data, up to `wanted` of them.
std::vector<unsigned char> itemBytes(const ItemData &item, HeifBytes file, HeifBytes idat, std::size_t wanted)
{
    if (item.method > 1)
        damaged("grid");
    const HeifBytes from = item.method == 0 ? file : idat;
    std::vector<unsigned char> bytes;
    for (const auto &[offset, listedLength] : item.extents) {
        if (bytes.size() >= wanted)
            break;
        // A length of 0 is the rest of the file.
        const std::uint64_t length = listedLength == 0 && offset <= from.size ? from.size - offset : listedLength;
        if (offset > from.size || length > from.size - offset)
            damaged("grid");
        const std::size_t taken = std::size_t(std::min<std::uint64_t>(length, wanted - bytes.size()));
        bytes.insert(bytes.end(), from.data + offset, from.data + offset + taken);
    }
    return bytes;
}

// The sides of a grid or an overlay from its data: version, flags, then a
// grid's rows and columns less one, or an overlay's fill colour, then the
// sides, 16 bits each, or 32 where the flags' lowest bit is set.
void readCanvasSides(HeifItem &item, const std::vector<unsigned char> &bytes)
{
    ByteReader reader{bytes.data(), bytes.size(), 0, "grid"};
    reader.u8(); // version
    const std::uint32_t flags = reader.u8();
    reader.number(item.type == fourCc("grid") ? 2 : 8);
    const int sideBytes = (flags & 1) ? 4 : 2;
    item.gridWidth = std::uint32_t(reader.number(sideBytes));
    item.gridHeight = std::uint32_t(reader.number(sideBytes));
}

// Counts `visits`, so that pictures that refer to each other over and over
// cannot keep it counting.
std::uint64_t codedPixels(const HeifFile &file, std::uint32_t id, int depth, std::uint32_t &visits)
{
    const auto item = file.items.find(id);
    if (item == file.items.end() || depth > 4)
        return 0;
    if (++visits > 1u << 16)
        throw Failure("the HEIF file's pictures refer to other pictures more than 65536 times");
    std::uint64_t pixels = 0;
    if (item->second.type == fourCc("grid") || item->second.type == fourCc("iovl")) {
        for (std::uint32_t tile : item->second.tiles)
            pixels += codedPixels(file, tile, depth + 1, visits);
    } else {
        const HeifSides sides = heifAnnouncedSides(file, id);
        pixels = heifCodedSide(sides.width) * heifCodedSide(sides.height);
    }
    for (std::uint32_t auxiliary : item->second.auxiliaries)
        pixels += codedPixels(file, auxiliary, depth + 1, visits);
    return pixels;
}

} // namespace

HeifFile readHeifBoxes(const unsigned char *data, std::size_t size)
{
    const HeifBytes whole{data, size};
    const std::vector<Box> top = boxesIn(whole, "box structure");
    const Box *meta = firstBox(top, fourCc("meta"));
    if (meta == nullptr)
        throw Failure("the HEIF file has no meta box, which says what its pictures are");
    std::uint32_t version, flags;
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
        const std::map<std::uint32_t, ItemData> locations = readLocations(*iloc);
        for (auto &[id, item] : file.items) {
            const auto location = locations.find(id);
            if ((item.type == fourCc("grid") || item.type == fourCc("iovl")) && location != locations.end())
                readCanvasSides(item, itemBytes(location->second, whole, idat, 18));
        }
    }
    return file;
}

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

std::vector<HeifTransform> heifTransforms(const HeifFile &file, std::uint32_t item)
{
    std::vector<HeifTransform> transforms;
    for (std::uint32_t index : file.items.at(item).propertyIndices) {
        const HeifProperty &property = file.properties[index];
        HeifTransform transform;
        transform.type = property.type;
        if ((property.type == fourCc("irot") || property.type == fourCc("imir")) && property.payload.size >= 1) {
            transform.value = property.payload.data[0] & (property.type == fourCc("irot") ? 3 : 1);
        } else if (property.type == fourCc("clap")) {
            if (property.payload.size < 32)
                throw Failure("the HEIF file's clean aperture is cut short");
            ByteReader reader{property.payload.data, property.payload.size, 0, "clean aperture"};
            for (int k = 0; k < 8; k++) {
                const std::uint32_t number = reader.u32();
                transform.clap[k] = k == 4 || k == 6 ? (long long)std::int32_t(number) : (long long)number;
            }
        } else {
            continue;
        }
        transforms.push_back(transform);
    }
    return transforms;
}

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

std::uint64_t heifCodedSide(std::uint64_t side)
{
    return (std::min<std::uint64_t>(side, 1u << 20) + 63) / 64 * 64;
}

std::uint64_t heifCodedPixels(const HeifFile &file, std::uint32_t item)
{
    std::uint32_t visits = 0;
    return codedPixels(file, item, 0, visits);
}
