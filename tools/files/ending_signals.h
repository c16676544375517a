// What becomes of a command's half-written output when a signal ends the
// process: an interrupt, a hang-up, a termination request, or the file size
// limit (ulimit -f) reached while writing. The temporary file is removed,
// and so is a show's private folder, then the process ends as that signal
// would have ended it. While a show's editor runs, the signal goes on to the
// editor instead, and the show cleans up once the editor has ended. A mapped input
// that shrinks under the tool (a bus error on reading it) ends the command
// with a one-line message instead of the signal, the temporary file removed
// too. On Windows the functions do nothing (see ending_signals_windows.cpp).
#ifndef KALVORAN_ENDING_SIGNALS_H
#define KALVORAN_ENDING_SIGNALS_H

#include <cstddef>
#include <string>

// The temporary output file to remove if a signal ends the process; an
// empty path for none. At most one at a time.
void removeOnEndingSignal(const std::string &path);

// The private folder of a show, holding at most its file `file`: emptied
// and removed if a signal ends the process. An empty path for none.
void removeFolderOnEndingSignal(const std::string &folder, const std::string &file);

// While `child` (a process id, 0 for none) runs, an ending signal is passed
// on to it rather than ending this process. Returns the last signal passed
// on since the previous call, 0 for none.
int passEndingSignalsTo(long child);

// Ends the process as `signal` would, what the handlers remove removed.
[[noreturn]] void endAsSignal(int signal);

// While `bytes` (`size` of them, a mapped input) are read, a bus error in
// them prints "kalvoran-texture: " `message` and ends the process with
// status 1. A null `bytes` stops watching.
void watchMappedInput(const unsigned char *bytes, std::size_t size, const std::string &message);

#endif
