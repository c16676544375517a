// Large blocks of memory; see large_buffer.h. On POSIX systems they are
// anonymous mappings, on Windows virtual allocations: both are zero pages
// that cost memory only once touched.
#include "large_buffer.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <algorithm>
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
#elif defined(_WIN32)
    void *block = VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (block == nullptr)
        throw std::bad_alloc();
    data_ = static_cast<unsigned char *>(block);
#else
    void *block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (block == MAP_FAILED)
        throw std::bad_alloc();
    // Only a wish: without transparent huge pages the block is used as it is.
#ifdef MADV_HUGEPAGE
    madvise(block, bytes, MADV_HUGEPAGE);
#endif
    data_ = static_cast<unsigned char *>(block);
#endif
}

LargeBuffer::~LargeBuffer()
{
    if (data_ == nullptr)
        return;
#ifdef KALVORAN_HEAP_BUFFERS
    delete[] data_;
#elif defined(_WIN32)
    VirtualFree(data_, 0, MEM_RELEASE);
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

std::uint64_t physicalMemoryBytes()
{
#ifdef _WIN32
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    return GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : 0;
#else
    const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
    return pages > 0 && pageSize > 0 ? std::uint64_t(pages) * std::uint64_t(pageSize) : 0;
#endif
}

unsigned usableCores()
{
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
    return 1; // a web page built without threads
#elif defined(_WIN32)
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
        unsigned cores = 0;
        for (; process != 0; process &= process - 1)
            cores++;
        return cores;
    }
#elif defined(__linux__)
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
        return unsigned(CPU_COUNT(&allowed));
#endif
    return std::max(1u, std::thread::hardware_concurrency());
}

bool fastPathAllowed(const char *name)
{
    const char *plain = std::getenv("KALVORAN_PLAIN_PATHS");
    if (plain == nullptr)
        return true;
    const std::string list = std::string(",") + plain + ",";
    return list.find(",all,") == std::string::npos && list.find(std::string(",") + name + ",") == std::string::npos;
}
