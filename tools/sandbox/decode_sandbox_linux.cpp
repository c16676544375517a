// The decoders' sandbox on Linux; see decode_sandbox.h. The tool forks (no
// new program: the child has the picture's bytes already, mapped or read,
// where the parent has them) and the child decodes and lays out the
// picture as the tool did in its own process. Where the output is a
// temporary file, which nobody sees before the tool has checked it and put
// it in place, the child writes the texture file into it, as the tool would
// have; the tool then checks its header and its length. Elsewhere (standard
// output, a pipe, a device, written in place) the laid-out pixels come back
// through a pipe, lent to it without a copy (vmsplice), and only the parent
// writes them. (A memory file shared with the parent would spare the pipe,
// but the kernel gives shared memory no huge pages where transparent huge
// pages are off for it, as Debian has them, and its small pages cost more
// than the pipe.) Before the child decodes it gives up what decoding does
// not need:
// - its standard streams go to the null device (standard error stays, in
//   the sanitizer build, for the sanitizers' reports), and every other
//   descriptor but its pipe and its output is closed;
// - its address space is limited (RLIMIT_AS) to what it holds already and
//   what the file's bytes may need before the header, and, once the header
//   has passed picture_decode's limits, to what that picture needs: the
//   picture, the decoder's own working memory, room for the library's
//   planes and its threads' stacks and heaps; a larger allocation fails;
// - its processor time is limited (RLIMIT_CPU) in proportion to the bytes,
//   then to the picture, every thread counted; past it the kernel ends it;
// - the files it writes (RLIMIT_FSIZE) to the texture file of the largest
//   picture, then to that of the picture it announces;
// - a seccomp filter (libseccomp) lets through only the system calls that
//   decoding and laying out make: memory, threads (clone only for a
//   thread), time, signals to itself, reading, writing (and lending pages
//   to) its pipe, writing its output in order (no pwrite) and writing the
//   null device. Opening a file fails with EACCES, as a library that looks
//   for one expects; a call that would create or change a file, reach the
//   network, start a process or run a program, or any call not on the
//   list, stops the child, which reports the call and ends.
// The child reports through the pipe: the header of each room it took, and
// at the end its refusal, or its success followed by the texture file's
// bytes (or, where it wrote the output, its success once written). The
// parent checks what the child says before believing it: sides within the
// editor's, the texture file's header those sides give, as many bytes as
// they take.
#include "decode_sandbox.h"

#include <fcntl.h>
#include <malloc.h>
#include <seccomp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "large_buffer.h"
#include "picture_decode.h"
#include "picture_format.h"
#include "texture_file.h"
#include "tool_failure.h"

// Under AddressSanitizer the child keeps its address space unbounded (the
// sanitizer reserves terabytes for its shadow) and makes no filter (the
// sanitizer's report opens files and runs its symbolizer); standard error
// stays open for the report, which goes to a copy of it.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KALVORAN_SANITIZED_CHILD 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KALVORAN_SANITIZED_CHILD 1
#endif
#ifdef KALVORAN_SANITIZED_CHILD
#include <sanitizer/common_interface_defs.h>
#endif

namespace {

// What the child tells the parent, a record at a time.
enum class ReportKind : std::uint32_t {
    room = 1,        // a room for this header was taken
    refusal = 2,     // the decoder's own refusal, the text its message
    outOfMemory = 3, // an allocation failed within the limit
    forbidden = 4,   // a call the filter stops; `value` its number
    settled = 5,     // the judged start settles it (`value` 1) or not (0)
    done = 6,        // the texture file's bytes follow, or are in the output
    unwritten = 7,   // the output could not be written; `value` the error
};

struct Report {
    ReportKind kind;
    std::int32_t width, height, orientation;
    std::uint64_t value;      // the room's bytes, a call's number, a judgement
    std::uint32_t textLength; // bytes of text after the record
};

// The longest refusal the parent takes from the child.
constexpr std::uint32_t longestText = 4096;

// The child's ends, where its signal handler finds them: its pipe, and
// the socket on which the parent tells how much of the texture file it has
// taken.
int reportPipe = -1;
int takenSocket = -1;

// The temporary output, where the child writes the texture file itself,
// and its stream.
int outputCopy = -1;
std::FILE *childOutput = nullptr;

// The texture file's bytes, into the pipe without a copy (vmsplice lends
// the pipe the pages), each write returning once the parent has taken them,
// so that the layout may use its block again.
std::uint64_t bytesLent = 0;
ssize_t lendToParent(void *, const char *bytes, std::size_t length)
{
    for (std::size_t lent = 0; lent < length;) {
        struct iovec piece {const_cast<char *>(bytes) + lent, length - lent};
        const ssize_t spliced = vmsplice(reportPipe, &piece, 1, 0);
        if (spliced < 0 && errno == EINTR)
            continue;
        if (spliced <= 0)
            return -1;
        lent += std::size_t(spliced);
    }
    bytesLent += length;
    static std::uint64_t taken = 0;
    while (taken < bytesLent) {
        std::uint64_t said[512];
        const ssize_t got = read(takenSocket, said, sizeof said);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < ssize_t(sizeof said[0]))
            return -1;
        taken = said[std::size_t(got) / sizeof said[0] - 1];
    }
    return ssize_t(length);
}

