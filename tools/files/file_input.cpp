// Whole-input reading, the parts that are the same on every system; see
// file_input.h. Opening, mapping and reading live in file_input_posix.cpp
// and file_input_windows.cpp.
#include "file_input.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "large_buffer.h"
#include "tool_failure.h"

std::string inputName(const std::string &path)
{
    return path == standardStreamName ? "standard input" : path;
}

std::uint64_t mostStreamBytes()
{
    const std::uint64_t largestPicture = std::uint64_t(INT_MAX / 4) * 16 + (std::uint64_t(64) << 20);
    const std::uint64_t memory = physicalMemoryBytes();
    return memory > 0 ? std::min(largestPicture, memory) : largestPicture;
}

InputBytes readStream(const std::string &name, const InputCheck &check,
                      const std::function<long long(unsigned char *, std::size_t)> &readSome)
{
    const std::uint64_t most = mostStreamBytes();
    InputBytes input;
    bool checked = !check;
    unsigned char chunk[1 << 16];
    for (;;) {
        const long long got = readSome(chunk, sizeof chunk);
        if (got < 0)
            throw Failure(systemError("cannot read " + name)); // a folder: "Is a directory"
        if (got == 0)
            break;
        if (input.read_.size() + std::uint64_t(got) > most)
            throw Failure("cannot read " + name + ": it brings more than " + std::to_string(most) +
                          " bytes, the most this tool reads from a stream here");
        input.read_.insert(input.read_.end(), chunk, chunk + got);
        if (!checked && input.read_.size() >= inputCheckLength) {
            check(input.read_.data(), input.read_.size());
            checked = true;
        }
    }
    if (!checked)
        check(input.read_.data(), input.read_.size());
    return input;
}

InputBytes::InputBytes(InputBytes &&other) noexcept
    : mapped_(std::exchange(other.mapped_, nullptr)), mappedSize_(std::exchange(other.mappedSize_, 0)),
      mappedSkip_(std::exchange(other.mappedSkip_, 0)), read_(std::move(other.read_))
{
}

InputBytes &InputBytes::operator=(InputBytes &&other) noexcept
{
    std::swap(mapped_, other.mapped_);
    std::swap(mappedSize_, other.mappedSize_);
    std::swap(mappedSkip_, other.mappedSkip_);
    std::swap(read_, other.read_);
    return *this;
}
