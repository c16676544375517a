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

namespace {

bool closedAtStart[3];

// A view of the regular file open as `fd` from byte `offset` (a multiple
// of the allocation granularity) to its end, or null.
unsigned char *mapFrom(int fd, std::uint64_t offset)
{
    const HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    const HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping == nullptr)
        return nullptr;
    void *view = MapViewOfFile(mapping, FILE_MAP_READ, DWORD(offset >> 32), DWORD(offset), 0);
    // The view keeps the mapping alive.
    CloseHandle(mapping);
    return static_cast<unsigned char *>(view);
}

} // namespace

void holdStandardStreams()
{
    for (int fd = 0; fd <= 2; fd++) {
        if (_get_osfhandle(fd) != -1 && _get_osfhandle(fd) != -2)
            continue;
        closedAtStart[fd] = true;
        const int null = _open("NUL", fd == 0 ? _O_WRONLY : _O_RDONLY);
        if (null >= 0 && null != fd) {
            _dup2(null, fd);
            _close(null);
        }
    }
}

bool standardStreamWasClosed(int descriptor)
{
    return descriptor >= 0 && descriptor <= 2 && closedAtStart[descriptor];
}

InputBytes::~InputBytes()
{
    if (mapped_ != nullptr)
        UnmapViewOfFile(mapped_);
}

InputBytes readWholeInput(const std::string &path, const InputCheck &check)
{
    const bool fromStandardInput = path == standardStreamName;
    if (fromStandardInput && standardStreamWasClosed(0))
        throw Failure("cannot read standard input: it is closed");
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
    struct Closer {
        int fd;
        bool own;
        ~Closer()
        {
            if (own)
                _close(fd);
        }
    } closer{fd, !fromStandardInput};
    if (fromStandardInput)
        _setmode(fd, _O_BINARY);
    const std::string name = inputName(path);
    const bool regular = _fstat64(fd, &status) == 0 && (status.st_mode & _S_IFMT) == _S_IFREG;
    // Standard input may have been read part of the way already.
    const long long start = regular ? (fromStandardInput ? _lseeki64(fd, 0, SEEK_CUR) : 0) : -1;
    if (start >= 0 && start < status.st_size) {
        SYSTEM_INFO system;
        GetSystemInfo(&system);
        const long long viewStart = start - start % system.dwAllocationGranularity;
        if (unsigned char *mapped = mapFrom(fd, std::uint64_t(viewStart))) {
            InputBytes input;
            input.mapped_ = mapped;
            input.mappedSize_ = std::size_t(status.st_size - viewStart);
            input.mappedSkip_ = std::size_t(start - viewStart);
            if (check)
                check(input.data(), input.size(), true);
            return input;
        }
    }
    return readStream(name, check, [&](unsigned char *chunk, std::size_t size) -> long long {
        return _read(fd, chunk, unsigned(size));
    });
}