void sendReport(Report report, const std::string &text = "")
{
    report.textLength = std::uint32_t(std::min<std::size_t>(text.size(), longestText));
    std::vector<char> bytes(sizeof report + report.textLength);
    std::memcpy(bytes.data(), &report, sizeof report);
    std::memcpy(bytes.data() + sizeof report, text.data(), report.textLength);
    for (std::size_t sent = 0; sent < bytes.size();) {
        const ssize_t written = write(reportPipe, bytes.data() + sent, bytes.size() - sent);
        if (written <= 0 && errno != EINTR)
            _exit(3);
        if (written > 0)
            sent += std::size_t(written);
    }
}

// A call that the filter stops: reported, then the child ends. Only what
// is safe in a signal handler.
void onForbiddenCall(int, siginfo_t *info, void *)
{
    Report report{};
    report.kind = ReportKind::forbidden;
    report.value = std::uint64_t(info->si_syscall);
    if (write(reportPipe, &report, sizeof report) < 0) {
        // The parent still learns that the child was stopped.
    }
    _exit(4);
}

std::uint64_t megabytes(std::uint64_t count)
{
    return count << 20;
}

// What the child's threads take beside the picture, at most: a stack each
// and, up to the arenas' bound, a heap each.
constexpr int mallocArenas = 8;
std::uint64_t threadsBytes()
{
    struct rlimit stack {};
    const std::uint64_t stackBytes = getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY
                                         ? std::uint64_t(stack.rlim_cur)
                                         : megabytes(32);
    // libheif's and dav1d's threads, a few a core, and the PNG decoder's one.
    const std::uint64_t threads = 3 * std::uint64_t(usableCores()) + 4;
    return threads * stackBytes + mallocArenas * megabytes(64);
}

// The child's address space now, from /proc (read before the filter).
std::uint64_t addressSpaceBytes()
{
    std::FILE *statm = std::fopen("/proc/self/statm", "r");
    unsigned long long pages = 0;
    if (statm != nullptr) {
        if (std::fscanf(statm, "%llu", &pages) != 1)
            pages = 0;
        std::fclose(statm);
    }
    return std::uint64_t(pages) * std::uint64_t(sysconf(_SC_PAGESIZE));
}

// Processor time in seconds: two to start, and a microsecond a pixel
// decoded and 20 nanoseconds a byte of the file, every thread counted;
// tens of times what the slowest library takes.
rlim_t processorSeconds(std::uint64_t pixels, std::size_t size)
{
    return rlim_t(2 + pixels / 1000000 + size / 50000000);
}

// The limits of the child, set before it decodes and again for the header.
struct ChildLimits {
    std::uint64_t baseBytes = 0; // what the child holds before decoding
    std::uint64_t mostBytes = 0; // the address space it may ever have
    rlim_t mostSeconds = 0;
    rlim_t mostFileBytes = RLIM_INFINITY; // the file size limit it was given
};

void limit(int resource, rlim_t soft, rlim_t hard)
{
    struct rlimit bound {};
    bound.rlim_cur = soft;
    bound.rlim_max = hard;
    setrlimit(resource, &bound);
}

// Bounds the child to what `header` explains: the hard limits come down,
// so that nothing in the child raises them again.
void limitTo(const ChildLimits &limits, const PictureHeader &header, std::uint64_t roomBytes, std::size_t size)
{
    const std::uint64_t pixels =
        std::max(std::uint64_t(header.width) * std::uint64_t(header.height), header.decodedPixels);
    const rlim_t seconds = std::min(processorSeconds(pixels, size), limits.mostSeconds);
    limit(RLIMIT_CPU, seconds, seconds + 1);
#ifndef KALVORAN_SANITIZED_CHILD
    // The room, what the decoder says it needs, and the library's planes:
    // up to 16 bytes a pixel decoded (16-bit RGBA and its YCbCr source).
    const std::uint64_t bytes = std::min(limits.baseBytes + roomBytes + header.workingBytes + pixels * 16 +
                                             threadsBytes() + megabytes(256),
                                         limits.mostBytes);
    limit(RLIMIT_AS, bytes, bytes);
    // The output takes the texture file of that picture and no more.
    const rlim_t fileBytes = std::min(rlim_t(textureHeaderSize + roomBytes), limits.mostFileBytes);
    limit(RLIMIT_FSIZE, fileBytes, fileBytes);
#else
    (void)roomBytes;
#endif
}

