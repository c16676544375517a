// Counters for what the editor's code costs, for the cost tests and the
// benchmarks: heap allocations (every malloc-family call in the process,
// the OpenGL driver's included) and vertex map definitions (glMap2f).
// Linking call_counters.cpp into a program replaces the allocator's entry
// points and glMap2f with counting versions that forward to the real ones;
// it cannot be combined with the sanitizers, which replace them too.
#ifndef KALVORAN_CALL_COUNTERS_H
#define KALVORAN_CALL_COUNTERS_H

#include <cstddef>

namespace call_counters {

struct HeapCounts {
    std::size_t allocations = 0; // malloc, calloc, realloc and the aligned kinds
    std::size_t watchedSizeAllocations = 0; // those of exactly the size start() was given
    // Those made by this program's executable itself, directly or through
    // operator new, as opposed to inside a library such as the OpenGL driver.
    std::size_t programAllocations = 0;
    std::size_t liveBytes = 0;   // allocated and not yet freed, since start()
    std::size_t peakBytes = 0;   // the most liveBytes reached since start()
};

// Starts counting afresh; counting goes on until stop(). Allocations of
// exactly `watchedSize` bytes are also counted on their own.
void start(std::size_t watchedSize = 0);
HeapCounts stop();

// Blocks of exactly `size` bytes allocated since start() and still live.
std::size_t liveBlocksOfSize(std::size_t size);

// glMap2f calls so far.
std::size_t mapDefinitions();

} // namespace call_counters

#endif
