// Large blocks of memory; see large_buffer.h. On POSIX systems they are
// anonymous mappings, on Windows virtual allocations: both are zero pages
// that cost memory only once touched.
#include "large_buffer.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

void LargeBuffer::resize(std::size_t bytes)
{
    if (bytes == size_)
        return;
#if defined(__linux__) && !defined(__EMSCRIPTEN__) && !defined(KALVORAN_HEAP_BUFFERS)
    if (data_ != nullptr && bytes > 0) {
        void *moved = mremap(data_, size_, bytes, MREMAP_MAYMOVE);
        if (moved == MAP_FAILED)
            throw std::bad_alloc();
        data_ = static_cast<unsigned char *>(moved);
        size_ = bytes;
        return;
    }
#endif
    LargeBuffer resized(bytes);
    if (data_ != nullptr && bytes > 0)
        std::memcpy(resized.data(), data_, std::min(bytes, size_));
    *this = std::move(resized);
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

namespace {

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

#if defined(__linux__) && !defined(__EMSCRIPTEN__)
// The lines of a file of the kernel's, none where it cannot be read.
std::vector<std::string> linesOf(const std::string &path)
{
    std::vector<std::string> lines;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    return lines;
}

// The number a cgroup file holds, or 0 for none ("max", a missing file).
std::uint64_t limitIn(const std::string &path)
{
    const std::vector<std::string> lines = linesOf(path);
    if (lines.empty() || lines[0].empty() || lines[0][0] < '0' || lines[0][0] > '9')
        return 0;
    return std::strtoull(lines[0].c_str(), nullptr, 10);
}

// The least memory limit of the cgroup `path` (as /proc/self/cgroup names
// it) and of those above it, read from `file` in each, where a hierarchy
// of cgroups of the filesystem type `type` with `option` among its options
// is mounted; 0 for none. A container may see its hierarchy mounted from
// its own cgroup down, and its cgroups named from there.
std::uint64_t cgroupLimit(const std::string &path, const std::string &type, const std::string &option,
                          const std::string &file)
{
    for (const std::string &line : linesOf("/proc/self/mountinfo")) {
        // ID, parent, device, root, mount point, options, optional fields, -, type, source, options
        std::istringstream fields(line);
        std::string skipped, root, mountPoint, word;
        fields >> skipped >> skipped >> skipped >> root >> mountPoint;
        while (fields >> word && word != "-") {
        }
        std::string mountType, source, options;
        fields >> mountType >> source >> options;
        if (mountType != type || (!option.empty() && ("," + options + ",").find("," + option + ",") == std::string::npos))
            continue;
        std::string below = path;
        if (root != "/" && below.compare(0, root.size(), root) == 0)
            below = below.substr(root.size());
        std::uint64_t least = 0;
        for (;;) {
            const std::uint64_t limit = limitIn(mountPoint + below + "/" + file);
            if (limit > 0 && (least == 0 || limit < least))
                least = limit;
            const std::size_t slash = below.find_last_of('/');
            if (below.empty() || slash == std::string::npos)
                break;
            below = below.substr(0, slash);
        }
        return least;
    }
    return 0;
}
#endif

} // namespace

std::uint64_t usableMemoryBytes()
{
    std::uint64_t least = physicalMemoryBytes();
    // The least of the limits below, which Windows has none of.
    [[maybe_unused]] auto take = [&](std::uint64_t limit) {
        if (limit > 0 && (least == 0 || limit < least))
            least = limit;
    };
#if defined(__linux__) && !defined(__EMSCRIPTEN__)
    // Lines of "ID:controllers:path"; version 2's has ID 0 and no controllers.
    for (const std::string &line : linesOf("/proc/self/cgroup")) {
        const std::size_t first = line.find(':'), second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos)
            continue;
        const std::string controllers = "," + line.substr(first + 1, second - first - 1) + ",";
        const std::string path = line.substr(second + 1);
        if (line.compare(0, first, "0") == 0 && controllers == ",,")
            take(cgroupLimit(path, "cgroup2", "", "memory.max"));
        else if (controllers.find(",memory,") != std::string::npos)
            take(cgroupLimit(path, "cgroup", "memory", "memory.limit_in_bytes"));
    }
#endif
#ifndef _WIN32
    struct rlimit addressSpace;
    if (getrlimit(RLIMIT_AS, &addressSpace) == 0 && addressSpace.rlim_cur != RLIM_INFINITY)
        take(std::uint64_t(addressSpace.rlim_cur));
#endif
    return least;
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