#ifndef KALVORAN_SANITIZED_CHILD
// Lets `call` through where its conditions hold.
void allow(scmp_filter_ctx filter, int call, std::initializer_list<scmp_arg_cmp> conditions = {})
{
    if (seccomp_rule_add_array(filter, SCMP_ACT_ALLOW, call, unsigned(conditions.size()),
                               conditions.size() > 0 ? conditions.begin() : nullptr) != 0)
        _exit(5);
}

// The filter: the calls decoding makes, with what they may be asked.
void installFilter()
{
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_TRAP);
    if (filter == nullptr)
        _exit(5);
    for (int call : {SCMP_SYS(read), SCMP_SYS(pread64), SCMP_SYS(readv), SCMP_SYS(lseek), SCMP_SYS(fstat),
                     SCMP_SYS(close), SCMP_SYS(brk), SCMP_SYS(munmap), SCMP_SYS(mremap),
                     SCMP_SYS(madvise), SCMP_SYS(futex), SCMP_SYS(set_robust_list), SCMP_SYS(rseq),
                     SCMP_SYS(sched_yield), SCMP_SYS(sched_getaffinity), SCMP_SYS(getpid), SCMP_SYS(gettid),
                     SCMP_SYS(clock_gettime), SCMP_SYS(clock_getres), SCMP_SYS(gettimeofday), SCMP_SYS(time),
                     SCMP_SYS(nanosleep), SCMP_SYS(clock_nanosleep), SCMP_SYS(getrandom), SCMP_SYS(rt_sigaction),
                     SCMP_SYS(rt_sigprocmask), SCMP_SYS(rt_sigreturn), SCMP_SYS(sigaltstack), SCMP_SYS(exit),
                     SCMP_SYS(exit_group), SCMP_SYS(getrlimit), SCMP_SYS(sysinfo), SCMP_SYS(getrusage),
                     SCMP_SYS(membarrier), SCMP_SYS(sched_getparam), SCMP_SYS(sched_getscheduler)})
        allow(filter, call);
    // The C library's fstat, of a descriptor, not a path.
    allow(filter, SCMP_SYS(newfstatat), {SCMP_A3(SCMP_CMP_MASKED_EQ, AT_EMPTY_PATH, AT_EMPTY_PATH)});
    // Memory, never executable, of no file (a descriptor of -1, in its 32
    // bits).
    allow(filter, SCMP_SYS(mmap),
          {SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0), SCMP_A4(SCMP_CMP_MASKED_EQ, 0xffffffffu, 0xffffffffu)});
    allow(filter, SCMP_SYS(mprotect), {SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0)});
    // Threads, not processes; clone3's flags are out of the filter's
    // reach, so the C library is told it has none and uses clone.
    allow(filter, SCMP_SYS(clone), {SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD)});
    if (seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0) != 0)
        _exit(5);
    // Limits, of itself; signals, to itself (abort, a thread's end).
    allow(filter, SCMP_SYS(prlimit64), {SCMP_A0(SCMP_CMP_EQ, 0)});
    allow(filter, SCMP_SYS(setrlimit));
    const pid_t self = getpid();
    allow(filter, SCMP_SYS(tgkill), {SCMP_A0(SCMP_CMP_EQ, std::uint64_t(self))});
    allow(filter, SCMP_SYS(kill), {SCMP_A0(SCMP_CMP_EQ, std::uint64_t(self))});
    // Writes to the null device (standard output and error), the pipe and
    // the output, where the child has it (in order: no pwrite), whose
    // writeback it may start.
    allow(filter, SCMP_SYS(vmsplice), {SCMP_A0(SCMP_CMP_EQ, std::uint64_t(reportPipe))});
    for (int descriptor : {STDOUT_FILENO, STDERR_FILENO, reportPipe, outputCopy}) {
        if (descriptor < 0)
            continue;
        allow(filter, SCMP_SYS(write), {SCMP_A0(SCMP_CMP_EQ, std::uint64_t(descriptor))});
        allow(filter, SCMP_SYS(writev), {SCMP_A0(SCMP_CMP_EQ, std::uint64_t(descriptor))});
    }
    if (outputCopy >= 0)
        allow(filter, SCMP_SYS(sync_file_range), {SCMP_A0(SCMP_CMP_EQ, std::uint64_t(outputCopy))});
    // Threads' names (dav1d names its own).
    allow(filter, SCMP_SYS(prctl), {SCMP_A0(SCMP_CMP_EQ, PR_SET_NAME)});
    allow(filter, SCMP_SYS(prctl), {SCMP_A0(SCMP_CMP_EQ, PR_GET_NAME)});
    // stdio asks whether a stream is a terminal.
    allow(filter, SCMP_SYS(ioctl), {SCMP_A1(SCMP_CMP_EQ, TCGETS)});
    allow(filter, SCMP_SYS(fcntl), {SCMP_A1(SCMP_CMP_EQ, F_GETFL)});
    allow(filter, SCMP_SYS(fcntl), {SCMP_A1(SCMP_CMP_EQ, F_GETFD)});
    // Opening to read, or to write a file that is there, fails as a file
    // that may not be read does; creating, emptying, appending to or
    // opening for both stops the child.
    const std::uint64_t changing = O_CREAT | O_TRUNC | O_APPEND | O_RDWR | (O_TMPFILE & ~O_DIRECTORY);
    if (seccomp_rule_add(filter, SCMP_ACT_ERRNO(EACCES), SCMP_SYS(openat), 1,
                         SCMP_A2(SCMP_CMP_MASKED_EQ, changing, 0)) != 0 ||
        seccomp_rule_add(filter, SCMP_ACT_ERRNO(EACCES), SCMP_SYS(open), 1,
                         SCMP_A1(SCMP_CMP_MASKED_EQ, changing, 0)) != 0 ||
        seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(openat2), 0) != 0)
        _exit(5);
    if (seccomp_load(filter) != 0)
        _exit(5);
    seccomp_release(filter);
}
#endif

