// Opening a kalvoran-texture command's output on Windows and moving it into
// place; see output_file.h. A regular file is replaced as on POSIX systems,
// by a temporary file beside it that MoveFileEx puts in its place; a
// symbolic link is written through to the file it names. Devices (NUL, the
// console) and pipes are written directly. A read-only file is refused.
#include "output_file.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <random>

#include "file_input.h"
#include "tool_failure.h"

namespace {

// `what` followed by Windows' reason for `error`.
std::string windowsError(const std::string &what, DWORD error)
{
    char *text = nullptr;
    FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, error, 0, reinterpret_cast<char *>(&text), 0, nullptr);
    std::string reason = text != nullptr ? text : "error " + std::to_string(error);
    LocalFree(text);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == '.'))
        reason.pop_back();
    return what + ": " + reason;
}

// What `path` names, through links, opened for nothing but questions.
HANDLE openToInspect(const std::string &path)
{
    // Backup semantics let a folder open too, so that it can be told.
    return CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Whether `other` names the file that `file` describes, through any links.
bool sameFile(const BY_HANDLE_FILE_INFORMATION &file, const std::string &other)
{
    if (other == standardStreamName)
        return false;
    const HANDLE handle = openToInspect(other);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION status;
    const bool same = GetFileInformationByHandle(handle, &status) &&
                      status.dwVolumeSerialNumber == file.dwVolumeSerialNumber &&
                      status.nFileIndexHigh == file.nFileIndexHigh && status.nFileIndexLow == file.nFileIndexLow;
    CloseHandle(handle);
    return same;
}

// The full name of the file open as `handle`, links resolved.
std::string finalPathOf(HANDLE handle)
{
    std::string path(MAX_PATH, '\0');
    DWORD length = GetFinalPathNameByHandleA(handle, &path[0], DWORD(path.size()), FILE_NAME_NORMALIZED);
    if (length >= path.size()) {
        path.resize(length);
        length = GetFinalPathNameByHandleA(handle, &path[0], DWORD(path.size()), FILE_NAME_NORMALIZED);
    }
    path.resize(length < path.size() ? length : 0);
    return path;
}

// Creates a file with a short new name in the folder of `target`; returns
// its descriptor, or -1 with errno set.
int createTemporaryBeside(const std::string &target, std::string &name)
{
    const std::size_t folderEnd = target.find_last_of("/\\:");
    const std::string folder = folderEnd == std::string::npos ? std::string() : target.substr(0, folderEnd + 1);
    std::random_device random;
    const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; attempt++) {
        name = folder + ".kalvoran-";
        for (int k = 0; k < 6; k++)
            name += letters[random() % (sizeof letters - 1)];
        const int fd = _open(name.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                             _S_IREAD | _S_IWRITE);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

} // namespace

OutputFile::OutputFile(const std::string &path, const std::vector<std::string> &inputs) : path_(path)
{
    if (path == standardStreamName) {
        _setmode(_fileno(stdout), _O_BINARY);
        file_ = stdout;
        path_ = "standard output";
        return;
    }
    const std::string cannotWrite = "cannot write " + path;
    const HANDLE existing = openToInspect(path);
    if (existing != INVALID_HANDLE_VALUE) {
        BY_HANDLE_FILE_INFORMATION status{};
        const bool onDisk = GetFileType(existing) == FILE_TYPE_DISK && GetFileInformationByHandle(existing, &status);
        const std::string resolved = onDisk ? finalPathOf(existing) : std::string();
        CloseHandle(existing);
        if (!onDisk) {
            // NUL, the console or a pipe: written as it is, never replaced.
            file_ = std::fopen(path.c_str(), "wb");
            if (file_ == nullptr)
                throw Failure(systemError(cannotWrite));
            return;
        }
        for (const std::string &input : inputs)
            if (sameFile(status, input))
                throw Failure(cannotWrite + ": it is the input file " + input + "; name another output");
        if (status.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            errno = EISDIR;
            throw Failure(systemError(cannotWrite));
        }
        // As copy does: a read-only file is not replaced.
        if (status.dwFileAttributes & FILE_ATTRIBUTE_READONLY) {
            errno = EACCES;
            throw Failure(systemError(cannotWrite));
        }
        target_ = resolved.empty() ? path : resolved;
    } else {
        const DWORD error = GetLastError();
        const DWORD attributes = GetFileAttributesA(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
            throw Failure(cannotWrite + ": it is a link to a file that does not exist");
        // A missing folder on the way is reported when the file is created.
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
            throw Failure(windowsError(cannotWrite, error));
        target_ = path;
    }

    const int fd = createTemporaryBeside(target_, temporary_);
    if (fd < 0) {
        temporary_.clear();
        throw Failure(systemError(cannotWrite));
    }
    file_ = _fdopen(fd, "wb");
    if (file_ == nullptr) {
        _close(fd);
        throw Failure(systemError(cannotWrite));
    }
}

void OutputFile::moveIntoPlace()
{
    if (!MoveFileExA(temporary_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        throw Failure(windowsError("cannot write " + path_, GetLastError()));
}
