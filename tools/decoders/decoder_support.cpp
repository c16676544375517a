// What several decoders share, and the tables of the functions of the
// libraries loaded on demand; see decoder_support.h.
#include "decoder_support.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>
#endif

#ifndef KALVORAN_FUZZING
QuietStandardError::QuietStandardError()
{
    std::fflush(stderr);
#ifdef _WIN32
    const int null = _open("NUL", _O_WRONLY);
    saved = null >= 0 ? _dup(2) : -1;
#else
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    saved = null >= 0 ? fcntl(2, F_DUPFD_CLOEXEC, 3) : -1;
#endif
    if (null >= 0) {
        dup2(null, 2);
        close(null);
    }
}

QuietStandardError::~QuietStandardError()
{
    std::fflush(stderr);
    if (saved >= 0) {
        dup2(saved, 2);
        close(saved);
    }
}
#endif

void undoPremultipliedAlpha(unsigned char *rgba, std::size_t pixelCount)
{
    for (std::size_t k = 0; k < pixelCount * 4; k += 4) {
        const unsigned alpha = rgba[k + 3];
        for (int c = 0; c < 3 && alpha > 0 && alpha < 255; c++)
            rgba[k + c] = std::uint8_t(std::min(255u, (rgba[k + c] * 255u + alpha / 2) / alpha));
    }
}

#ifdef KALVORAN_ON_DEMAND_LIBRARIES
namespace {

// A function found by its name in the whole process (RTLD_DEFAULT), not in
// the library opened for it: the dynamic linker binds a linked call so, and
// a library preloaded in front of the real one (LD_PRELOAD) takes the call.
template <typename Function>
bool findFunction(Function &function, const char *name)
{
    function = reinterpret_cast<Function>(dlsym(RTLD_DEFAULT, name));
    return function != nullptr;
}

} // namespace
#endif

#define FIND(prefix, table, name) \
    if (!findFunction(table.name, #prefix #name)) \
        return #prefix #name;
#define LINKED(prefix, name) &::prefix##name,

#ifdef KALVORAN_ON_DEMAND_HEIF
HeifFunctions heif;
std::string findHeifFunctions()
{
#define FIND_HEIF(name) FIND(heif_, heif, name)
    HEIF_FUNCTIONS(FIND_HEIF)
#undef FIND_HEIF
    return "";
}
#else
#define LINKED_HEIF(name) LINKED(heif_, name)
HeifFunctions heif = {HEIF_FUNCTIONS(LINKED_HEIF)};
#undef LINKED_HEIF
#endif

#ifdef KALVORAN_ON_DEMAND_JPEGXL
JpegXlFunctions jxl;
std::string findJpegXlFunctions()
{
#define FIND_JPEGXL(name) FIND(Jxl, jxl, name)
    JPEGXL_FUNCTIONS(FIND_JPEGXL)
#undef FIND_JPEGXL
    return "";
}
#else
#define LINKED_JPEGXL(name) LINKED(Jxl, name)
JpegXlFunctions jxl = {JPEGXL_FUNCTIONS(LINKED_JPEGXL)};
#undef LINKED_JPEGXL
#endif