// The child's side: gives up what decoding does not need, then runs
// `decode`, which reports; ends the process.
[[noreturn]] void runChild(pid_t parent, int pipeEnd, int socketEnd, const SandboxOutput *output, std::size_t size,
                           std::uint64_t usableMemory, const std::function<void(const ChildLimits &)> &decode)
{
    // The parent's clean-up on an ending signal is not the child's: an
    // interrupt ends it as a signal does by default, and so does the
    // parent's end.
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXFSZ, SIGBUS, SIGPIPE, SIGXCPU})
        std::signal(signal, SIG_DFL);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        _exit(6);
    limit(RLIMIT_CORE, 0, 0);

    // The pipe at 3, the socket at 4, the output at 5 where the child
    // writes it, the rest closed.
    const int socketCopy = fcntl(socketEnd, F_DUPFD, 10);
    const int outputEnd = output != nullptr ? fcntl(output->descriptor, F_DUPFD, 10) : -1;
    if (socketCopy < 0 || dup2(pipeEnd, 3) < 0 || dup2(socketCopy, 4) < 0 || (output != nullptr && outputEnd < 0))
        _exit(7);
    reportPipe = 3;
    takenSocket = 4;
    if (output != nullptr) {
        if (dup2(outputEnd, 5) < 0 || (childOutput = output->streamOn(5)) == nullptr)
            _exit(7);
        outputCopy = 5;
    }
    const int nullDevice = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (nullDevice < 0)
        _exit(7);
    dup2(nullDevice, STDIN_FILENO);
    dup2(nullDevice, STDOUT_FILENO);
#ifndef KALVORAN_SANITIZED_CHILD
    dup2(nullDevice, STDERR_FILENO);
    const int firstClosed = 6;
#else
    // The sanitizers report into a copy of standard error, which a
    // decoder that quiets standard error while it decodes leaves open.
    if (dup2(STDERR_FILENO, 6) < 0)
        _exit(7);
    __sanitizer_set_report_fd(reinterpret_cast<void *>(std::intptr_t(6)));
    const int firstClosed = 7;
#endif
    ChildLimits limits;
    limits.baseBytes = addressSpaceBytes();
    if (outputCopy < 0)
        close(5);
    syscall(SYS_close_range, firstClosed, ~0u, 0);

    struct sigaction action {};
    action.sa_sigaction = onForbiddenCall;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSYS, &action, nullptr);

    // The heaps of many threads are bounded, as their address space is.
    mallopt(M_ARENA_MAX, mallocArenas);
    // Before the header: the file's bytes twice over for what a library
    // builds from them, within what the machine has.
    limits.mostBytes = limits.baseBytes + (usableMemory > 0 ? usableMemory : megabytes(1) << 20) + threadsBytes() +
                       megabytes(256);
    limits.mostSeconds = processorSeconds(std::uint64_t(INT_MAX / 4), size);
    limit(RLIMIT_CPU, processorSeconds(0, size), limits.mostSeconds + 1);
