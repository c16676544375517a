// JPEG pictures through libjpeg-turbo's libjpeg API: baseline, progressive
// and lossless-free Huffman or arithmetic coding, greyscale, YCbCr, RGB,
// CMYK and Adobe's YCCK, with the orientation of an EXIF block wherever
// the file keeps it before its pixels.
#include <cstdio> // jpeglib.h needs FILE and size_t declared first

#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <string>

#include "picture_decoders.h"
#include "tool_failure.h"

namespace {

struct Decoder {
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    jpeg_source_mgr source{};
    jpeg_progress_mgr progress{};
    std::jmp_buf jump;
    std::string reason; // libjpeg's message, kept for after the jump
    const PictureTarget *target = nullptr;
};

Decoder &decoderOf(j_common_ptr info)
{
    return *reinterpret_cast<Decoder *>(reinterpret_cast<char *>(info) - offsetof(Decoder, info));
}

[[noreturn]] void stop(j_common_ptr info)
{
    char message[JMSG_LENGTH_MAX];
    info->err->format_message(info, message);
    decoderOf(info).reason = message;
    std::longjmp(decoderOf(info).jump, 1);
}

// A warning is a corrupt or cut picture, and refuses it, but for the few
// that leave every pixel as it is meant: stray bytes between two segments,
// which many cameras and editors write and every viewer shows, a newer JFIF
// version, and a colour profile this tool does not use.
void onMessage(j_common_ptr info, int level)
{
    if (level >= 0)
        return; // tracing
    const int code = info->err->msg_code;
    if (code == JWRN_EXTRANEOUS_DATA || code == JWRN_JFIF_MAJOR || code == JWRN_BOGUS_ICC)
        return;
    stop(info);
}

// The whole file is in memory, so the source has nothing to fill in: at the
// end it gives libjpeg an end marker and a warning, which refuses the cut
// picture.
void startReading(j_decompress_ptr) {}

boolean fillNothing(j_decompress_ptr info)
{
    static const JOCTET end[] = {0xFF, JPEG_EOI};
    const PictureTarget *target = decoderOf(reinterpret_cast<j_common_ptr>(info)).target;
    if (target->ranOut)
        target->ranOut();
    WARNMS(info, JWRN_JPEG_EOF);
    info->src->next_input_byte = end;
    info->src->bytes_in_buffer = sizeof end;
    return TRUE;
}

void skipBytes(j_decompress_ptr info, long count)
{
    jpeg_source_mgr &source = *info->src;
    if (count <= 0)
        return;
    if (std::size_t(count) > source.bytes_in_buffer) {
        fillNothing(info);
        return;
    }
    source.next_input_byte += count;
    source.bytes_in_buffer -= std::size_t(count);
}

void stopReading(j_decompress_ptr) {}

// The most scans a progressive picture may have. Each scan is a pass over
// the whole picture's coefficients, so a file of many small scans (a few
// bytes each, that refine nothing) takes time out of all proportion to its
// size. Encoders write about ten (jpegtran's own progression writes 10 for
// a colour picture), and a hundred leave room for the finest progression
// any of them makes, as djpeg's -maxscans guards against the same.
constexpr int mostScans = 100;

void countScans(j_common_ptr common)
{
    auto *info = reinterpret_cast<j_decompress_ptr>(common);
    if (info->input_scan_number > mostScans) {
        decoderOf(common).reason = "the picture has more than " + std::to_string(mostScans) +
                                   " scans, more than this tool reads: each is a pass over the whole picture";
        std::longjmp(decoderOf(common).jump, 1);
    }
}

// The most pixels `size` bytes can hold. Each block of 8 x 8 samples of a
// component costs at least one bit with Huffman coding, and at least a
// 32768th of one with arithmetic coding, which codes a decision no smaller
// than that (its least probability estimate is 1 of 2^15, and its interval
// halves at most once a bit). The component with the fewest blocks bounds
// it, since a progressive file may leave the others out.
std::uint64_t mostPixelsFor(const jpeg_decompress_struct &info, std::size_t size)
{
    int smallestShare = info.max_h_samp_factor * info.max_v_samp_factor;
    for (int c = 0; c < info.num_components; c++)
        smallestShare = std::min(smallestShare, info.comp_info[c].h_samp_factor * info.comp_info[c].v_samp_factor);
    const std::uint64_t pixelsPerBlock =
        std::uint64_t(64) * info.max_h_samp_factor * info.max_v_samp_factor / std::max(smallestShare, 1);
    const std::uint64_t blocksPerBit = info.arith_code ? 32768 : 1;
    const std::uint64_t bits = 8 * std::uint64_t(size) + 65536;
    const std::uint64_t most = bits * blocksPerBit * pixelsPerBlock;
    return most / blocksPerBit / pixelsPerBlock == bits ? most : anyPixelCount;
}

// What libjpeg keeps of a progressive picture while its scans come in:
// every coefficient of every component, two bytes each.
std::uint64_t coefficientBytes(const jpeg_decompress_struct &info)
{
    if (!info.progressive_mode && !info.buffered_image)
        return 0;
    std::uint64_t bytes = 0;
    for (int c = 0; c < info.num_components; c++) {
        const jpeg_component_info &component = info.comp_info[c];
        const std::uint64_t columns = (component.width_in_blocks + component.h_samp_factor - 1) /
                                      component.h_samp_factor * component.h_samp_factor;
        const std::uint64_t rows = (component.height_in_blocks + component.v_samp_factor - 1) /
                                   component.v_samp_factor * component.v_samp_factor;
        bytes += columns * rows * DCTSIZE2 * sizeof(JCOEF);
    }
    return bytes;
}

// The orientation of the first APP1 segment that holds EXIF.
int orientationOf(const jpeg_decompress_struct &info)
{
    for (jpeg_saved_marker_ptr marker = info.marker_list; marker != nullptr; marker = marker->next)
        if (marker->marker == JPEG_APP0 + 1 && marker->data_length >= 6 &&
            std::memcmp(marker->data, "Exif\0\0", 6) == 0)
            return exifOrientation(marker->data, marker->data_length);
    return 1;
}

// Turns a row of CMYK samples, as Adobe stores them (inverted: 255 is no
// ink), into RGBA in place: each colour is what its ink and the black leave.
void cmykToRgba(unsigned char *row, int width)
{
    for (int x = 0; x < width; x++) {
        unsigned char *pixel = row + std::size_t(x) * 4;
        const unsigned black = pixel[3];
        for (int k = 0; k < 3; k++)
            pixel[k] = static_cast<unsigned char>((pixel[k] * black + 127) / 255);
        pixel[3] = 255;
    }
}

// Sets `decoder` up to read the whole file, its header read and its output
// colours chosen. Jumps to decoder.jump on an error.
void openOver(Decoder &decoder, const unsigned char *data, std::size_t size)
{
    decoder.info.err = jpeg_std_error(&decoder.errors);
    decoder.errors.error_exit = stop;
    decoder.errors.emit_message = onMessage;
    jpeg_create_decompress(&decoder.info);
    decoder.source.next_input_byte = data;
    decoder.source.bytes_in_buffer = size;
    decoder.source.init_source = startReading;
    decoder.source.fill_input_buffer = fillNothing;
    decoder.source.skip_input_data = skipBytes;
    decoder.source.resync_to_restart = jpeg_resync_to_restart;
    decoder.source.term_source = stopReading;
    decoder.info.src = &decoder.source;
    decoder.progress.progress_monitor = countScans;
    decoder.info.progress = &decoder.progress;
    jpeg_save_markers(&decoder.info, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(&decoder.info, TRUE);
    const bool cmyk = decoder.info.jpeg_color_space == JCS_CMYK || decoder.info.jpeg_color_space == JCS_YCCK;
    decoder.info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
}

// Decodes the picture into `pixels` with `decoder`, started, and reads on to
// the end marker, so that a file cut after its last scan is refused too.
// Jumps to decoder.jump on an error.
void decodeRows(Decoder &decoder, unsigned char *pixels)
{
    const bool cmyk = decoder.info.out_color_space == JCS_CMYK;
    const std::size_t rowBytes = std::size_t(decoder.info.output_width) * 4;
    while (decoder.info.output_scanline < decoder.info.output_height) {
        JSAMPROW row = pixels + std::size_t(decoder.info.output_scanline) * rowBytes;
        jpeg_read_scanlines(&decoder.info, &row, 1);
        if (cmyk)
            cmykToRgba(row, int(decoder.info.output_width));
    }
    jpeg_finish_decompress(&decoder.info);
}

} // namespace

void decodeJpeg(const unsigned char *data, std::size_t size, const PictureTarget &target)
{
    Decoder decoder;
    decoder.target = &target;
    // A refusal from bufferFor is rethrown once libjpeg's state is gone.
    std::exception_ptr refusal;
    if (setjmp(decoder.jump) != 0) {
        jpeg_destroy_decompress(&decoder.info);
        throw Failure(decoder.reason);
    }
    openOver(decoder, data, size);
    unsigned char *pixels = nullptr;
    try {
        PictureHeader header;
        header.width = int(decoder.info.image_width);
        header.height = int(decoder.info.image_height);
        header.orientation = orientationOf(decoder.info);
        header.mostPixels = mostPixelsFor(decoder.info, size);
        header.workingBytes = coefficientBytes(decoder.info);
        pixels = target.bufferFor(header);
    } catch (...) {
        refusal = std::current_exception();
    }
    if (refusal) {
        jpeg_destroy_decompress(&decoder.info);
        std::rethrow_exception(refusal);
    }

    jpeg_start_decompress(&decoder.info);
    decodeRows(decoder, pixels);
    jpeg_destroy_decompress(&decoder.info);
}
