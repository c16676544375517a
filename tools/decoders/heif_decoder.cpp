// HEIF pictures through libheif: HEIC (HEVC, through libde265) and AVIF
// (AV1, through dav1d), 8 to 12 bits, with alpha, single or a grid of tiles
// as phones write them; the primary picture of a file that holds several.
//
// The transforms a HEIF file gives its primary picture (`irot` turns,
// `imir` mirrors, `clap` crops) are applied in the file's order, as the
// standard and the browsers have it; an EXIF orientation inside the file
// is not, since applying both turns a phone's photograph twice. libheif is
// asked for the picture as coded (it cannot mirror one of more than 8
// bits): the transforms become a crop of the coded picture and one of the
// eight orientations, which the layout applies as it does EXIF's.
//
// libheif's codecs allocate what their streams ask; heif_streams.cpp holds
// the streams to what the file announces. libde265 and dav1d print on
// standard error, which is closed to them while they decode.
#include <libheif/heif.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "decoder_support.h"
#include "heif_boxes.h"
#include "heif_streams.h"
#include "large_buffer.h"
#include "picture_decoders.h"
#include "tool_failure.h"

namespace {

struct ContextCloser {
    void operator()(heif_context *context) const { heif.context_free(context); }
};
struct HandleCloser {
    void operator()(heif_image_handle *handle) const { heif.image_handle_release(handle); }
};
struct ImageCloser {
    void operator()(heif_image *image) const { heif.image_release(image); }
};

// libheif's reason, or, once they are in place, the bounding plugins' where
// they refused.
[[noreturn]] void refuse(const heif_error &error, const char *doing, bool bounded = false)
{
    const std::string bound = bounded ? heifStreamRefusal() : "";
    if (!bound.empty())
        throw Failure(bound);
    // libheif's messages may end in a newline, or hold one.
    std::string reason;
    for (const char *c = error.message != nullptr ? error.message : ""; *c != '\0'; c++)
        if (*c == '\n' || *c == '\r') {
            if (c[1] != '\0')
                reason += "; ";
        } else {
            reason += *c;
        }
    if (reason.empty() || reason == "Success")
        reason = "error " + std::to_string(int(error.code)) + "." + std::to_string(int(error.subcode));
    throw Failure(std::string(doing) + ": " + reason);
}

// Where each pixel of the picture as shown comes from in the picture as
// coded: (x, y) shown is (xx * x + xy * y + x0, yx * x + yy * y + y0)
// coded, for a shown picture of width x height.
struct Placement {
    long long xx = 1, xy = 0, x0 = 0, yx = 0, yy = 1, y0 = 0;
    long long width, height;

    // The place of shown (x, y) is that of (u, v) before the last transform.
    void follow(long long ux, long long uy, long long u0, long long vx, long long vy, long long v0)
    {
        const Placement before = *this;
        xx = before.xx * ux + before.xy * vx;
        xy = before.xx * uy + before.xy * vy;
        x0 = before.xx * u0 + before.xy * v0 + before.x0;
        yx = before.yx * ux + before.yy * vx;
        yy = before.yx * uy + before.yy * vy;
        y0 = before.yx * u0 + before.yy * v0 + before.y0;
    }
};

// A fraction as libheif 1.15 computes with them, to crop as heif-convert
// does: 32-bit numbers that wrap, halved together until each is at most
// 65536 (the numerator only while the denominator stays above 1), and
// divisions that round toward zero. A division by zero, which libheif's
// wrapping can bring about, refuses the crop.
struct LibheifFraction {
    using wide = long long;
    std::int32_t numerator, denominator;