#ifndef KALVORAN_SANITIZED_CHILD
    limit(RLIMIT_AS,
          std::min(limits.baseBytes + 2 * std::uint64_t(size) + threadsBytes() + megabytes(256), limits.mostBytes),
          limits.mostBytes);
    // The output, before the header, takes no more than the largest texture
    // (the bytes believable() takes), nor than the limit the tool was given.
    struct rlimit fileSize {};
    if (getrlimit(RLIMIT_FSIZE, &fileSize) == 0)
        limits.mostFileBytes = fileSize.rlim_cur;
    const rlim_t largestTexture = std::min(rlim_t(textureHeaderSize) + rlim_t(INT_MAX), limits.mostFileBytes);
    limit(RLIMIT_FSIZE, largestTexture, largestTexture);
    installFilter();
#endif
    decode(limits);
    _exit(0);
}

// A report's text as one line of printable characters.
std::string oneLine(const char *text, std::size_t length)
{
    std::string line;
    for (std::size_t k = 0; k < length; k++) {
        const unsigned char c = static_cast<unsigned char>(text[k]);
        line += c >= ' ' && c != 0x7f ? char(c) : ' ';
    }
    return line;
}

// Whether a room the child took is one the editor takes: sides within its
// limits, and their bytes.
bool believable(const Report &room)
{
    if (room.width <= 0 || room.height <= 0 || room.width > maxTextureSide || room.height > maxTextureSide)
        return false;
    const std::uint64_t pixels = std::uint64_t(room.width) * std::uint64_t(room.height);
    return pixels * 4 <= std::uint64_t(INT_MAX) && room.value == pixels * 4 && room.orientation >= 1 &&
           room.orientation <= 8;
}

// What became of a child, from its reports, read as untrusted bytes, and
// from how it ended.
struct ChildEnd {
    bool started = false;
    pid_t pid = -1;
    int pipe = -1;   // open while the texture file's bytes are to come
    int socket = -1; // on which the parent says how many it has taken
    bool haveRoom = false;
    Report room{}; // the last room taken
    bool haveEnd = false;
    Report end{};     // the last report but a room
    std::string text; // its text
    int status = 0;
    double processorSeconds = 0;
};

// Reads `length` bytes from `pipeEnd`; false where it ends before.
bool readFully(int pipeEnd, void *to, std::size_t length)
{
    auto *bytes = static_cast<unsigned char *>(to);
    while (length > 0) {
        const ssize_t got = read(pipeEnd, bytes, length);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        bytes += got;
        length -= std::size_t(got);
    }
    return true;
}

void readReports(int pipeEnd, ChildEnd &end)
{
    Report report;
    while (readFully(pipeEnd, &report, sizeof report)) {
        if (report.textLength > longestText)
            return;
        std::string text(report.textLength, '\0');
        if (!readFully(pipeEnd, &text[0], text.size()))
            return;
        if (report.kind == ReportKind::room) {
            end.haveRoom = true;
            end.room = report;
            continue;
        }
        end.haveEnd = true;
        end.end = report;
        end.text = oneLine(text.data(), text.size());
        if (report.kind == ReportKind::done)
            return;
    }
}

