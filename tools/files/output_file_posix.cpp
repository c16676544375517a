// Opening a kalvoran-texture command's output on POSIX systems; see
// output_file.h.
#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "file_input.h"
#include "tool_failure.h"

namespace {

std::string folderOf(const std::string &path)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Whether `path` names the same file as `other`, through any links.
bool sameFile(const struct stat &file, const std::string &other)
{
    struct stat status;
    if (other == standardStreamName || stat(other.c_str(), &status) != 0)
        return false;
    return status.st_dev == file.st_dev && status.st_ino == file.st_ino;
}

} // namespace

OutputFile::OutputFile(const std::string &path, const std::vector<std::string> &inputs) : path_(path)
{
    if (path == standardStreamName) {
        file_ = stdout;
        path_ = "standard output";
        return;
    }
    const std::string cannotWrite = "cannot write " + path;
    struct stat existing; // through links: the file that would be replaced
    const bool replacing = stat(path.c_str(), &existing) == 0;
    if (replacing) {
        for (const std::string &input : inputs)
            if (sameFile(existing, input))
                throw Failure(cannotWrite + ": it is the input file " + input + "; name another output");
        if (S_ISDIR(existing.st_mode)) {
            errno = EISDIR;
            throw Failure(systemError(cannotWrite));
        }
        if (!S_ISREG(existing.st_mode)) {
            // A pipe, a terminal or a device: written as it is, never replaced.
            const int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
            if (fd < 0 || (file_ = fdopen(fd, "wb")) == nullptr) {
                if (fd >= 0)
                    close(fd);
                throw Failure(systemError(cannotWrite));
            }
            return;
        }
        // The file a link points to is the one replaced; the link stays.
        char resolved[PATH_MAX];
        if (realpath(path.c_str(), resolved) == nullptr)
            throw Failure(systemError(cannotWrite));
        target_ = resolved;
        // As cp does: a file this process may not write is not replaced.
        if (access(target_.c_str(), W_OK) != 0)
            throw Failure(systemError(cannotWrite));
    } else {
        const int statError = errno;
        struct stat link;
        if (statError == ENOENT && lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
            throw Failure(cannotWrite + ": it is a link to a file that does not exist");
        errno = statError;
        if (statError != ENOENT)
            throw Failure(systemError(cannotWrite));
        target_ = path;
    }

    // A short name, so that any valid output name leaves room for it.
    temporary_ = folderOf(target_) + "/.kalvoran-XXXXXX";
    const int fd = mkostemp(&temporary_[0], O_CLOEXEC);
    if (fd < 0) {
        temporary_.clear();
        throw Failure(systemError(cannotWrite));
    }
    if (replacing) {
        // The owner first: a change of owner clears the set-user-ID bits.
        if (fchown(fd, existing.st_uid, existing.st_gid) != 0) {
            // Only root may give a file away; it stays this process's own.
        }
        fchmod(fd, existing.st_mode & 07777);
    } else {
        // mkstemp makes the file private; a new output gets what a plain
        // create would give it.
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
    }
    file_ = fdopen(fd, "wb");
    if (file_ == nullptr) {
        close(fd);
        throw Failure(systemError(cannotWrite));
    }
}

void OutputFile::moveIntoPlace()
{
    if (std::rename(temporary_.c_str(), target_.c_str()) != 0)
        throw Failure(systemError("cannot write " + path_));
}
