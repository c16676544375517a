// Whole-input reading on POSIX systems: a regular file is mapped, anything
// else read through its descriptor; see file_input.h.
#include "file_input.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "tool_failure.h"

InputBytes::~InputBytes()
{
    if (mapped_ != nullptr)
        munmap(mapped_, mappedSize_);
}

InputBytes readWholeInput(const std::string &path)
{
    const bool fromStandardInput = path == standardStreamName;
    const int fd = fromStandardInput ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw Failure(systemError("cannot open " + path));
    const std::string cannotRead = "cannot read " + inputName(path);
    InputBytes input;
    struct stat status;
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
        // A regular file is mapped, read ahead as a whole: no copy to make.
#ifdef MAP_POPULATE
        const int flags = MAP_PRIVATE | MAP_POPULATE;
#else
        const int flags = MAP_PRIVATE; // macOS reads ahead on its own
#endif
        void *mapped = mmap(nullptr, std::size_t(status.st_size), PROT_READ, flags, fd, 0);
        if (mapped != MAP_FAILED) {
            input.mapped_ = static_cast<unsigned char *>(mapped);
            input.mappedSize_ = std::size_t(status.st_size);
            if (!fromStandardInput)
                close(fd);
            return input;
        }
    }
    // Pipes, devices, folders and whatever cannot be mapped are read.
    unsigned char chunk[1 << 16];
    for (;;) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got == 0)
            break;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            const int error = errno;
            if (!fromStandardInput)
                close(fd);
            errno = error;
            throw Failure(systemError(cannotRead)); // a folder: "Is a directory"
        }
        input.read_.insert(input.read_.end(), chunk, chunk + got);
    }
    if (!fromStandardInput)
        close(fd);
    return input;
}
