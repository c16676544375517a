// On Windows a mapped file cannot shrink while it is mapped, and Ctrl+C
// ends a console program through the console rather than a signal handler
// of the program's: a temporary output file may then stay behind. See
// ending_signals.h.
#include "ending_signals.h"

#include <cstdlib>

void removeOnEndingSignal(const std::string &) {}

void removeFolderOnEndingSignal(const std::string &, const std::string &) {}

int passEndingSignalsTo(long)
{
    return 0;
}

void endAsSignal(int signal)
{
    std::exit(128 + signal);
}

void watchMappedInput(const unsigned char *, std::size_t, const std::string &) {}
