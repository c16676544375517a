// Opening a kalvoran-texture command's output on Windows and moving it into
// place; see output_file.h. A regular file is replaced as on POSIX systems,
// by a temporary file beside it: ReplaceFile puts it in an existing file's
// place, keeping that file's access list and attributes, MoveFileEx makes a
// new one. Until then the temporary file is marked to be deleted when it is
// closed, which Windows does for a process that is killed too; the mark goes
// just before it is closed to be renamed, which is the most Windows allows.
// A symbolic link is written through to the file it names. Devices
// (NUL, the console) and pipes are written directly. A read-only file is
// refused.
#include "output_file.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cctype>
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

// Whether the input `other` names the file that `file` describes, through
// any links; "-" is whatever standard input is.
bool sameFile(const BY_HANDLE_FILE_INFORMATION &file, const std::string &other)
{
    const bool standardInput = other == standardStreamName;
    const HANDLE handle = standardInput ? reinterpret_cast<HANDLE>(_get_osfhandle(0)) : openToInspect(other);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION status;
    const bool same = GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &status) &&
                      status.dwVolumeSerialNumber == file.dwVolumeSerialNumber &&
                      status.nFileIndexHigh == file.nFileIndexHigh && status.nFileIndexLow == file.nFileIndexLow;
    if (!standardInput)
        CloseHandle(handle);
    return same;
}

void refuseAnInput(const BY_HANDLE_FILE_INFORMATION &file, const std::vector<std::string> &inputs,
                   const std::string &cannotWrite)
{
    for (const std::string &input : inputs)
        if (sameFile(file, input))
            throw Failure(cannotWrite + ": it is the input file " + inputName(input) + "; name another output");
}

// Whether `path` names a pipe, which opening to inspect it would connect to
// and use up.
bool isPipeName(const std::string &path)
{
    std::string start = path.substr(0, 9);
    for (char &c : start)
        c = c == '/' ? '\\' : char(std::tolower(static_cast<unsigned char>(c)));
    return start == "\\\\.\\pipe\\" || start == "\\\\?\\pipe\\";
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

// Creates a file with a short new name in the folder of `target`, which is
// deleted when it is closed, or when the process ends, until
// keepWhenClosed() says otherwise, where Windows allows it (`deleteOnClose`
// says whether it did); returns its descriptor, or -1 with errno set.
int createTemporaryBeside(const std::string &target, std::string &name, bool &deleteOnClose)
{
    const std::size_t folderEnd = target.find_last_of("/\\:");
    const std::string folder = folderEnd == std::string::npos ? std::string() : target.substr(0, folderEnd + 1);
    std::random_device random;
    const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; attempt++) {
        name = folder + ".kalvoran-";
        for (int k = 0; k < 6; k++)
            name += letters[random() % (sizeof letters - 1)];
        const HANDLE handle = CreateFileA(name.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, nullptr,
                                          CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
                continue;
            errno = error == ERROR_ACCESS_DENIED                                  ? EACCES
                    : error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_NOT_FOUND ? ENOENT
                    : error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL   ? ENOSPC
                    : error == ERROR_WRITE_PROTECT                                  ? EROFS
                                                                                    : EIO;
            return -1;
        }
        FILE_DISPOSITION_INFO deleted{};
        deleted.DeleteFile = TRUE;
        deleteOnClose = SetFileInformationByHandle(handle, FileDispositionInfo, &deleted, sizeof deleted) != 0;
        const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
        if (fd < 0)
            CloseHandle(handle);
        return fd;
    }
    errno = EEXIST;
    return -1;
}

} // namespace

OutputFile::OutputFile(const std::string &path, const std::vector<std::string> &inputs) : path_(path)
{
    if (path == standardStreamName) {
        path_ = "standard output";
        if (standardStreamWasClosed(1))
            throw Failure("cannot write standard output: it is closed");
        _setmode(_fileno(stdout), _O_BINARY);
        const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stdout)));
        BY_HANDLE_FILE_INFORMATION status{};
        if (GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &status))
            refuseAnInput(status, inputs, "cannot write standard output");
        file_ = stdout;
        return;
    }
    const std::string cannotWrite = "cannot write " + path;
    if (isPipeName(path)) {
        target_ = path;
        return;
    }
    const HANDLE existing = openToInspect(path);
    if (existing != INVALID_HANDLE_VALUE) {
        BY_HANDLE_FILE_INFORMATION status{};
        const bool onDisk = GetFileType(existing) == FILE_TYPE_DISK;
        const bool known = onDisk && GetFileInformationByHandle(existing, &status);
        const DWORD error = GetLastError();
        const std::string resolved = known ? finalPathOf(existing) : std::string();
        CloseHandle(existing);
        if (!onDisk) {
            // NUL or the console: written as it is, never replaced.
            target_ = path;
            return;
        }
        // A file on disk that cannot be told is not written at all.
        if (!known)
            throw Failure(windowsError(cannotWrite, error));
        refuseAnInput(status, inputs, cannotWrite);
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
        replacing_ = true;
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

    const int fd = createTemporaryBeside(target_, temporary_, deleteOnClose_);
    if (fd < 0) {
        temporary_.clear();
        throw Failure(systemError(cannotWrite));
    }
    file_ = _fdopen(fd, "wb");
    if (file_ == nullptr) {
        const std::string message = systemError(cannotWrite);
        _close(fd);
        std::remove(temporary_.c_str());
        throw Failure(message);
    }
}

void OutputFile::openInPlace()
{
    file_ = std::fopen(target_.c_str(), "wb");
    if (file_ == nullptr)
        throw Failure(systemError("cannot write " + path_));
}

bool OutputFile::syncToDisk() const
{
    return _commit(_fileno(file_)) == 0;
}

bool OutputFile::keepWhenClosed()
{
    // Undoes the deletion that closing would bring, where it was asked for.
    if (!deleteOnClose_)
        return true;
    FILE_DISPOSITION_INFO keep{};
    keep.DeleteFile = FALSE;
    if (SetFileInformationByHandle(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file_))), FileDispositionInfo,
                                   &keep, sizeof keep)) {
        deleteOnClose_ = false;
        return true;
    }
    errno = EIO;
    return false;
}

void OutputFile::closeDescriptor() {}

// Only the tool itself writes a Windows output: it gives no descriptor.
std::FILE *OutputFile::streamOn(int) const
{
    return nullptr;
}

void OutputFile::moveIntoPlace()
{
    // ReplaceFile gives the new file the old one's access list, attributes
    // and creation time; a file that has gone since is simply made.
    const bool moved =
        (replacing_ && ReplaceFileA(target_.c_str(), temporary_.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                                    nullptr, nullptr)) ||
        ((!replacing_ || GetLastError() == ERROR_FILE_NOT_FOUND) &&
         MoveFileExA(temporary_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
    if (!moved)
        throw Failure(windowsError("cannot write " + path_, GetLastError()));
    temporary_.clear();
}
