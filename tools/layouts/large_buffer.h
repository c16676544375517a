// Large blocks of memory straight from the kernel: in huge pages where the
// system allows them, so that filling one costs a few page faults instead of
// one per 4 KiB, and untouched until used, so that a block that is never
// filled costs no memory.
#ifndef KALVORAN_LARGE_BUFFER_H
#define KALVORAN_LARGE_BUFFER_H

#include <cstddef>
#include <cstdint>

class LargeBuffer {
public:
    LargeBuffer() = default;
    // Throws std::bad_alloc when the memory cannot be had.
    explicit LargeBuffer(std::size_t bytes);
    ~LargeBuffer();
    LargeBuffer(LargeBuffer &&other) noexcept;
    LargeBuffer &operator=(LargeBuffer &&other) noexcept;
    LargeBuffer(const LargeBuffer &) = delete;
    LargeBuffer &operator=(const LargeBuffer &) = delete;

    unsigned char *data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    unsigned char *data_ = nullptr;
    std::size_t size_ = 0;
};

// The machine's physical memory in bytes, or 0 where it cannot be told.
std::uint64_t physicalMemoryBytes();

// The processor cores this process may run on (its CPU affinity), at least 1.
unsigned usableCores();

// Whether the import may take the fast path `name` where it would: false
// where KALVORAN_PLAIN_PATHS, a comma-separated list, names it or says
// "all", so that tests and benchmarks can hold it against the plain path.
bool fastPathAllowed(const char *name);

// The pictures the PNG decoder's fast path takes: of this many pixels or
// more (fewer in the fuzzing build, so that its fuzzers reach the path).
#ifndef KALVORAN_FAST_PATH_PIXELS
#define KALVORAN_FAST_PATH_PIXELS (1 << 20)
#endif
constexpr std::uint64_t fastPathPixels = KALVORAN_FAST_PATH_PIXELS;

#endif