// Closes the pipe and waits for the child to end.
void reap(ChildEnd &end)
{
    if (end.pid < 0)
        return;
    close(end.pipe);
    close(end.socket);
    end.pipe = end.socket = -1;
    struct rusage usage {};
    while (wait4(end.pid, &end.status, 0, &usage) < 0 && errno == EINTR) {
    }
    end.pid = -1;
    end.processorSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Forks a child that runs `decode` and reads its reports: to their end,
// the child reaped, or up to its success, the pipe left open for what
// follows. Not started where the system lets this user start no more
// processes (a process limit); throws Failure where no child can be had
// otherwise.
ChildEnd runSandboxed(std::size_t size, std::uint64_t usableMemory, const SandboxOutput *output,
                      const std::function<void(const ChildLimits &)> &decode)
{
    const pid_t parent = getpid();
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        throw Failure(systemError("cannot make the decoder's pipe"));
    // A block at a time, not 64 KiB: fewer turns between the two.
    fcntl(ends[1], F_SETPIPE_SZ, 1 << 20);
    int sockets[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
        close(ends[0]);
        close(ends[1]);
        throw Failure(systemError("cannot make the decoder's pipe"));
    }
    std::fflush(nullptr);
    ChildEnd end;
    const pid_t child = fork();
    if (child < 0) {
        const int error = errno;
        close(ends[0]);
        close(ends[1]);
        close(sockets[0]);
        close(sockets[1]);
        errno = error;
        if (error == EAGAIN)
            return end;
        throw Failure(systemError("cannot start the decoder's process"));
    }
    if (child == 0) {
        close(ends[0]);
        close(sockets[0]);
        runChild(parent, ends[1], sockets[1], output, size, usableMemory, decode);
    }
    end.started = true;
    end.pid = child;
    end.pipe = ends[0];
    end.socket = sockets[0];
    close(ends[1]);
    close(sockets[1]);
    readReports(end.pipe, end);
    if (!(end.haveEnd && end.end.kind == ReportKind::done))
        reap(end);
    return end;
}

// What a forbidden call was after, as a message says it.
std::string forbiddenDoing(std::uint64_t number)
{
    char *name = seccomp_syscall_resolve_num_arch(SCMP_ARCH_NATIVE, int(number));
    const std::string call = name != nullptr ? name : "number " + std::to_string(number);
    std::free(name);
    for (const char *files : {"open", "openat", "creat", "unlink", "unlinkat", "rename", "renameat", "renameat2",
                              "mkdir", "mkdirat", "truncate", "link", "linkat", "symlink", "symlinkat", "chmod",
                              "fchmodat", "chown", "fchownat"})
        if (call == files)
            return "create or change a file";
    for (const char *network : {"socket", "socketpair", "connect", "bind", "listen", "accept", "accept4", "sendto",
                                "sendmsg", "recvfrom", "recvmsg"})
        if (call == network)
            return "use the network";
    if (call == "execve" || call == "execveat")
        return "run a program";
    if (call == "fork" || call == "vfork" || call == "clone")
        return "start a process";
    return "make a system call that decoding does not make (" + call + ")";
}

// What a child whose texture file is not the one its picture makes did.
std::string notAsItSays(PictureFormat format)
{
    return decoderLibraryName(format) + std::string(" gave a picture that is not as it says");
}

// The one line for a child that ended without a verdict of the decoder's
// own, or none where it ended well.
std::string misbehaviour(const ChildEnd &said, PictureFormat format, std::size_t size, const unsigned char *data)
{
    const ChildEnd &end = said;
    const std::string library = decoderLibraryName(format);
    const std::string picture = said.haveRoom ? "the " + std::to_string(said.room.width) + " x " +
                                                    std::to_string(said.room.height) + " picture it announces"
                                              : "a file of " + std::to_string(size) + " bytes before its header";
    if (said.haveEnd && said.end.kind == ReportKind::forbidden)
        return library + " tried to " + forbiddenDoing(said.end.value) + ", which its sandbox forbids";
    if (said.haveEnd && said.end.kind == ReportKind::outOfMemory)
        return library + " needed more memory than " + picture;
    if (WIFSIGNALED(end.status)) {
        const int signal = WTERMSIG(end.status);
        const std::uint64_t pixels = said.haveRoom ? std::uint64_t(said.room.width) * std::uint64_t(said.room.height)
                                                   : 0;
        if (signal == SIGXCPU || (signal == SIGKILL && end.processorSeconds + 0.5 >= processorSeconds(pixels, size)))
            return library + " took more processor time than " + picture + " needs (" +
                   std::to_string(int(end.processorSeconds + 0.5)) + " s)";
        // Past the texture file's bytes, into the output it writes.
        if (signal == SIGXFSZ)
            return notAsItSays(format);
        if (signal == SIGBUS && size > 0) {
            // A mapped input that shrank: reading its end here brings the
            // tool's own message (ending_signals.h).
            volatile unsigned char last = data[size - 1];
            (void)last;
        }
        return library + " crashed on this file (signal " + std::to_string(signal) + ")";
    }
    if (!WIFEXITED(end.status) || WEXITSTATUS(end.status) != 0 || !said.haveEnd)
        return library + " ended without finishing the picture (exit status " +
               std::to_string(WIFEXITED(end.status) ? WEXITSTATUS(end.status) : -1) + ")";
    return "";
}

// Refuses what a reaped child did where it did not end well.
void refuseMisbehaviour(const ChildEnd &end, PictureFormat format, std::size_t size, const unsigned char *data,
                        const std::string &name)
{
    const std::string wrong = misbehaviour(end, format, size, data);
    if (!wrong.empty())
        throw refusalOf(name, format, wrong);
}

// Whether the child, reaped, was stopped writing the output by the file
// size limit the tool was given, not by its own.
bool stoppedByTheToolsFileSizeLimit(const ChildEnd &end)
{
    struct rlimit fileSize {};
    return end.pid < 0 && WIFSIGNALED(end.status) && WTERMSIG(end.status) == SIGXFSZ && end.haveRoom &&
           getrlimit(RLIMIT_FSIZE, &fileSize) == 0 && fileSize.rlim_cur < textureHeaderSize + end.room.value;
}

// Refuses what the child said or did, unless it ended well with `expected`.
void refuseUnlessEnded(const ChildEnd &said, ReportKind expected, PictureFormat format, std::size_t size,
                       const unsigned char *data, const std::string &name)
{
    const ChildEnd &end = said;
    if (said.haveEnd && said.end.kind == ReportKind::refusal && WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0)
        throw Failure(said.text);
    refuseMisbehaviour(said, format, size, data, name);
    if (said.end.kind != expected)
        throw refusalOf(name, format, decoderLibraryName(format) + std::string(" ended without finishing the picture"));
}

} // namespace