    static std::int32_t wrap(long long n) { return std::int32_t(std::uint32_t(std::uint64_t(n))); }
    LibheifFraction(long long n, long long d) : numerator(wrap(n)), denominator(wrap(d))
    {
        constexpr std::int32_t largest = 0x10000;
        while (denominator > largest || denominator < -largest) {
            numerator /= 2;
            denominator /= 2;
        }
        while (denominator > 1 && (numerator > largest || numerator < -largest)) {
            numerator /= 2;
            denominator /= 2;
        }
    }
    LibheifFraction operator+(const LibheifFraction &b) const
    {
        if (denominator == b.denominator)
            return {wrap(wide(numerator) + b.numerator), denominator};
        return {wrap(wrap(wide(numerator) * b.denominator) + wide(wrap(wide(b.numerator) * denominator))),
                wrap(wide(denominator) * b.denominator)};
    }
    LibheifFraction operator-(const LibheifFraction &b) const
    {
        if (denominator == b.denominator)
            return {wrap(wide(numerator) - b.numerator), denominator};
        return {wrap(wrap(wide(numerator) * b.denominator) - wide(wrap(wide(b.numerator) * denominator))),
                wrap(wide(denominator) * b.denominator)};
    }
    LibheifFraction plus(long long v) const { return {wrap(numerator + wide(wrap(v * denominator))), denominator}; }
    LibheifFraction halved() const { return {numerator, wrap(wide(denominator) * 2)}; }
    static long long divide(long long n, long long d)
    {
        if (d == 0 || (n == INT32_MIN && d == -1))
            throw Failure("the file's clean aperture has numbers that libheif cannot crop by");
        return n / d;
    }
    long long roundedDown() const { return divide(numerator, denominator); }
    long long rounded() const { return divide(wrap(wide(numerator) + denominator / 2), denominator); }
};

// The edges of a `clap`'s crop of a width x height picture, as libheif
// finds them: left = offset + (width - 1) / 2 - (clean width - 1) / 2,
// rounded down, right = left + clean width - 1, rounded, and the same for
// top (rounded) and bottom; then held inside the picture.
void clapEdges(const long long (&clap)[8], long long width, long long height, long long *left, long long *top,
               long long *right, long long *bottom)
{
    for (int k = 0; k < 8; k++)
        if (k % 2 == 1 && clap[k] == 0)
            throw Failure("the file's clean aperture has a fraction over zero");
    // libheif refuses the file for a number of more than 31 bits.
    const LibheifFraction cleanWidth(clap[0], clap[1]), cleanHeight(clap[2], clap[3]), offsetX(clap[4], clap[5]),
        offsetY(clap[6], clap[7]);
    *left = (offsetX + LibheifFraction(width - 1, 2) - cleanWidth.plus(-1).halved()).roundedDown();
    *right = cleanWidth.plus(-1).plus(*left).rounded();
    *top = (offsetY + LibheifFraction(height - 1, 2) - cleanHeight.plus(-1).halved()).rounded();
    *bottom = cleanHeight.plus(-1).plus(*top).rounded();
    *left = std::max(*left, 0LL);
    *top = std::max(*top, 0LL);
    *right = std::min(*right, width - 1);
    *bottom = std::min(*bottom, height - 1);
    if (*right < *left || *bottom < *top)
        throw Failure("the file's clean aperture lies outside its picture");
}

// The primary picture's transforms, in the file's order, on a coded
// picture of `sides`.
Placement placementOf(const HeifFile &file, std::uint32_t item, HeifSides sides)
{
    Placement placement;
    placement.width = sides.width;
    placement.height = sides.height;
    for (const HeifTransform &transform : heifTransforms(file, item)) {
        const long long w = placement.width, h = placement.height;
        if (transform.type == fourCc("irot")) {
            // A quarter turn anticlockwise at a time: shown (x, y) was
            // (w - 1 - y, x).
            for (int turn = 0; turn < transform.value; turn++) {
                const long long width = placement.width;
                placement.follow(0, -1, width - 1, 1, 0, 0);
                std::swap(placement.width, placement.height);
            }
        } else if (transform.type == fourCc("imir")) {
            // Axis 1 mirrors left and right, 0 top and bottom.
            if (transform.value == 1)
                placement.follow(-1, 0, w - 1, 0, 1, 0);
            else
                placement.follow(1, 0, 0, 0, -1, h - 1);
        } else if (transform.type == fourCc("clap")) {
            long long left, top, right, bottom;
            clapEdges(transform.clap, w, h, &left, &top, &right, &bottom);
            placement.follow(1, 0, left, 0, 1, top);
            placement.width = right - left + 1;
            placement.height = bottom - top + 1;
        }
    }
    return placement;
}

// The EXIF orientation (1 to 8) that turns the coded picture's crop into
// the shown picture, from the placement's turn and mirror.
int orientationOf(const Placement &p)
{
    struct Turn {
        long long xx, xy, yx, yy;
        int orientation;
    };
    static const Turn turns[] = {
        {1, 0, 0, 1, 1},  {-1, 0, 0, 1, 2}, {-1, 0, 0, -1, 3}, {1, 0, 0, -1, 4},
        {0, 1, 1, 0, 5},  {0, 1, -1, 0, 6}, {0, -1, -1, 0, 7}, {0, -1, 1, 0, 8},
    };
    for (const Turn &turn : turns)
        if (turn.xx == p.xx && turn.xy == p.xy && turn.yx == p.yx && turn.yy == p.yy)
            return turn.orientation;
    return 1;
}

} // namespace

