// Linked into every fuzzer: dav1d decodes on one thread. libheif opens a
// dav1d decoder for each AV1 picture with dav1d's default settings, which
// start a thread for each core; under AddressSanitizer starting them takes
// a tenth of a second, which kept the AVIF fuzzer at some 30 inputs a
// second, and threads make the decode vary from run to run. This
// dav1d_open, exported from the fuzzer (fuzz/CMakeLists.txt), comes before
// libdav1d's in libheif's lookup and calls it with one thread and one
// frame of delay.
#include <dav1d/dav1d.h>
#include <dlfcn.h>

extern "C" int dav1d_open(Dav1dContext **context, const Dav1dSettings *settings)
{
    using Open = int (*)(Dav1dContext **, const Dav1dSettings *);
    static const Open dav1dOwn = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "dav1d_open"));
    if (dav1dOwn == nullptr)
        return -1;
    Dav1dSettings oneThread = *settings;
    oneThread.n_threads = 1;
    oneThread.max_frame_delay = 1;
    return dav1dOwn(context, &oneThread);
}