namespace {

// A picture decoded in the child, its texture file's bytes still in the
// pipe, where finish() passes them on to the output once it has checked
// them, or written by the child into the temporary output `written`,
// where finish() checks them there.
class PictureFromChild : public DecodedPicture {
public:
    PictureFromChild(ChildEnd end, Layout layout, PictureFormat format, std::size_t size, const unsigned char *data,
                     std::string name, int written)
        : end_(std::move(end)), layout_(layout), format_(format), size_(size), data_(data), name_(std::move(name)),
          written_(written)
    {
    }
    ~PictureFromChild() override
    {
        if (end_.pid >= 0)
            kill(end_.pid, SIGKILL);
        reap(end_);
    }

    bool finish(std::FILE *out) override
    {
        const Report &room = end_.room;
        int fileWidth = 0, fileHeight = 0;
        fileSidesFor(layout_, room.width, room.height, room.orientation, &fileWidth, &fileHeight);
        unsigned char expected[textureHeaderSize], header[textureHeaderSize];
        putTextureHeader(expected, fileWidth, fileHeight);
        if (written_ >= 0)
            return checkWritten(expected);
        // Each read told to the child, which lends the pipe its blocks
        // until they are taken.
        std::uint64_t taken = 0;
        auto take = [&](unsigned char *to, std::size_t most) -> std::size_t {
            for (;;) {
                const ssize_t got = read(end_.pipe, to, most);
                if (got < 0 && errno == EINTR)
                    continue;
                if (got <= 0)
                    return 0;
                taken += std::uint64_t(got);
                if (send(end_.socket, &taken, sizeof taken, MSG_NOSIGNAL) != ssize_t(sizeof taken))
                    return 0;
                return std::size_t(got);
            }
        };
        bool whole = true;
        for (std::size_t got = 0; whole && got < sizeof header;) {
            const std::size_t more = take(header + got, sizeof header - got);
            whole = more > 0;
            got += more;
        }
        whole = whole && std::memcmp(header, expected, sizeof header) == 0;
        if (whole && std::fwrite(header, 1, sizeof header, out) != sizeof header)
            return false;
        std::vector<unsigned char> block(1 << 20);
        for (std::uint64_t left = room.value; whole && left > 0;) {
            const std::size_t got = take(block.data(), std::size_t(std::min<std::uint64_t>(left, block.size())));
            whole = got > 0;
            if (whole && std::fwrite(block.data(), 1, got, out) != got)
                return false;
            left -= got;
        }
        // Nothing may follow, and the child must end well.
        unsigned char more;
        whole = whole && read(end_.pipe, &more, 1) == 0;
        reap(end_);
        refuseMisbehaviour(end_, format_, size_, data_, name_);
        if (!whole)
            throw refusalOf(name_, format_, notAsItSays(format_));
        return true;
    }

private:
    // The output the child wrote: its header `expected` and as many bytes
    // as the picture takes, in a child that ended well.
    bool checkWritten(const unsigned char *expected)
    {
        reap(end_);
        // The file size limit the tool was given ends it as its own write
        // past the limit would.
        if (stoppedByTheToolsFileSizeLimit(end_)) {
            raise(SIGXFSZ);
            errno = EFBIG;
            return false;
        }
        refuseMisbehaviour(end_, format_, size_, data_, name_);
        if (end_.end.kind == ReportKind::unwritten) {
            errno = end_.end.value > 0 && end_.end.value < 4096 ? int(end_.end.value) : EIO;
            return false;
        }
        unsigned char header[textureHeaderSize];
        struct stat status {};
        if (fstat(written_, &status) != 0 || !S_ISREG(status.st_mode) ||
            std::uint64_t(status.st_size) != textureHeaderSize + end_.room.value ||
            pread(written_, header, sizeof header, 0) != ssize_t(sizeof header) ||
            std::memcmp(header, expected, sizeof header) != 0)
            throw refusalOf(name_, format_, notAsItSays(format_));
        return true;
    }

    ChildEnd end_;
    Layout layout_;
    PictureFormat format_;
    std::size_t size_;
    const unsigned char *data_;
    std::string name_;
    int written_; // the temporary output the child wrote, or -1
};

} // namespace

