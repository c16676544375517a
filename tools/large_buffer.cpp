// Large blocks of memory; see large_buffer.h.
#include "large_buffer.h"

#include <sys/mman.h>

#include <new>
#include <utility>

// Under AddressSanitizer the blocks come from the heap instead, where its
// red zones catch a write past the end; a mapping would hide it.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KALVORAN_HEAP_BUFFERS 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KALVORAN_HEAP_BUFFERS 1
#endif

LargeBuffer::LargeBuffer(std::size_t bytes) : size_(bytes)
{
    if (bytes == 0)
        return;
#ifdef KALVORAN_HEAP_BUFFERS
    data_ = new unsigned char[bytes];
#else
    void *block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (block == MAP_FAILED)
        throw std::bad_alloc();
    // Only a wish: without transparent huge pages the block is used as it is.
    madvise(block, bytes, MADV_HUGEPAGE);
    data_ = static_cast<unsigned char *>(block);
#endif
}

LargeBuffer::~LargeBuffer()
{
    if (data_ == nullptr)
        return;
#ifdef KALVORAN_HEAP_BUFFERS
    delete[] data_;
#else
    munmap(data_, size_);
#endif
}

LargeBuffer::LargeBuffer(LargeBuffer &&other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0))
{
}

LargeBuffer &LargeBuffer::operator=(LargeBuffer &&other) noexcept
{
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    return *this;
}
