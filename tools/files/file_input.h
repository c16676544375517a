// Reading a command's input, a file or standard input, whole into memory.
#ifndef KALVORAN_FILE_INPUT_H
#define KALVORAN_FILE_INPUT_H

#include <cstddef>
#include <string>
#include <vector>

// The name that stands for standard input or output on the command line.
constexpr char standardStreamName[] = "-";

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

    const unsigned char *data() const { return mapped_ != nullptr ? mapped_ : read_.data(); }
    std::size_t size() const { return mapped_ != nullptr ? mappedSize_ : read_.size(); }

private:
    friend InputBytes readWholeInput(const std::string &path);
    unsigned char *mapped_ = nullptr;
    std::size_t mappedSize_ = 0;
    std::vector<unsigned char> read_;
};

// All bytes of the file at `path`, or of standard input for "-". Throws
// Failure when the file cannot be opened or read (a folder among them).
InputBytes readWholeInput(const std::string &path);

// How a message names the input `path`.
std::string inputName(const std::string &path);

#endif
