// Whole-input reading on Windows: a regular file is mapped, anything else
// (a pipe, the console) read through the C runtime in binary mode; see
// file_input.h.
#include "file_input.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>

#include "tool_failure.h"

InputBytes::~InputBytes()
{
    if (mapped_ != nullptr)
        UnmapViewOfFile(mapped_);
}

// A view of the whole of the regular file open as `fd`, or null.
static unsigned char *mapWholeFile(int fd)
{
    const HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    const HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping == nullptr)
        return nullptr;
    void *view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    // The view keeps the mapping alive.
    CloseHandle(mapping);
    return static_cast<unsigned char *>(view);
}

InputBytes readWholeInput(const std::string &path)
{
    const bool fromStandardInput = path == standardStreamName;
    const int fd = fromStandardInput ? _fileno(stdin) : _open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    struct _stat64 status;
    if (fd < 0) {
        // Windows opens no folder as a file; say what it is rather than "Permission denied".
        if (_stat64(path.c_str(), &status) == 0 && (status.st_mode & _S_IFMT) == _S_IFDIR) {
            errno = EISDIR;
            throw Failure(systemError("cannot read " + path));
        }
        throw Failure(systemError("cannot open " + path));
    }
    if (fromStandardInput)
        _setmode(fd, _O_BINARY);
    const std::string cannotRead = "cannot read " + inputName(path);
    InputBytes input;
    if (_fstat64(fd, &status) == 0 && (status.st_mode & _S_IFMT) == _S_IFREG && status.st_size > 0) {
        if (unsigned char *mapped = mapWholeFile(fd)) {
            input.mapped_ = mapped;
            input.mappedSize_ = std::size_t(status.st_size);
            if (!fromStandardInput)
                _close(fd);
            return input;
        }
    }
    unsigned char chunk[1 << 16];
    for (;;) {
        const int got = _read(fd, chunk, sizeof chunk);
        if (got == 0)
            break;
        if (got < 0) {
            const int error = errno;
            if (!fromStandardInput)
                _close(fd);
            errno = error;
            throw Failure(systemError(cannotRead));
        }
        input.read_.insert(input.read_.end(), chunk, chunk + got);
    }
    if (!fromStandardInput)
        _close(fd);
    return input;
}
