// What several decoders need beside their libraries: standard error kept
// from a library that prints on it, premultiplied alpha undone, and the
// tables of the library functions that the decoders whose libraries are
// loaded on demand (HEIF's libheif, JPEG XL's libjxl) call.
#ifndef KALVORAN_DECODER_SUPPORT_H
#define KALVORAN_DECODER_SUPPORT_H

#include <jxl/decode.h>
#include <jxl/thread_parallel_runner.h>
#include <libheif/heif.h>

#include <cstddef>
#include <string>

// Standard error sent to the null device while it lives, for a library's
// own messages (libde265's, dav1d's, libjxl's). The fuzzers keep it, for
// the sanitizers' reports.
struct QuietStandardError {
#ifndef KALVORAN_FUZZING
    int saved = -1;
    QuietStandardError();
    ~QuietStandardError();
    QuietStandardError(const QuietStandardError &) = delete;
    QuietStandardError &operator=(const QuietStandardError &) = delete;
#endif
};

// Undoes premultiplied alpha in `pixelCount` 8-bit RGBA pixels, rounding
// to the nearest: each colour is divided by its pixel's alpha. Opaque
// pixels, and transparent ones, which have no colour left to find, stay
// as they are.
void undoPremultipliedAlpha(unsigned char *rgba, std::size_t pixelCount);

// The functions of libheif and of libjxl (with libjxl_threads) that the
// HEIF and JPEG XL decoders call, which they call through these tables:
// heif.context_alloc(...) is heif_context_alloc(...), jxl.DecoderCreate(...)
// JxlDecoderCreate(...). Where the build loads a decoder's libraries on
// demand (ON_DEMAND on its line of picture-formats.cmake), nothing links
// them: loadDecoderLibrary (picture_decode.h) opens them and fills the table
// before the first picture of the decoder's formats is decoded, so that a
// run that decodes none (--version, a JPEG) pays neither for mapping them
// and the codecs they bring nor for their initialisers, some 10 ms. Where
// it does not (the Windows programs, linked with static libraries), the
// table holds the functions as linked. Each entry has the type of the
// library's own declaration, so the compiler checks every call as it
// would a direct one.
#define HEIF_FUNCTIONS(F) \
    F(init) \
    F(context_alloc) \
    F(context_free) \
    F(context_read_from_memory_without_copy) \
    F(context_get_primary_image_handle) \
    F(context_get_primary_image_ID) \
    F(context_set_maximum_image_size_limit) \
    F(context_set_max_decoding_threads) \
    F(image_handle_get_ispe_width) \
    F(image_handle_get_ispe_height) \
    F(image_handle_has_alpha_channel) \
    F(image_handle_is_premultiplied_alpha) \
    F(image_handle_release) \
    F(decoding_options_alloc) \
    F(decoding_options_free) \
    F(decode_image) \
    F(image_get_plane_readonly) \
    F(image_get_width) \
    F(image_get_height) \
    F(image_get_primary_width) \
    F(image_get_primary_height) \
    F(image_crop) \
    F(image_release) \
    F(get_decoder_descriptors) \
    F(register_decoder)
#define JPEGXL_FUNCTIONS(F) \
    F(DecoderCreate) \
    F(DecoderDestroy) \
    F(DecoderSubscribeEvents) \
    F(DecoderSetKeepOrientation) \
    F(DecoderSetUnpremultiplyAlpha) \
    F(DecoderSetParallelRunner) \
    F(DecoderSetInput) \
    F(DecoderProcessInput) \
    F(DecoderGetBasicInfo) \
    F(DecoderImageOutBufferSize) \
    F(DecoderSetImageOutBuffer) \
    F(ThreadParallelRunnerCreate) \
    F(ThreadParallelRunnerDestroy) \
    F(ThreadParallelRunner)

#define HEIF_FUNCTION(name) decltype(&::heif_##name) name;
struct HeifFunctions {
    HEIF_FUNCTIONS(HEIF_FUNCTION)
};
#undef HEIF_FUNCTION
#define JPEGXL_FUNCTION(name) decltype(&::Jxl##name) name;
struct JpegXlFunctions {
    JPEGXL_FUNCTIONS(JPEGXL_FUNCTION)
};
#undef JPEGXL_FUNCTION

extern HeifFunctions heif;
extern JpegXlFunctions jxl;

// Where the decoder's libraries are loaded on demand: fills its table with
// the functions of those names that the process's lookup finds, as linking
// would have (a library preloaded in front of the real one takes the
// calls), and gives the name of the first it lacks, or "" once all are
// found.
#ifdef KALVORAN_ON_DEMAND_HEIF
std::string findHeifFunctions();
#endif
#ifdef KALVORAN_ON_DEMAND_JPEGXL
std::string findJpegXlFunctions();
#endif

#endif
