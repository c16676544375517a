// The one entry to the decoders; see picture_decode.h.
#include "picture_decode.h"

#include <algorithm>
#include <climits>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "decoder_support.h"
#include "large_buffer.h"
#include "picture_decoders.h"
#include "picture_format.h"
#include "texture_file.h"
#include "tool_failure.h"

#ifdef KALVORAN_ON_DEMAND_LIBRARIES
#include <dlfcn.h>
#endif

namespace {

// What a format the tool does not read is told by, where a footer does not
// tell it sooner.
constexpr std::size_t formatBytes = 1 << 16;

// Checks what a header gives against the editor's limits, what the file's
// bytes can hold (`size` of them, or at least that many where not `whole`),
// this run's own bound and the memory the process may use.
void checkHeader(const PictureHeader &header, std::size_t size, bool whole, std::uint64_t allowedPixels,
                 std::uint64_t memory)
{
    const int width = header.width, height = header.height;
    const std::string sides = std::to_string(width) + " x " + std::to_string(height);
    if (width <= 0 || height <= 0)
        throw Failure("the header gives a " + sides + " picture");
    if (width > maxTextureSide || height > maxTextureSide)
        throw Failure("a " + sides + " picture has a side over " + std::to_string(maxTextureSide) +
                      " pixels, the longest the editor takes");
    const std::uint64_t pixels = std::uint64_t(width) * std::uint64_t(height);
    if (pixels * 4 > std::uint64_t(INT_MAX))
        throw Failure("a " + sides + " picture needs " + std::to_string(pixels * 4) +
                      " bytes of pixels; the editor's textures take at most " + std::to_string(INT_MAX));
    if (whole && pixels > header.mostPixels)
        throw Failure("the header claims a " + sides + " picture, more than " + std::to_string(size) +
                      " bytes can hold: the file is cut short or a decompression bomb");
    if (std::max(pixels, header.decodedPixels) > allowedPixels)
        throw Failure("a " + sides + " picture is larger than this run allows");
    // The file, in memory whole, the picture, laid out a few blocks at a
    // time, and what the decoder needs beside them.
    const std::uint64_t needed = size + pixels * 4 + header.workingBytes;
    if (memory > 0 && needed > memory)
        throw Failure("a " + sides + " picture needs " + std::to_string(needed) +
                      " bytes of memory with its file and its decoder, more than the " + std::to_string(memory) +
                      " bytes this process may use");
}

using Decode = void (*)(const unsigned char *, std::size_t, const PictureTarget &);

// What the tool knows of reading a format: its decoder (none for a format it
// only names), what --help adds after the format's name, and whether the
// first bytes hold the header.
struct Reading {
    Decode decode;
    const char *note;
    bool headerFirst;
};

#define READ(decoder, note, header, mediaTypes) Reading{decoder, note, header}
#define NAMED_ONLY Reading{nullptr, "", true}
#define HEADER_FIRST true
#define HEADER_ANYWHERE false

// In the enum's order, which the same rows make.
const Reading readings[] = {
#define PICTURE_FORMAT(name, article, displayName, reading, ...) reading,
#include "picture_format_table.h"
#undef PICTURE_FORMAT
};
static_assert(sizeof readings / sizeof readings[0] == std::size_t(PictureFormat::unknown), "a row for each format");

const Reading &readingOf(PictureFormat format)
{
    static const Reading none = NAMED_ONLY;
    return format == PictureFormat::unknown ? none : readings[std::size_t(format)];
}

// Thrown past the decoder once the header of a picture judged from its
// first bytes has passed.
struct HeaderPassed {};

} // namespace

std::string formatsRead(const std::string &lastJoin, bool withNotes)
{
    std::vector<std::string> names;
    for (std::size_t k = 0; k < std::size_t(PictureFormat::unknown); k++) {
        const Reading &reading = readings[k];
        if (reading.decode == nullptr)
            continue;
        names.push_back(pictureFormatName(PictureFormat(k)));
        if (withNotes && *reading.note != '\0')
            names.back() += std::string(" (") + reading.note + ")";
    }
    std::string list;
    for (std::size_t k = 0; k < names.size(); k++)
        list += (k == 0 ? "" : k + 1 == names.size() ? " " + lastJoin + " " : ", ") + names[k];
    return list;
}

void refuseUnreadPicture(const unsigned char *data, std::size_t size, const std::string &name,
                         const std::string &conversionCommand)
{
    const PictureFormat format = pictureFormatOf(data, size);
    if (toolReads(format))
        return;
    if (size == 0)
        throw Failure(name + ": it is empty, not a picture");
    if (format == PictureFormat::unknown)
        throw Failure(name + ": not a picture this tool can read (it reads " + formatsRead("and", false) + ")");
    throw Failure(name + ": " + aPictureOf(format) +
                  ", which this tool does not read; convert it to PNG, for example with ImageMagick: " +
                  conversionCommand);
}

