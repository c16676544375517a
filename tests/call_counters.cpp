// Counting versions of the allocator's entry points and of glMap2f; see
// call_counters.h. They forward to glibc's own allocator (__libc_malloc and
// kin) and to the real glMap2f found behind this program.
#include "call_counters.h"

#include <GL/gl.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cerrno>
#include <exception>
#include <mutex>

extern "C" {
void *__libc_malloc(std::size_t);
void *__libc_calloc(std::size_t, std::size_t);
void *__libc_realloc(void *, std::size_t);
void *__libc_memalign(std::size_t, std::size_t);
void __libc_free(void *);
}

namespace {

std::atomic<bool> counting{false};
std::mutex lock;
call_counters::HeapCounts counts;
std::size_t watchedSize = 0;
std::size_t mapCalls = 0;

// The blocks allocated while counting and not freed yet, in an open-addressed
// table that needs no allocation of its own. Frees of blocks from before the
// count started are not in it and change nothing.
constexpr std::size_t tableSize = 1 << 16;
struct Block {
    void *address;
    std::size_t requested, usable;
};
Block table[tableSize];
void *const removed = reinterpret_cast<void *>(1);

std::size_t slotOf(const void *address)
{
    return (reinterpret_cast<std::uintptr_t>(address) >> 4) * 0x9E3779B97F4A7C15ull % tableSize;
}

const void *objectOf(const void *address)
{
    Dl_info info;
    return dladdr(address, &info) ? info.dli_fbase : nullptr;
}

// Whether `caller`, the code that called an allocation function, is this
// executable, or operator new called from it.
bool calledFromTheProgram(const void *caller)
{
    static const void *program = objectOf(reinterpret_cast<const void *>(&objectOf));
    static const void *standardLibrary = objectOf(reinterpret_cast<const void *>(&std::terminate));
    const void *object = objectOf(caller);
    if (object == program)
        return true;
    if (object != standardLibrary)
        return false;
    // The standard library: was it operator new, called by the program? The
    // stack runs through these counting functions first, then operator new.
    void *frames[8];
    const int depth = backtrace(frames, 8);
    for (int k = 0; k + 1 < depth; k++)
        if (objectOf(frames[k]) == standardLibrary)
            return objectOf(frames[k + 1]) == program;
    return false;
}

void noteAllocation(void *address, std::size_t requested, const void *caller)
{
    if (address == nullptr || !counting.load(std::memory_order_relaxed))
        return;
    const bool byTheProgram = calledFromTheProgram(caller);
    std::lock_guard<std::mutex> guard(lock);
    counts.allocations++;
    counts.programAllocations += byTheProgram;
    counts.watchedSizeAllocations += requested == watchedSize;
    const std::size_t usable = malloc_usable_size(address);
    for (std::size_t probe = 0, slot = slotOf(address); probe < tableSize; probe++, slot = (slot + 1) % tableSize) {
        if (table[slot].address == nullptr || table[slot].address == removed) {
            table[slot] = {address, requested, usable};
            counts.liveBytes += usable;
            counts.peakBytes = std::max(counts.peakBytes, counts.liveBytes);
            return;
        }
    }
}

void noteFree(void *address)
{
    if (address == nullptr || !counting.load(std::memory_order_relaxed))
        return;
    std::lock_guard<std::mutex> guard(lock);
    for (std::size_t probe = 0, slot = slotOf(address); probe < tableSize; probe++, slot = (slot + 1) % tableSize) {
        if (table[slot].address == nullptr)
            return;
        if (table[slot].address == address) {
            counts.liveBytes -= table[slot].usable;
            table[slot] = {removed, 0, 0};
            return;
        }
    }
}

} // namespace

extern "C" {

#define KALVORAN_CALLER __builtin_return_address(0)

__attribute__((noinline)) void *malloc(std::size_t size)
{
    void *address = __libc_malloc(size);
    noteAllocation(address, size, KALVORAN_CALLER);
    return address;
}

__attribute__((noinline)) void *calloc(std::size_t count, std::size_t size)
{
    void *address = __libc_calloc(count, size);
    noteAllocation(address, count * size, KALVORAN_CALLER);
    return address;
}

__attribute__((noinline)) void *realloc(void *old, std::size_t size)
{
    noteFree(old);
    void *address = __libc_realloc(old, size);
    noteAllocation(address, size, KALVORAN_CALLER);
    return address;
}

__attribute__((noinline)) void *memalign(std::size_t alignment, std::size_t size)
{
    void *address = __libc_memalign(alignment, size);
    noteAllocation(address, size, KALVORAN_CALLER);
    return address;
}

__attribute__((noinline)) void *aligned_alloc(std::size_t alignment, std::size_t size)
{
    void *address = __libc_memalign(alignment, size);
    noteAllocation(address, size, KALVORAN_CALLER);
    return address;
}

__attribute__((noinline)) int posix_memalign(void **result, std::size_t alignment, std::size_t size)
{
    void *address = __libc_memalign(alignment, size);
    if (address == nullptr)
        return ENOMEM;
    noteAllocation(address, size, KALVORAN_CALLER);
    *result = address;
    return 0;
}

void free(void *address)
{
    noteFree(address);
    __libc_free(address);
}

void glMap2f(GLenum target, GLfloat u1, GLfloat u2, GLint ustride, GLint uorder, GLfloat v1, GLfloat v2,
             GLint vstride, GLint vorder, const GLfloat *points)
{
    using Map2f = void (*)(GLenum, GLfloat, GLfloat, GLint, GLint, GLfloat, GLfloat, GLint, GLint, const GLfloat *);
    static const auto real = reinterpret_cast<Map2f>(dlsym(RTLD_NEXT, "glMap2f"));
    mapCalls++;
    real(target, u1, u2, ustride, uorder, v1, v2, vstride, vorder, points);
}

} // extern "C"

namespace call_counters {

void start(std::size_t sizeToWatch)
{
    // backtrace loads its unwinder on first use, which allocates; not inside a count.
    void *frames[8];
    backtrace(frames, 8);
    calledFromTheProgram(frames[0]);
    std::lock_guard<std::mutex> guard(lock);
    counts = HeapCounts();
    watchedSize = sizeToWatch;
    for (Block &block : table)
        block = {nullptr, 0, 0};
    counting = true;
}

HeapCounts stop()
{
    counting = false;
    std::lock_guard<std::mutex> guard(lock);
    return counts;
}

std::size_t liveBlocksOfSize(std::size_t size)
{
    std::lock_guard<std::mutex> guard(lock);
    std::size_t found = 0;
    for (const Block &block : table)
        found += block.address != nullptr && block.address != removed && block.requested == size;
    return found;
}

std::size_t mapDefinitions()
{
    return mapCalls;
}

} // namespace call_counters
