// libFuzzer's mutator for the HEIF and AVIF fuzzers, which keeps an
// ISO base media file's boxes whole. Mutated as plain bytes, a HEIF file
// mostly stops being one: a byte more or less in a box breaks the sizes of
// the boxes around it, and a meta box that grows moves the coded data that
// `iloc` points at. This mutator reads the file as its tree of boxes, then
// mutates the payload of one box (growing or shrinking it), removes a box
// or repeats one, and writes the tree again with each box's size mended
// and each `iloc` offset into the file moved to where its bytes went. The
// coded data in `mdat` is mutated in place, its size kept. One mutation in
// eight is of the plain bytes, for the damage the tree would not make.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t *data, std::size_t size, std::size_t maxSize);

namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint32_t typeOf(const char (&name)[5])
{
    return std::uint32_t(std::uint8_t(name[0])) << 24 | std::uint32_t(std::uint8_t(name[1])) << 16 |
           std::uint32_t(std::uint8_t(name[2])) << 8 | std::uint32_t(std::uint8_t(name[3]));
}

std::uint64_t bigEndian(const std::uint8_t *bytes, int count)
{
    std::uint64_t value = 0;
    for (int k = 0; k < count; k++)
        value = value << 8 | bytes[k];
    return value;
}

void putBigEndian(std::uint8_t *bytes, int count, std::uint64_t value)
{
    for (int k = count - 1; k >= 0; k--, value >>= 8)
        bytes[k] = std::uint8_t(value);
}

struct Box {
    std::uint32_t type = 0;
    Bytes head;                 // a leaf's whole payload, or what comes before a container's boxes
    std::vector<Box> children;  // a container's boxes
    bool container = false;
    std::size_t from = 0;       // where the payload began in the file read
    bool copy = false;          // a repetition, whose bytes are found at the original
    std::size_t to = 0;         // where the payload begins in the file written
};

// The bytes before a container's boxes: a full box's version and flags, and
// the entry count where it has one; -1 for boxes that hold no boxes.
int headBytes(std::uint32_t type, const std::uint8_t *payload, std::size_t size)
{
    if (type == typeOf("meta") || type == typeOf("iref"))
        return 4;
    if (type == typeOf("iinf"))
        return size >= 1 && payload[0] == 0 ? 6 : 8;
    if (type == typeOf("dref"))
        return 8;
    if (type == typeOf("iprp") || type == typeOf("ipco") || type == typeOf("dinf") || type == typeOf("grpl"))
        return 0;
    return -1;
}

bool readBoxes(const std::uint8_t *file, std::size_t begin, std::size_t end, std::vector<Box> *boxes, int depth)
{
    for (std::size_t at = begin; at < end;) {
        if (end - at < 8)
            return false;
        std::uint64_t size = bigEndian(file + at, 4);
        std::size_t header = 8;
        if (size == 1) {
            if (end - at < 16)
                return false;
            size = bigEndian(file + at + 8, 8);
            header = 16;
        } else if (size == 0) {
            size = end - at;
        }
        if (size < header || size > end - at)
            return false;
        Box box;
        box.type = std::uint32_t(bigEndian(file + at + 4, 4));
        box.from = at + header;
        const std::size_t payloadEnd = at + std::size_t(size);
        const int head = depth < 4 ? headBytes(box.type, file + box.from, payloadEnd - box.from) : -1;
        if (head >= 0 && std::size_t(head) <= payloadEnd - box.from &&
            readBoxes(file, box.from + head, payloadEnd, &box.children, depth + 1)) {
            box.container = true;
            box.head.assign(file + box.from, file + box.from + head);
        } else {
            box.children.clear();
            box.head.assign(file + box.from, file + payloadEnd);
        }
        boxes->push_back(std::move(box));
        at = payloadEnd;
    }
    return true;
}

void writeBoxes(std::vector<Box> &boxes, Bytes *out)
{
    for (Box &box : boxes) {
        const std::size_t start = out->size();
        out->resize(start + 8);
        putBigEndian(out->data() + start + 4, 4, box.type);
        box.to = out->size();
        out->insert(out->end(), box.head.begin(), box.head.end());
        writeBoxes(box.children, out);
        putBigEndian(out->data() + start, 4, out->size() - start);
    }
}

// Every box of the tree, depth first, parents before their children.
void listBoxes(std::vector<Box> &boxes, std::vector<std::vector<Box> *> *lists, std::vector<Box *> *all)
{
    for (Box &box : boxes) {
        all->push_back(&box);
        lists->push_back(&boxes);
        listBoxes(box.children, lists, all);
    }
}

// Where a byte of the file read went in the file written: into the payload
// of the box, not a copy, that held it; unchanged where none did.
std::uint64_t movedOffset(const std::vector<Box *> &all, std::uint64_t offset)
{
    for (const Box *box : all)
        if (!box->copy && !box->container && offset >= box->from && offset - box->from < box->head.size())
            return box->to + (offset - box->from);
    return offset;
}

