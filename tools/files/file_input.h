// Reading a command's input, a file or standard input, whole into memory.
#ifndef KALVORAN_FILE_INPUT_H
#define KALVORAN_FILE_INPUT_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "large_buffer.h"

// The name that stands for standard input or output on the command line.
constexpr char standardStreamName[] = "-";

// Looks at an input before the rest of it is read, and throws Failure to
// refuse it: a mapped file's bytes all at once (only what it reads is read
// from the disk), with `whole` true; a stream's as they arrive, from its
// first read on, each time they have doubled, until it returns true to say
// that they settle it, and at its end, with `whole` true, where they did
// not. It returns false while it needs more.
using InputCheck = std::function<bool(const unsigned char *bytes, std::size_t length, bool whole)>;

// The bytes of an input: a regular file mapped into memory as it is, or
// what a pipe or device gave, read into memory.
class InputBytes {
public:
    InputBytes() = default;
    ~InputBytes();
    InputBytes(InputBytes &&other) noexcept;
    InputBytes &operator=(InputBytes &&other) noexcept;
    InputBytes(const InputBytes &) = delete;
    InputBytes &operator=(const InputBytes &) = delete;

    const unsigned char *data() const { return mapped_ != nullptr ? mapped_ + mappedSkip_ : read_.data(); }
    std::size_t size() const { return mapped_ != nullptr ? mappedSize_ - mappedSkip_ : readSize_; }

private:
    friend InputBytes readWholeInput(const std::string &path, const InputCheck &check);
    friend InputBytes readStream(const std::string &name, const InputCheck &check,
                                 const std::function<long long(unsigned char *, std::size_t)> &readSome);
    unsigned char *mapped_ = nullptr; // the mapping, from a page boundary
    std::size_t mappedSize_ = 0;
    std::size_t mappedSkip_ = 0; // bytes of the mapping before the input's first
    LargeBuffer read_; // what was read, grown as it comes, without copies
    std::size_t readSize_ = 0;
};

// All bytes of the file at `path`, or of standard input for "-" from where
// it stands, as `cat` reads it. `check`, if given, sees them first. Throws
// Failure when the input cannot be opened or read (a folder among them),
// when standard input is closed, and when a stream brings more than
// mostStreamBytes(). A mapped file that shrinks while it is read ends the
// command with a message (ending_signals.h).
InputBytes readWholeInput(const std::string &path, const InputCheck &check = {});

// The most bytes read from a pipe or device: what the largest picture the
// editor takes could need (four 32-bit samples a pixel, and room for its
// metadata), or the memory this process may use where that is less
// (usableMemoryBytes()).
std::uint64_t mostStreamBytes();

// What readWholeInput does with a pipe or device, the same on every system:
// the bytes that `readSome` gives (its count, 0 at the end, or -1 with
// errno set) until the end, `check` on them as they come, within
// mostStreamBytes(). `name` names the input in messages.
InputBytes readStream(const std::string &name, const InputCheck &check,
                      const std::function<long long(unsigned char *, std::size_t)> &readSome);

// How a message names the input `path`.
std::string inputName(const std::string &path);

// Keeps descriptors 0, 1 and 2 taken, so that no file the tool opens gets one
// of them and is taken for a standard stream: one that is closed at start is
// opened on the null device the wrong way round, so that reading or writing
// it fails still. Call it first thing.
void holdStandardStreams();
// Whether standard input (0) or output (1) was closed when the tool started.
bool standardStreamWasClosed(int descriptor);

#endif