void decodeHeif(const unsigned char *data, std::size_t size, const PictureTarget &target)
{
    heif.init(nullptr);
    std::unique_ptr<heif_context, ContextCloser> context(heif.context_alloc());
    if (!context)
        throw Failure("out of memory");
    // This reader first: it refuses what libheif would read otherwise, and
    // names the fault where libheif's reason would not (a property cut
    // short is "No 'meta' box" to libheif).
    const HeifFile file = readHeifBoxes(data, size);
    heif_error error;
    {
        [[maybe_unused]] const QuietStandardError quiet;
        error = heif.context_read_from_memory_without_copy(context.get(), data, size, nullptr);
    }
    if (error.code != heif_error_Ok)
        refuse(error, "libheif cannot read the file");
    heif_image_handle *primaryHandle = nullptr;
    error = heif.context_get_primary_image_handle(context.get(), &primaryHandle);
    if (error.code != heif_error_Ok)
        refuse(error, "libheif finds no primary picture");
    std::unique_ptr<heif_image_handle, HandleCloser> handle(primaryHandle);
    heif_item_id primary = 0;
    error = heif.context_get_primary_image_ID(context.get(), &primary);
    if (error.code != heif_error_Ok)
        refuse(error, "libheif finds no primary picture");

    if (file.items.count(primary) == 0)
        throw Failure("the file's primary picture is not among its items");
    const HeifItem &item = file.items.at(primary);
    HeifSides sides = heifAnnouncedSides(file, primary);
    if (item.type == fourCc("grid") || item.type == fourCc("iovl")) {
        if (sides.width == 0 && sides.height == 0)
            sides = {item.gridWidth, item.gridHeight};
        if (item.gridWidth > sides.width || item.gridHeight > sides.height)
            throw Failure(std::string("the file's ") + (item.type == fourCc("grid") ? "grid" : "overlay") +
                          " of " + std::to_string(item.gridWidth) + " x " +
                          std::to_string(item.gridHeight) + " is larger than the " + std::to_string(sides.width) +
                          " x " + std::to_string(sides.height) + " picture it announces");
    }
    if (sides.width == 0 || sides.height == 0 || sides.width > 0x7fffffff || sides.height > 0x7fffffff)
        throw Failure("the file announces a " + std::to_string(sides.width) + " x " +
                      std::to_string(sides.height) + " primary picture");
    // What libheif's own reading tells of the primary picture, against this
    // reader's: its announced sides and whether it has alpha.
    const HeifSides announced = heifAnnouncedSides(file, primary);
    const int libheifWidth = heif.image_handle_get_ispe_width(handle.get());
    const int libheifHeight = heif.image_handle_get_ispe_height(handle.get());
    if (libheifWidth != int(announced.width) || libheifHeight != int(announced.height))
        throw Failure("libheif reads the primary picture's sides as " + std::to_string(libheifWidth) + " x " +
                      std::to_string(libheifHeight) + ", this tool as " + std::to_string(announced.width) + " x " +
                      std::to_string(announced.height));
    if (heif.image_handle_has_alpha_channel(handle.get()) && item.auxiliaries.empty())
        throw Failure("libheif finds an alpha picture of the primary picture that this tool does not");
    const Placement placement = placementOf(file, primary, sides);
    // The crop of the coded picture that the transforms show.
    const long long cornerX = placement.x0 + placement.xx * (placement.width - 1) + placement.xy * (placement.height - 1);
    const long long cornerY = placement.y0 + placement.yx * (placement.width - 1) + placement.yy * (placement.height - 1);
    const long long cropX = std::min(placement.x0, cornerX), cropY = std::min(placement.y0, cornerY);
    const bool turned = placement.xx == 0;

    PictureHeader header;
    header.width = int(turned ? placement.height : placement.width);
    header.height = int(turned ? placement.width : placement.height);
    header.orientation = orientationOf(placement);
    const HeifDecodeCost cost = heifDecodeCost(file, primary);
    // libheif's planes of the picture are at least 64 pixels on each side
    // (a 34561 x 1 grid takes 34561 x 64), so they are counted as the coded
    // pictures' sides are.
    const std::uint64_t planePixels = heifCodedSide(sides.width) * heifCodedSide(sides.height);
    // libheif's picture as planes of up to 16 bits and as 8-bit RGBA, the
    // canvases of grids and overlays inside it (four planes of up to 16
    // bits), and the codecs' own pictures, 8 or 16-bit planes, some of them
    // at a time.
    header.workingBytes = planePixels * 10 + cost.canvasPixels * 8 + cost.codedPixels * 3;
    header.decodedPixels = std::max(planePixels, cost.codedPixels);
    unsigned char *pixels = target.bufferFor(header);

    // libheif refuses a grid, and a coded picture, with a side that reaches
    // this limit: its longest side, rounded up to the 64 an encoder may
    // code it as.
    const std::uint32_t longest = std::max(sides.width, sides.height);
    heif.context_set_maximum_image_size_limit(context.get(), int(heifCodedSide(longest)) + 1);
    heif.context_set_max_decoding_threads(context.get(), int(usableCores()));
    boundHeifStreams(context.get(), cost.codedPixels, heifCodedItems(file),
                     usableCores() / std::max<std::uint64_t>(1, std::min<std::uint64_t>(cost.codedPictures, usableCores())));
    std::unique_ptr<heif_decoding_options, void (*)(heif_decoding_options *)> options(heif.decoding_options_alloc(),
                                                                                  heif.decoding_options_free);
    options->ignore_transformations = 1;
    options->convert_hdr_to_8bit = 1;
    heif_image *decoded = nullptr;
    {
        [[maybe_unused]] const QuietStandardError quiet;
        error = heif.decode_image(handle.get(), &decoded, heif_colorspace_RGB, heif_chroma_interleaved_RGBA,
                                  options.get());
    }
    std::unique_ptr<heif_image, ImageCloser> image(decoded);
    if (error.code != heif_error_Ok || !image)
        refuse(error, "libheif cannot decode the picture", true);

    int stride = 0;
    const std::uint8_t *rgba = heif.image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int width = heif.image_get_width(image.get(), heif_channel_interleaved);
    const int height = heif.image_get_height(image.get(), heif_channel_interleaved);
    if (rgba == nullptr || width < int(sides.width) || height < int(sides.height))
        throw Failure("the HEIF picture decodes to " + std::to_string(width) + " x " + std::to_string(height) +
                      ", smaller than the " + std::to_string(sides.width) + " x " + std::to_string(sides.height) +
                      " it announces");
    const std::size_t rowBytes = std::size_t(header.width) * 4;
    for (int y = 0; y < header.height; y++)
        std::memcpy(pixels + y * rowBytes, rgba + std::size_t(cropY + y) * stride + std::size_t(cropX) * 4,
                    rowBytes);
    if (heif.image_handle_is_premultiplied_alpha(handle.get()))
        undoPremultipliedAlpha(pixels, std::size_t(header.width) * std::size_t(header.height));
}
