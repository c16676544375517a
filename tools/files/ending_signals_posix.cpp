// The signal handlers behind ending_signals.h. What they use is set up
// before they can run and kept in fixed arrays, since a handler may call
// only what is safe in one: unlink, rmdir, kill, write, sigaction, raise and
// _exit.
#include "ending_signals.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace {

// The signals that end a process by default and that a user or the system
// sends to stop a command.
const int endingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXFSZ};

// Long enough for any path the system opens, with room for its suffix.
char temporaryPath[8192];
volatile sig_atomic_t haveTemporary = 0;

// A show's private folder and its one file.
char folderPath[8192], folderFilePath[8192];
volatile sig_atomic_t haveFolder = 0;

// The editor that a show waits for, and the last signal passed on to it.
volatile pid_t passingTo = 0;
volatile sig_atomic_t passedOn = 0;

const unsigned char *volatile watchedStart = nullptr;
volatile std::size_t watchedSize = 0;
char shrinkMessage[8192];
volatile std::size_t shrinkMessageLength = 0;

void removeTemporary()
{
    if (haveTemporary)
        unlink(temporaryPath);
    if (haveFolder) {
        unlink(folderFilePath);
        rmdir(folderPath);
    }
}

void endAsTheSignalWould(int signal)
{
    if (passingTo > 0) {
        kill(passingTo, signal);
        passedOn = signal;
        return;
    }
    removeTemporary();
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    // The signal is blocked while its handler runs; once unblocked, the
    // default action ends the process with it.
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    raise(signal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    _exit(128 + signal); // not reached
}

void onBusError(int signal, siginfo_t *info, void *)
{
    const auto *address = static_cast<const unsigned char *>(info->si_addr);
    const unsigned char *start = watchedStart;
    if (start != nullptr && address >= start && address < start + watchedSize) {
        removeTemporary();
        if (write(STDERR_FILENO, shrinkMessage, shrinkMessageLength) < 0) {
            // Nothing more can be said.
        }
        _exit(1);
    }
    endAsTheSignalWould(signal);
}

void install(int signal, void (*handler)(int))
{
    struct sigaction previous {};
    sigaction(signal, nullptr, &previous);
    // A signal the caller chose to ignore (nohup) stays ignored.
    if (previous.sa_handler == SIG_IGN)
        return;
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    for (int other : endingSignals)
        sigaddset(&action.sa_mask, other);
    sigaction(signal, &action, nullptr);
}

void installEndingHandlers()
{
    static bool installed = false;
    if (!installed) {
        for (int signal : endingSignals)
            install(signal, endAsTheSignalWould);
        installed = true;
    }
}

} // namespace

void removeOnEndingSignal(const std::string &path)
{
    haveTemporary = 0;
    if (path.empty() || path.size() >= sizeof temporaryPath)
        return;
    std::memcpy(temporaryPath, path.c_str(), path.size() + 1);
    haveTemporary = 1;
    installEndingHandlers();
}

void removeFolderOnEndingSignal(const std::string &folder, const std::string &file)
{
    haveFolder = 0;
    const std::string filePath = folder + "/" + file;
    if (folder.empty() || filePath.size() >= sizeof folderFilePath)
        return;
    std::memcpy(folderPath, folder.c_str(), folder.size() + 1);
    std::memcpy(folderFilePath, filePath.c_str(), filePath.size() + 1);
    haveFolder = 1;
    installEndingHandlers();
}

int passEndingSignalsTo(long child)
{
    installEndingHandlers();
    passingTo = pid_t(child);
    const int last = passedOn;
    passedOn = 0;
    return last;
}

void endAsSignal(int signal)
{
    passingTo = 0;
    endAsTheSignalWould(signal);
    _exit(128 + signal); // not reached
}

void watchMappedInput(const unsigned char *bytes, std::size_t size, const std::string &message)
{
    static bool installed = false;
    watchedStart = nullptr;
    if (bytes == nullptr)
        return;
    const std::string line = "kalvoran-texture: " + message + "\n";
    shrinkMessageLength = std::min(line.size(), sizeof shrinkMessage);
    std::memcpy(shrinkMessage, line.data(), shrinkMessageLength);
    watchedSize = size;
    watchedStart = bytes;
    if (!installed) {
        struct sigaction action {};
        action.sa_sigaction = onBusError;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        sigaction(SIGBUS, &action, nullptr);
        installed = true;
    }
}
