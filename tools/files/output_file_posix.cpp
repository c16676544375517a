// Opening a kalvoran-texture command's output on POSIX systems and moving it
// into place; see output_file.h.
#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "ending_signals.h"
#include "file_input.h"
#include "large_buffer.h"
#include "tool_failure.h"

namespace {

std::string folderOf(const std::string &path)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The file that `path` names once the links its last part goes through are
// followed, relative to the folder of each link as a link is read: the
// file a replacement must take the place of. Links in the folders on the
// way need no following, since the temporary file goes through them too;
// and the name stays relative, so that no folder above the current one
// need be searchable. Empty, with errno set, on failure.
std::string finalLinkTarget(const std::string &path)
{
    std::string target = path;
    for (int hop = 0; hop < 40; hop++) {
        struct stat link;
        if (lstat(target.c_str(), &link) != 0)
            return std::string();
        if (!S_ISLNK(link.st_mode))
            return target;
        std::string linked(std::size_t(link.st_size > 0 ? link.st_size : PATH_MAX), '\0');
        const ssize_t length = readlink(target.c_str(), &linked[0], linked.size());
        if (length < 0)
            return std::string();
        linked.resize(std::size_t(length));
        target = linked[0] == '/' || target.find('/') == std::string::npos ? linked : folderOf(target) + "/" + linked;
    }
    errno = ELOOP;
    return std::string();
}

// Whether the input `other` is the file that `file` describes, under any
// name or link; "-" is whatever standard input is.
bool sameFile(const struct stat &file, const std::string &other)
{
    struct stat status;
    if (other == standardStreamName ? fstat(STDIN_FILENO, &status) != 0 : stat(other.c_str(), &status) != 0)
        return false;
    return status.st_dev == file.st_dev && status.st_ino == file.st_ino;
}

// The descriptor that `path` names where it is one of the names the system
// gives a process's open descriptors (/dev/stdout, /dev/fd/N,
// /proc/self/fd/N), so that it is written as it stands, rather than the
// file it is open on reopened and replaced; -1 for any other name.
int descriptorNamed(const std::string &path)
{
    if (path == "/dev/stdout")
        return STDOUT_FILENO;
    if (path == "/dev/stderr")
        return STDERR_FILENO;
    for (const std::string &folder :
         {std::string("/dev/fd/"), std::string("/proc/self/fd/"), "/proc/" + std::to_string(getpid()) + "/fd/"}) {
        if (path.compare(0, folder.size(), folder) != 0 || path.size() == folder.size() ||
            path.find_first_not_of("0123456789", folder.size()) != std::string::npos || path.size() > folder.size() + 9)
            continue;
        return std::atoi(path.c_str() + folder.size());
    }
    return -1;
}

// The name under which the unnamed file open as `fd` can be linked into a
// folder.
std::string linkableName(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

// A new file without a name in `folder`, with `mode` less the umask, as
// open would create it, where the system makes one that can later be
// linked into the folder; -1 elsewhere (a file system without them, no
// /proc to link it through).
int createUnnamed([[maybe_unused]] const std::string &folder, [[maybe_unused]] mode_t mode)
{
#ifdef O_TMPFILE
    // Readable too, as mkstemp's files are, so that what another process
    // wrote into it can be checked.
    const int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (fd < 0)
        return -1;
    struct stat opened, named;
    if (fstat(fd, &opened) == 0 && stat(linkableName(fd).c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
        opened.st_ino == named.st_ino)
        return fd;
    close(fd);
#endif
    return -1;
}

// Gives the unnamed file open as `fd` a new short name in the folder of
// `target`, which it sets `name` to; false with errno set.
bool linkUnderTemporaryName(int fd, const std::string &target, std::string &name)
{
    std::random_device random;
    const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; attempt++) {
        name = folderOf(target) + "/.kalvoran-";
        for (int k = 0; k < 6; k++)
            name += letters[random() % (sizeof letters - 1)];
        // Registered first, so that a signal that comes as it is made
        // still removes it.
        removeOnEndingSignal(name);
        if (linkat(AT_FDCWD, linkableName(fd).c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return true;
        const int error = errno;
        removeOnEndingSignal("");
        errno = error;
        if (errno != EEXIST)
            break;
    }
    name.clear();
    return false;
}

void refuseAnInput(const struct stat &file, const std::vector<std::string> &inputs, const std::string &cannotWrite)
{
    for (const std::string &input : inputs)
        if (sameFile(file, input))
            throw Failure(cannotWrite + ": it is the input file " + inputName(input) + "; name another output");
}

// Gives the new file at `to` the extended attributes of the file `from`
// replaces, its access list among them (Linux keeps it as one). What the
// system keeps to itself or refuses this user (names under security. and
// trusted.) goes, as with cp; a user attribute or an access list that
// cannot be kept fails the command, rather than change unseen who may read
// the file.
void copyExtendedAttributes([[maybe_unused]] const std::string &from, [[maybe_unused]] int to,
                            [[maybe_unused]] const std::string &cannotWrite)
{
#ifdef __linux__
    std::vector<char> names(4096);
    ssize_t length;
    while ((length = listxattr(from.c_str(), names.data(), names.size())) < 0 && errno == ERANGE)
        names.resize(names.size() * 4);
    if (length < 0)
        return; // a file system without them
    for (std::size_t at = 0; at < std::size_t(length); at += std::string(&names[at]).size() + 1) {
        const std::string name = &names[at];
        std::vector<unsigned char> value(256);
        ssize_t size;
        while ((size = getxattr(from.c_str(), name.c_str(), value.data(), value.size())) < 0 && errno == ERANGE)
            value.resize(value.size() * 4);
        const bool mustKeep = name.rfind("user.", 0) == 0 || name.rfind("system.posix_acl_", 0) == 0;
        if ((size < 0 || fsetxattr(to, name.c_str(), value.data(), std::size_t(size), 0) != 0) && mustKeep)
            throw Failure(systemError(cannotWrite + ": cannot keep its extended attribute " + name));
    }
#endif
}

// Copies the finished file `from` over `to` in place; false with errno set.
bool copyInPlace(const std::string &from, const std::string &to)
{
    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = in < 0 ? -1 : open(to.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    std::vector<char> buffer(1 << 20);
    bool copied = out >= 0;
    while (copied) {
        const ssize_t got = read(in, buffer.data(), buffer.size());
        if (got <= 0) {
            copied = got == 0;
            break;
        }
        for (ssize_t done = 0; copied && done < got;) {
            const ssize_t put = write(out, buffer.data() + done, std::size_t(got - done));
            copied = put > 0;
            done += put;
        }
    }
    copied = copied && fsync(out) == 0;
    const int error = errno;
    if (out >= 0)
        copied = close(out) == 0 && copied;
    if (in >= 0)
        close(in);
    errno = copied ? 0 : error;
    return copied;
}

#ifdef __linux__
// A replacement's stream: what it is given goes to the file a few megabytes
// at a time, and the kernel is asked to start writing each few megabytes
// back to the disk at once, while the rest is laid out, so that the sync
// before the rename waits for the last few alone.
struct WritebackStream {
    int fd;
    off_t written = 0, writtenBack = 0; // bytes so far, and those whose writeback has started
};

const std::size_t writebackStep = std::size_t(4) << 20;

ssize_t writeStartingWriteback(void *cookie, const char *bytes, std::size_t count)
{
    auto *stream = static_cast<WritebackStream *>(cookie);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t put = write(stream->fd, bytes + done, std::min(count - done, writebackStep));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return done > 0 ? ssize_t(done) : -1;
        done += std::size_t(put);
        stream->written += put;
        if (std::size_t(stream->written - stream->writtenBack) >= writebackStep) {
            sync_file_range(stream->fd, stream->writtenBack, stream->written - stream->writtenBack,
                            SYNC_FILE_RANGE_WRITE);
            stream->writtenBack = stream->written;
        }
    }
    return ssize_t(done);
}

int closeWritebackStream(void *cookie)
{
    auto *stream = static_cast<WritebackStream *>(cookie);
    const int closed = close(stream->fd);
    delete stream;
    return closed;
}

// `fd` as a stream that starts its writeback as it goes; null where no
// stream can be made.
std::FILE *streamStartingWriteback(int fd)
{
    auto *stream = new WritebackStream{fd};
    cookie_io_functions_t functions{};
    functions.write = writeStartingWriteback;
    functions.close = closeWritebackStream;
    std::FILE *file = fopencookie(stream, "wb", functions);
    if (file == nullptr)
        delete stream;
    return file;
}
#endif

} // namespace

OutputFile::OutputFile(const std::string &path, const std::vector<std::string> &inputs) : path_(path)
{
    if (path == standardStreamName) {
        path_ = "standard output";
        if (standardStreamWasClosed(STDOUT_FILENO))
            throw Failure("cannot write standard output: it is closed");
        struct stat status;
        if (fstat(STDOUT_FILENO, &status) == 0 && S_ISREG(status.st_mode))
            refuseAnInput(status, inputs, "cannot write standard output");
        file_ = stdout;
        return;
    }
    const std::string cannotWrite = "cannot write " + path;
    const int named = descriptorNamed(path);
    if (named >= 0 && (standardStreamWasClosed(named) || fcntl(named, F_GETFD) != -1)) {
        // An open descriptor is written as it stands, from where it is.
        if (standardStreamWasClosed(named))
            throw Failure(cannotWrite + ": it is closed");
        struct stat status;
        if (fstat(named, &status) == 0 && S_ISREG(status.st_mode))
            refuseAnInput(status, inputs, cannotWrite);
        if (named == STDOUT_FILENO) {
            file_ = stdout;
            return;
        }
        const int fd = fcntl(named, F_DUPFD_CLOEXEC, 3);
        if (fd < 0 || (file_ = fdopen(fd, "wb")) == nullptr) {
            if (fd >= 0)
                close(fd);
            throw Failure(systemError(cannotWrite));
        }
        return;
    }
    struct stat existing; // through links: the file that would be replaced
    const bool replacing = stat(path.c_str(), &existing) == 0;
    replacing_ = replacing;
    if (replacing) {
        refuseAnInput(existing, inputs, cannotWrite);
        if (S_ISDIR(existing.st_mode)) {
            errno = EISDIR;
            throw Failure(systemError(cannotWrite));
        }
        if (!S_ISREG(existing.st_mode)) {
            // A pipe, a terminal or a device: written as it is, never replaced.
            target_ = path;
            return;
        }
        // The file a link points to is the one replaced; the link stays.
        target_ = finalLinkTarget(path);
        if (target_.empty())
            throw Failure(systemError(cannotWrite));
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

    const mode_t mask = umask(0);
    umask(mask);
    // Without a name where the system allows it; else under a short name,
    // so that any valid output name leaves room for it.
    int fd = createUnnamed(folderOf(target_), replacing ? 0600 : 0666);
    unnamed_ = fd >= 0;
    if (!unnamed_) {
        temporary_ = folderOf(target_) + "/.kalvoran-XXXXXX";
        fd = mkostemp(&temporary_[0], O_CLOEXEC);
    }
    if (fd < 0) {
        temporary_.clear();
        // A file that may be written in a folder that takes no new file is
        // written in place, as cp writes it.
        if (replacing && errno == EACCES)
            return;
        throw Failure(systemError(cannotWrite));
    }
    if (!unnamed_)
        removeOnEndingSignal(temporary_);
    // A constructor that throws leaves no destructor to remove the file.
    auto abandon = [&](const std::string &message) {
        close(fd);
        closeDescriptor();
        if (!unnamed_) {
            std::remove(temporary_.c_str());
            removeOnEndingSignal("");
        }
        throw Failure(message);
    };
    if (replacing) {
        // The owner first: a change of owner clears the set-user-ID bits.
        if (fchown(fd, existing.st_uid, existing.st_gid) != 0) {
            // Only root may give a file away; it stays this process's own.
        }
        fchmod(fd, existing.st_mode & 07777);
        try {
            copyExtendedAttributes(target_, fd, cannotWrite);
        } catch (const Failure &failure) {
            abandon(failure.what());
        }
    } else if (!unnamed_) {
        // mkstemp makes the file private; a new output gets what a plain
        // create would give it.
        fchmod(fd, 0666 & ~mask);
    }
    // The stream's descriptor goes with it; this one stays for the sync and
    // the link.
    descriptor_ = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (descriptor_ < 0)
        abandon(systemError(cannotWrite));
    file_ = streamOn(fd);
    if (file_ == nullptr)
        abandon(systemError(cannotWrite));
}

std::FILE *OutputFile::streamOn(int fd) const
{
#ifdef __linux__
    if (replacing_ && fastPathAllowed("early-writeback"))
        return streamStartingWriteback(fd);
#endif
    return fdopen(fd, "wb");
}

void OutputFile::openInPlace()
{
    struct stat status;
    const bool regular = stat(target_.c_str(), &status) == 0 && S_ISREG(status.st_mode);
    const int fd = open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | (regular ? O_TRUNC : 0));
    if (fd < 0 || (file_ = fdopen(fd, "wb")) == nullptr) {
        if (fd >= 0)
            close(fd);
        throw Failure(systemError("cannot write " + path_));
    }
}

bool OutputFile::syncToDisk() const
{
    return fsync(descriptor_) == 0;
}

bool OutputFile::keepWhenClosed()
{
    return true; // a file without a name stays until its last descriptor closes
}

void OutputFile::closeDescriptor()
{
    if (descriptor_ >= 0)
        close(descriptor_);
    descriptor_ = -1;
}

void OutputFile::moveIntoPlace()
{
    const std::string cannotWrite = "cannot write " + path_;
    if (unnamed_) {
        // A new file takes its name at once, unless one has come there
        // since; a replacement takes a name of its own first and then the
        // old file's by a rename, which linkat cannot do.
        bool linked = false;
        if (!replacing_) {
            linked = linkat(AT_FDCWD, linkableName(descriptor_).c_str(), AT_FDCWD, target_.c_str(),
                            AT_SYMLINK_FOLLOW) == 0;
            if (!linked && errno != EEXIST)
                throw Failure(systemError(cannotWrite));
        }
        if (!linked && !linkUnderTemporaryName(descriptor_, target_, temporary_))
            throw Failure(systemError(cannotWrite));
        unnamed_ = false;
    }
    if (!temporary_.empty() && std::rename(temporary_.c_str(), target_.c_str()) != 0) {
        // A file mounted onto its own name (a bind mount) cannot be
        // replaced; it is written in place instead.
        if (errno != EBUSY || !copyInPlace(temporary_, target_))
            throw Failure(systemError(cannotWrite));
        std::remove(temporary_.c_str());
    }
    temporary_.clear();
    removeOnEndingSignal("");
    // The new name, too, reaches the disk.
    const int folder = open(folderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        fsync(folder);
        close(folder);
    }
}