bool judgePictureStart(const unsigned char *data, std::size_t size, bool whole, const std::string &name,
                       const std::string &conversionCommand, std::uint64_t usableMemory)
{
    const PictureFormat format = pictureFormatOf(data, size);
    if (!whole && !toolReads(format) && size < formatBytes)
        return false;
    refuseUnreadPicture(data, size, name, conversionCommand);
    // decodePicture reads a whole picture next, header first; a TIFF's
    // directory may lie anywhere, its end included.
    if (whole || !readingOf(format).headerFirst)
        return true;
    loadDecoderLibrary(format, name);
    bool ranOut = false;
    PictureTarget target;
    target.bufferFor = [&](const PictureHeader &header) -> unsigned char * {
        checkHeader(header, size, false, anyPixelCount, usableMemory);
        throw HeaderPassed();
    };
    target.ranOut = [&] { ranOut = true; };
    try {
        readingOf(format).decode(data, size, target);
    } catch (const HeaderPassed &) {
        return true;
    } catch (const Failure &failure) {
        // A header cut short by the end of the bytes so far waits for more.
        if (ranOut)
            return false;
        throw refusalOf(name, format, failure.what());
    } catch (const std::bad_alloc &) {
        throw refusalOf(name, format, "out of memory");
    }
    return true;
}

std::unique_ptr<TextureLayoutJob> decodePicture(const unsigned char *data, std::size_t size, const std::string &name,
                                                const std::string &conversionCommand, Layout layout)
{
    refuseUnreadPicture(data, size, name, conversionCommand);
    return decodePictureAs(pictureFormatOf(data, size), data, size, name, layout, anyPixelCount);
}

std::unique_ptr<TextureLayoutJob> decodePictureAs(PictureFormat format, const unsigned char *data, std::size_t size,
                                                  const std::string &name, Layout layout, std::uint64_t allowedPixels)
{
    std::unique_ptr<TextureLayoutJob> job;
    try {
        decodePictureInto(format, data, size, name, allowedPixels, usableMemoryBytes(),
                          [&](const PictureHeader &header) {
                              // A decoder that starts again (the PNG decoder's plain path
                              // after its fast one) gives back the room it had first.
                              job.reset();
                              job = std::make_unique<TextureLayoutJob>(header.width, header.height,
                                                                       header.orientation, layout);
                              return job->pictureRows();
                          });
    } catch (const std::bad_alloc &) {
        throw Failure(name + ": " + pictureFormatName(format) + ": out of memory");
    }
    return job;
}

void decodePictureInto(PictureFormat format, const unsigned char *data, std::size_t size, const std::string &name,
                       std::uint64_t allowedPixels, std::uint64_t usableMemory,
                       const std::function<unsigned char *(const PictureHeader &header)> &roomFor)
{
    const Decode decode = readingOf(format).decode;
    if (decode == nullptr)
        throw Failure(name + ": no decoder for " + pictureFormatName(format));
    loadDecoderLibrary(format, name);

    bool given = false;
    PictureTarget target;
    target.bufferFor = [&](const PictureHeader &header) {
        checkHeader(header, size, true, allowedPixels, usableMemory);
        unsigned char *room = roomFor(header);
        given = true;
        return room;
    };
    try {
        decode(data, size, target);
        if (!given)
            throw Failure("the decoder gave no picture");
    } catch (const Failure &failure) {
        throw refusalOf(name, format, failure.what());
    }
}

const char *decoderLibraryName(PictureFormat format)
{
    switch (format) {
#define DECODER_LIBRARY(format, name) \
    case PictureFormat::format: return name;
#define ON_DEMAND_LIBRARY(format, decoder, soname)
#include "decoder_libraries.h"
#undef DECODER_LIBRARY
#undef ON_DEMAND_LIBRARY
    default: return "its decoder";
    }
}

Failure refusalOf(const std::string &name, PictureFormat format, const std::string &what)
{
    return Failure(name + ": " + pictureFormatName(format) + ": " + what);
}

void loadDecoderLibrary([[maybe_unused]] PictureFormat format, [[maybe_unused]] const std::string &name)
{
#ifdef KALVORAN_ON_DEMAND_LIBRARIES
    // The shared libraries each format's decoder opens, in order, by their
    // sonames as the build found them, and the filling of its table.
    struct OnDemand {
        PictureFormat format;
        const char *soname;
        std::string (*findFunctions)();
    };
    static const OnDemand libraries[] = {
#define DECODER_LIBRARY(format, name)
#define ON_DEMAND_LIBRARY(format, decoder, soname) {PictureFormat::format, soname, find##decoder##Functions},
#include "decoder_libraries.h"
#undef DECODER_LIBRARY
#undef ON_DEMAND_LIBRARY
    };
    // Several threads may decode at once; the first loads.
    static std::mutex loading;
    static bool loaded[std::size_t(PictureFormat::unknown) + 1] = {};
    const std::lock_guard<std::mutex> lock(loading);
    if (loaded[std::size_t(format)])
        return;
    const auto refuse = [&](const std::string &why) {
        throw refusalOf(name, format, decoderLibraryName(format) + std::string(" cannot be loaded (") + why + ")");
    };
    std::string (*findFunctions)() = nullptr;
    for (const OnDemand &library : libraries) {
        if (library.format != format)
            continue;
        // Global, as a linked library is: the libraries opened after it,
        // and the lookup of findFunctions, see its functions.
        if (dlopen(library.soname, RTLD_NOW | RTLD_GLOBAL) == nullptr) {
            const char *why = dlerror();
            refuse(why != nullptr ? why : library.soname);
        }
        findFunctions = library.findFunctions;
    }
    if (findFunctions != nullptr) {
        const std::string missing = findFunctions();
        if (!missing.empty())
            refuse("it has no " + missing);
    }
    loaded[std::size_t(format)] = true;
#endif
}