// Moves the offsets of `iloc` (written at `body`, a full box) that point
// into the file (construction method 0).
void mendLocations(std::uint8_t *body, std::size_t size, const std::vector<Box *> &all)
{
    std::size_t at = 0;
    auto field = [&](int bytes) -> std::uint8_t * {
        if (bytes < 0 || bytes > 8 || size - at < std::size_t(bytes))
            return nullptr;
        at += std::size_t(bytes);
        return body + at - bytes;
    };
    const std::uint8_t *head = field(4), *sizes = field(2);
    if (head == nullptr || sizes == nullptr)
        return;
    const int version = head[0];
    const int offsetBytes = sizes[0] >> 4, lengthBytes = sizes[0] & 15, baseBytes = sizes[1] >> 4;
    const int indexBytes = version >= 1 ? sizes[1] & 15 : 0;
    const std::uint8_t *count = field(version < 2 ? 2 : 4);
    if (count == nullptr || offsetBytes > 8 || lengthBytes > 8 || baseBytes > 8 || indexBytes > 8)
        return;
    for (std::uint64_t item = bigEndian(count, version < 2 ? 2 : 4); item > 0; item--) {
        const std::uint8_t *method = nullptr;
        if (field(version < 2 ? 2 : 4) == nullptr || (version >= 1 && (method = field(2)) == nullptr) ||
            field(2) == nullptr)
            return;
        std::uint8_t *base = field(baseBytes), *extents = field(2);
        if (base == nullptr || extents == nullptr)
            return;
        const bool inFile = method == nullptr || (method[1] & 15) == 0;
        const std::uint64_t baseOffset = bigEndian(base, baseBytes);
        bool baseMoved = false;
        for (std::uint64_t e = bigEndian(extents, 2); e > 0; e--) {
            std::uint8_t *offset = nullptr;
            if (field(indexBytes) == nullptr || (offset = field(offsetBytes)) == nullptr ||
                field(lengthBytes) == nullptr)
                return;
            if (!inFile)
                continue;
            const std::uint64_t was = baseOffset + bigEndian(offset, offsetBytes);
            const std::uint64_t now = movedOffset(all, was);
            if (offsetBytes > 0 && now >= baseOffset) {
                putBigEndian(offset, offsetBytes, now - baseOffset);
            } else if (offsetBytes == 0 && !baseMoved) { // the base alone says where
                putBigEndian(base, baseBytes, now);
                baseMoved = true;
            }
        }
    }
}

void mendAllLocations(std::vector<Box *> &all, Bytes &out)
{
    for (Box *box : all)
        if (box->type == typeOf("iloc") && !box->container)
            mendLocations(out.data() + box->to, box->head.size(), all);
}

std::size_t plainMutation(std::uint8_t *data, std::size_t size, std::size_t maxSize)
{
    return LLVMFuzzerMutate(data, size, maxSize);
}

} // namespace

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t *data, std::size_t size, std::size_t maxSize,
                                               unsigned int seed)
{
    std::minstd_rand random(seed);
    std::vector<Box> top;
    if (size < 8 || random() % 8 == 0 || !readBoxes(data, 0, size, &top, 0))
        return plainMutation(data, size, maxSize);
    std::vector<std::vector<Box> *> lists;
    std::vector<Box *> all;
    listBoxes(top, &lists, &all);
    const std::size_t chosen = random() % all.size();
    Box &box = *all[chosen];
    switch (random() % 8) {
    case 0: // remove the box
        lists[chosen]->erase(lists[chosen]->begin() + std::ptrdiff_t(&box - lists[chosen]->data()));
        break;
    case 1: { // repeat it after itself
        Box repeated = box;
        repeated.copy = true;
        std::vector<Box *> inside;
        std::vector<std::vector<Box> *> unused;
        listBoxes(repeated.children, &unused, &inside);
        for (Box *child : inside)
            child->copy = true;
        lists[chosen]->insert(lists[chosen]->begin() + std::ptrdiff_t(&box - lists[chosen]->data()) + 1,
                              std::move(repeated));
        break;
    }
    default: { // mutate its payload, or what comes before its boxes
        Bytes &bytes = box.head;
        if (box.type == typeOf("mdat")) {
            if (!bytes.empty()) {
                Bytes mutated = bytes;
                const std::size_t kept = LLVMFuzzerMutate(mutated.data(), mutated.size(), mutated.size());
                std::memcpy(bytes.data(), mutated.data(), kept);
            }
            break;
        }
        // Room to grow by a little, within the whole's limit.
        const std::size_t grow = maxSize > size ? std::min<std::size_t>(maxSize - size, 64) : 0;
        std::size_t from = bytes.size();
        if (from == 0) {
            if (grow == 0)
                break;
            bytes.push_back(std::uint8_t(random()));
            from = 1;
        }
        bytes.resize(from + grow);
        bytes.resize(LLVMFuzzerMutate(bytes.data(), from, from + grow));
        break;
    }
    }
    // The lists of boxes are unchanged until here, so `all` still points
    // at the tree's boxes where nothing was removed or repeated; list again.
    all.clear();
    lists.clear();
    listBoxes(top, &lists, &all);
    Bytes out;
    writeBoxes(top, &out);
    mendAllLocations(all, out);
    if (out.empty() || out.size() > maxSize)
        return plainMutation(data, size, maxSize);
    std::memcpy(data, out.data(), out.size());
    return out.size();
}
