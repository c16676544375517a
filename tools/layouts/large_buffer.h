// Large blocks of memory straight from the kernel: in huge pages where the
// system allows them, so that filling one costs a few page faults instead of
// one per 4 KiB, and untouched until used, so that a block that is never
// filled costs no memory. What memory the process may use at all is told
// here too, and how many cores it may run on.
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
    // Makes the block `bytes` long, its first bytes kept. On Linux the
    // pages themselves move to the new block, with nothing copied, so that a
    // block grown a step at a time costs no more than one made at its final
    // size; elsewhere they are copied. Throws std::bad_alloc, the block as
    // it was, when the memory cannot be had.
    void resize(std::size_t bytes);

private:
    unsigned char *data_ = nullptr;
    std::size_t size_ = 0;
};

// The most memory this process may use, in bytes: the least of the
// machine's memory, the limits of the memory cgroups it is in (version 1's
// memory.limit_in_bytes, version 2's memory.max, of its own cgroup and
// every one above it) and its address-space limit (RLIMIT_AS); 0 where
// none of them can be told.
std::uint64_t usableMemoryBytes();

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