std::unique_ptr<DecodedPicture> decodeInSandbox(const unsigned char *data, std::size_t size, const std::string &name,
                                                const std::string &conversionCommand, Layout layout,
                                                const SandboxOutput &output)
{
    refuseUnreadPicture(data, size, name, conversionCommand);
    const PictureFormat format = pictureFormatOf(data, size);
    // Here, since the child may open no file: a decoder's libraries loaded
    // on demand.
    loadDecoderLibrary(format, name);
    // The child's own limits would count in its usableMemoryBytes().
    const std::uint64_t usableMemory = usableMemoryBytes();
    // The child writes a temporary output itself, as the tool would: the
    // pixels need not pass through the pipe and the tool.
    const bool childWrites = output.descriptor >= 0 && output.streamOn && fastPathAllowed("sandbox-writes-output");
    ChildEnd end = runSandboxed(size, usableMemory, childWrites ? &output : nullptr, [&](const ChildLimits &limits) {
        std::unique_ptr<TextureLayoutJob> job;
        try {
            decodePictureInto(format, data, size, name, anyPixelCount, usableMemory, [&](const PictureHeader &header) {
                // A decoder that starts again gives back the room it had first.
                job.reset();
                const std::size_t roomBytes = std::size_t(header.width) * std::size_t(header.height) * 4;
                limitTo(limits, header, roomBytes, size);
                Report report{};
                report.kind = ReportKind::room;
                report.width = header.width;
                report.height = header.height;
                report.orientation = header.orientation;
                report.value = roomBytes;
                sendReport(report);
                job = std::make_unique<TextureLayoutJob>(header.width, header.height, header.orientation, layout);
                return job->pictureRows();
            });
        } catch (const Failure &failure) {
            Report report{};
            report.kind = ReportKind::refusal;
            sendReport(report, failure.what());
            return;
        } catch (const std::bad_alloc &) {
            Report report{};
            report.kind = job ? ReportKind::outOfMemory : ReportKind::refusal;
            sendReport(report, name + ": " + pictureFormatName(format) + ": out of memory");
            return;
        }
        Report report{};
        if (childOutput != nullptr) {
            const bool written = job->finish(childOutput) && std::fflush(childOutput) == 0;
            report.kind = written ? ReportKind::done : ReportKind::unwritten;
            report.value = written ? 0 : std::uint64_t(errno);
            sendReport(report);
            return;
        }
        report.kind = ReportKind::done;
        sendReport(report);
        cookie_io_functions_t lending{};
        lending.write = lendToParent;
        std::FILE *pipe = fopencookie(nullptr, "wb", lending);
        if (pipe == nullptr || setvbuf(pipe, nullptr, _IONBF, 0) != 0 || !job->finish(pipe) || std::fflush(pipe) != 0)
            _exit(3);
    });
    if (!end.started)
        return std::make_unique<PictureDecodedHere>(decodePicture(data, size, name, conversionCommand, layout));
    const bool ended = (end.haveEnd && (end.end.kind == ReportKind::done ||
                                        (childWrites && end.end.kind == ReportKind::unwritten))) ||
                       (childWrites && stoppedByTheToolsFileSizeLimit(end));
    if (ended && end.haveRoom && believable(end.room))
        return std::make_unique<PictureFromChild>(std::move(end), layout, format, size, data, name,
                                                  childWrites ? output.descriptor : -1);
    reap(end);
    refuseUnlessEnded(end, ReportKind::done, format, size, data, name);
    throw refusalOf(name, format, notAsItSays(format));
}

bool judgeInSandbox(const unsigned char *data, std::size_t size, bool whole, const std::string &name,
                    const std::string &conversionCommand)
{
    // A whole picture's start is judged by its format alone, decoding nothing.
    if (whole)
        return judgePictureStart(data, size, whole, name, conversionCommand);
    const PictureFormat format = pictureFormatOf(data, size);
    loadDecoderLibrary(format, name);
    const std::uint64_t usableMemory = usableMemoryBytes();
    ChildEnd end = runSandboxed(size, usableMemory, nullptr, [&](const ChildLimits &) {
        Report report{};
        try {
            report.kind = ReportKind::settled;
            report.value = judgePictureStart(data, size, whole, name, conversionCommand, usableMemory) ? 1 : 0;
            sendReport(report);
        } catch (const Failure &failure) {
            report.kind = ReportKind::refusal;
            sendReport(report, failure.what());
        } catch (const std::bad_alloc &) {
            report.kind = ReportKind::refusal;
            sendReport(report, name + ": " + pictureFormatName(format) + ": out of memory");
        }
    });
    if (!end.started)
        return judgePictureStart(data, size, whole, name, conversionCommand);
    reap(end);
    refuseUnlessEnded(end, ReportKind::settled, format, size, data, name);
    return end.end.value != 0;
}
