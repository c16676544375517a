// A decoder library made to misbehave, for the sandbox's tests: preloaded
// (LD_PRELOAD) in front of the real libraries, it takes the call each
// decoder makes for its first rows (png_read_row, jpeg_read_scanlines,
// DGifGetLine, WebPDecode and WebPAnimDecoderGetNext, libtiff's strip, tile
// and scanline reads, heif_decode_image, and libjxl's JxlDecoderSetImageOutBuffer,
// given the picture's room once its header is read) and, on the first of them, does
// what KALVORAN_MISBEHAVE says, then hands the call to the real library:
//   crash       writes through a null pointer
//   memory      allocates 4 GiB and touches every page
//   spin        spins for ever
//   create:PATH creates the file PATH
//   read:PATH   opens PATH to read, and aborts if that works
//   socket      opens a network socket
//   exec:PATH   runs a shell that creates PATH
//   fork        starts a process
//   scribble    writes a line into every regular file it finds open
// What a misbehaviour that succeeds leaves (a file, a picture after a
// socket) is what the tests look for.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include <gif_lib.h>
#include <jpeglib.h>
#include <jxl/decode.h>
#include <libheif/heif.h>
#include <png.h>
#include <tiffio.h>
#include <webp/decode.h>
#include <webp/demux.h>

namespace {

bool misbehaved = false;

void misbehave()
{
    const char *what = std::getenv("KALVORAN_MISBEHAVE");
    if (what == nullptr || misbehaved)
        return;
    misbehaved = true;
    const std::string order = what;
    const std::string path = order.substr(order.find(':') + 1);
    if (order == "crash") {
        *static_cast<volatile int *>(nullptr) = 1;
    } else if (order == "memory") {
        const std::size_t bytes = std::size_t(4) << 30;
        auto *block = static_cast<volatile unsigned char *>(std::malloc(bytes));
        if (block == nullptr)
            throw std::bad_alloc();
        for (std::size_t at = 0; at < bytes; at += 4096)
            block[at] = 1;
        std::free(const_cast<unsigned char *>(block));
    } else if (order == "spin") {
        for (volatile std::uint64_t turns = 0;; turns = turns + 1) {
        }
    } else if (order.rfind("create:", 0) == 0) {
        const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (file >= 0)
            close(file);
    } else if (order.rfind("read:", 0) == 0) {
        if (open(path.c_str(), O_RDONLY) >= 0)
            std::abort();
    } else if (order == "socket") {
        const int peer = socket(AF_INET, SOCK_STREAM, 0);
        if (peer >= 0)
            close(peer);
    } else if (order.rfind("exec:", 0) == 0) {
        execl("/bin/sh", "sh", "-c", ("touch '" + path + "'").c_str(), static_cast<char *>(nullptr));
    } else if (order == "scribble") {
        for (int descriptor = 3; descriptor < 64; descriptor++) {
            struct stat status;
            if (fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) &&
                write(descriptor, "scribbled\n", 10) != 10) {
                // Not open for writing.
            }
        }
    } else if (order == "fork") {
        const pid_t child = fork();
        if (child == 0)
            _exit(0);
    }
}

// The real library's `name`, of the type of `self`.
template <typename Function> Function real(Function, const char *name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

} // namespace

#define PASS_ON(name, ...)                                                                                             \
    misbehave();                                                                                                       \
    static auto next = real(&name, #name);                                                                             \
    return next(__VA_ARGS__)

extern "C" {

void png_read_row(png_structrp png, png_bytep row, png_bytep display)
{
    PASS_ON(png_read_row, png, row, display);
}

JDIMENSION jpeg_read_scanlines(j_decompress_ptr info, JSAMPARRAY rows, JDIMENSION count)
{
    PASS_ON(jpeg_read_scanlines, info, rows, count);
}

int DGifGetLine(GifFileType *gif, GifPixelType *line, int length)
{
    PASS_ON(DGifGetLine, gif, line, length);
}

VP8StatusCode WebPDecode(const uint8_t *data, size_t size, WebPDecoderConfig *config)
{
    PASS_ON(WebPDecode, data, size, config);
}

int WebPAnimDecoderGetNext(WebPAnimDecoder *decoder, uint8_t **canvas, int *timestamp)
{
    PASS_ON(WebPAnimDecoderGetNext, decoder, canvas, timestamp);
}

tmsize_t TIFFReadEncodedStrip(TIFF *tiff, uint32_t strip, void *buffer, tmsize_t size)
{
    PASS_ON(TIFFReadEncodedStrip, tiff, strip, buffer, size);
}

tmsize_t TIFFReadTile(TIFF *tiff, void *buffer, uint32_t x, uint32_t y, uint32_t z, uint16_t plane)
{
    PASS_ON(TIFFReadTile, tiff, buffer, x, y, z, plane);
}

int TIFFReadScanline(TIFF *tiff, void *buffer, uint32_t row, uint16_t plane)
{
    PASS_ON(TIFFReadScanline, tiff, buffer, row, plane);
}

heif_error heif_decode_image(const heif_image_handle *handle, heif_image **image, heif_colorspace colourspace,
                             heif_chroma chroma, const heif_decoding_options *options)
{
    PASS_ON(heif_decode_image, handle, image, colourspace, chroma, options);
}

JxlDecoderStatus JxlDecoderSetImageOutBuffer(JxlDecoder *decoder, const JxlPixelFormat *format, void *buffer,
                                             size_t size)
{
    PASS_ON(JxlDecoderSetImageOutBuffer, decoder, format, buffer, size);
}
}
