// The signal handlers behind ending_signals.h. What they use is set up
// before they can run and kept in fixed arrays, since a handler may call
// only what is safe in one: unlink, write, sigaction, raise and _exit.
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

const unsigned char *volatile watchedStart = nullptr;
volatile std::size_t watchedSize = 0;
char shrinkMessage[8192];
volatile std::size_t shrinkMessageLength = 0;

void removeTemporary()
{
    if (haveTemporary)
        unlink(temporaryPath);
}

void endAsTheSignalWould(int signal)
{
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

} // namespace

void removeOnEndingSignal(const std::string &path)
{
    static bool installed = false;
    haveTemporary = 0;
    if (path.empty() || path.size() >= sizeof temporaryPath)
        return;
    std::memcpy(temporaryPath, path.c_str(), path.size() + 1);
    haveTemporary = 1;
    if (!installed) {
        for (int signal : endingSignals)
            install(signal, endAsTheSignalWould);
        installed = true;
    }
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
