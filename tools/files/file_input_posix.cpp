// Whole-input reading on POSIX systems: a regular file is mapped, anything
// else read through its descriptor; see file_input.h.
#include "file_input.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "ending_signals.h"
#include "tool_failure.h"

namespace {

bool closedAtStart[3];

// The descriptor of `path`, closed again when the object goes unless it is
// standard input's.
struct Descriptor {
    int fd = -1;
    bool own = false;
    ~Descriptor()
    {
        if (own && fd >= 0)
            close(fd);
    }
};

} // namespace

void holdStandardStreams()
{
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        closedAtStart[fd] = true;
        // open takes the lowest free descriptor, which is this one.
        if (open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY) != fd)
            _exit(1);
    }
}

bool standardStreamWasClosed(int descriptor)
{
    return descriptor >= 0 && descriptor <= 2 && closedAtStart[descriptor];
}

InputBytes::~InputBytes()
{
    if (mapped_ != nullptr) {
        watchMappedInput(nullptr, 0, "");
        munmap(mapped_, mappedSize_);
    }
}

InputBytes readWholeInput(const std::string &path, const InputCheck &check)
{
    const bool fromStandardInput = path == standardStreamName;
    const std::string name = inputName(path);
    if (fromStandardInput && standardStreamWasClosed(STDIN_FILENO))
        throw Failure("cannot read standard input: it is closed");
    Descriptor input{fromStandardInput ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC), !fromStandardInput};
    if (input.fd < 0)
        throw Failure(systemError("cannot open " + path));
    struct stat status;
    // Standard input may have been read part of the way already.
    const off_t start = S_ISREG(fstat(input.fd, &status) == 0 ? status.st_mode : 0)
                            ? (fromStandardInput ? lseek(input.fd, 0, SEEK_CUR) : 0)
                            : -1;
    if (start >= 0 && start < status.st_size) {
        // A regular file is mapped from the page its first byte is on; only
        // what is read of it comes from the disk.
        const off_t pageStart = start - start % sysconf(_SC_PAGESIZE);
        const std::size_t length = std::size_t(status.st_size - pageStart);
        void *mapped = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, input.fd, pageStart);
        if (mapped != MAP_FAILED) {
            InputBytes bytes;
            bytes.mapped_ = static_cast<unsigned char *>(mapped);
            bytes.mappedSize_ = length;
            bytes.mappedSkip_ = std::size_t(start - pageStart);
            watchMappedInput(bytes.mapped_, length, name + ": the file shrank while it was being read");
            if (check)
                check(bytes.data(), bytes.size(), true);
            // Read ahead as a whole, now that the file is to be read.
#ifdef MADV_POPULATE_READ
            if (madvise(mapped, length, MADV_POPULATE_READ) != 0)
#endif
                madvise(mapped, length, MADV_WILLNEED);
            return bytes;
        }
    }
    // Pipes, devices, folders and whatever cannot be mapped are read.
    return readStream(name, check, [&](unsigned char *chunk, std::size_t size) -> long long {
        for (;;) {
            const ssize_t got = read(input.fd, chunk, size);
            if (got >= 0 || errno != EINTR)
                return got;
        }
    });
}
