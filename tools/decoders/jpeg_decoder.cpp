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
#include <vector>

#include "large_buffer.h"
#include "picture_decoders.h"
#include "side_by_side.h"
#include "tool_failure.h"

namespace {

struct Decoder {
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    jpeg_source_mgr source{};
    std::jmp_buf jump;
    std::string reason; // libjpeg's message, kept for after the jump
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
void openOver(Decoder &decoder, const unsigned char *data, std::size_t size, bool keepExif)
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
    if (keepExif)
        jpeg_save_markers(&decoder.info, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(&decoder.info, TRUE);
    const bool cmyk = decoder.info.jpeg_color_space == JCS_CMYK || decoder.info.jpeg_color_space == JCS_YCCK;
    decoder.info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
}

// Decodes rows first to end - 1 of the picture into `pixels` with
// `decoder`, started, naming them to the target as they come; a decoder
// whose rows end with the picture's reads on to the end marker, so that a
// file cut after its last scan is refused too. Jumps to decoder.jump on an
// error.
void decodeRows(Decoder &decoder, int first, int end, unsigned char *pixels, const PictureTarget &target)
{
    const bool cmyk = decoder.info.out_color_space == JCS_CMYK;
    const std::size_t rowBytes = std::size_t(decoder.info.output_width) * 4;
    if (first > 0)
        jpeg_skip_scanlines(&decoder.info, JDIMENSION(first));
    RowsInOrder done(target, first);
    while (int(decoder.info.output_scanline) < end) {
        const int y = int(decoder.info.output_scanline);
        JSAMPROW row = pixels + std::size_t(y) * rowBytes;
        jpeg_read_scanlines(&decoder.info, &row, 1);
        if (cmyk)
            cmykToRgba(row, int(decoder.info.output_width));
        done.rowDone(y);
    }
    if (JDIMENSION(end) == decoder.info.output_height)
        jpeg_finish_decompress(&decoder.info);
    else
        jpeg_abort_decompress(&decoder.info);
}

// Rows first to end - 1 decoded by a decompressor of their own: libjpeg's
// reason if that fails, else an empty string. Throws nothing, for a thread.
std::string decodeSlice(const unsigned char *data, std::size_t size, int first, int end, unsigned char *pixels,
                        const PictureTarget &target)
{
    Decoder decoder;
    if (setjmp(decoder.jump) != 0) {
        jpeg_destroy_decompress(&decoder.info);
        return decoder.reason;
    }
    try {
        openOver(decoder, data, size, false);
        jpeg_start_decompress(&decoder.info);
        decodeRows(decoder, first, end, pixels, target);
    } catch (const std::bad_alloc &) {
        decoder.reason = "out of memory";
    }
    jpeg_destroy_decompress(&decoder.info);
    return decoder.reason;
}

// How many slices of whole iMCU rows to decode side by side: for a picture
// of one interleaved scan, large enough that each slice has some rows,
// three for every four cores, the rest left to the layout's helpers; else
// one. Each slice's decompressor skips the rows before its own, which costs
// their entropy decoding alone (under half of a decode), so the last slice
// takes about that long whatever their number.
int slicesFor(const jpeg_decompress_struct &info, int rowsPerIMCU)
{
    const bool oneScan = !info.progressive_mode && info.comps_in_scan == info.num_components;
    const std::uint64_t pixels = std::uint64_t(info.image_width) * info.image_height;
    if (!oneScan || pixels < (std::uint64_t(1) << 20))
        return 1;
    const int iMCURows = int((info.image_height + JDIMENSION(rowsPerIMCU) - 1) / JDIMENSION(rowsPerIMCU));
    return std::clamp(std::min(int(usableCores() * 3 / 4), iMCURows / 8), 1, 16);
}

} // namespace

void decodeJpeg(const unsigned char *data, std::size_t size, const PictureTarget &target)
{
    Decoder decoder;
    // A refusal from bufferFor is rethrown once libjpeg's state is gone.
    std::exception_ptr refusal;
    if (setjmp(decoder.jump) != 0) {
        jpeg_destroy_decompress(&decoder.info);
        throw Failure(decoder.reason);
    }
    openOver(decoder, data, size, true);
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

    jpeg_calc_output_dimensions(&decoder.info);
    const int rowsPerIMCU = decoder.info.max_v_samp_factor * decoder.info.min_DCT_scaled_size;
    const int slices = slicesFor(decoder.info, rowsPerIMCU);
    const int height = int(decoder.info.output_height);
    if (slices == 1) {
        jpeg_start_decompress(&decoder.info);
        decodeRows(decoder, 0, height, pixels, target);
        jpeg_destroy_decompress(&decoder.info);
        return;
    }
    jpeg_destroy_decompress(&decoder.info);
    // Slices of whole iMCU rows, each decoded by a decompressor of its own.
    const int iMCURows = (height + rowsPerIMCU - 1) / rowsPerIMCU;
    std::vector<std::string> reasons(static_cast<std::size_t>(slices));
    runSideBySide(slices, [&](int slice) {
        const int first = std::min(height, iMCURows * slice / slices * rowsPerIMCU);
        const int end = std::min(height, iMCURows * (slice + 1) / slices * rowsPerIMCU);
        reasons[std::size_t(slice)] = decodeSlice(data, size, first, end, pixels, target);
    });
    // The first failure in the file is the one a decoder reading it through
    // would have met.
    for (const std::string &reason : reasons)
        if (!reason.empty())
            throw Failure(reason);
}
