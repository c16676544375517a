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
    const std::uint64_t memory = usableMemoryBytes();
    return memory > 0 ? std::min(largestPicture, memory) : largestPicture;
}

InputBytes readStream(const std::string &name, const InputCheck &check,
                      const std::function<long long(unsigned char *, std::size_t)> &readSome)
{
    const std::uint64_t most = mostStreamBytes();
    InputBytes input;
    bool settled = !check;
    std::size_t lookedAt = 0; // bytes the check last saw
    for (;;) {
        // Room for a read at least as long as a pipe's buffer; grown by an
        // eighth at a time, which costs no copy (large_buffer.h), so that a
        // stream costs little more than its own bytes.
        const std::size_t leastRoom = 1 << 16;
        if (input.read_.size() - input.readSize_ < leastRoom)
            input.read_.resize(std::max<std::size_t>(input.read_.size() + input.read_.size() / 8, 1 << 20));
        const long long got =
            readSome(input.read_.data() + input.readSize_, input.read_.size() - input.readSize_);
        if (got < 0)
            throw Failure(systemError("cannot read " + name)); // a folder: "Is a directory"
        if (got == 0)
            break;
        if (input.readSize_ + std::uint64_t(got) > most)
            throw Failure("cannot read " + name + ": it brings more than " + std::to_string(most) +
                          " bytes, the most this tool reads from a stream here");
        input.readSize_ += std::size_t(got);
        if (!settled && input.readSize_ >= 2 * lookedAt) {
            settled = check(input.read_.data(), input.readSize_, false);
            lookedAt = input.readSize_;
        }
    }
    // What was kept for reads to come goes back.
    input.read_.resize(input.readSize_);
    if (!settled)
        check(input.read_.data(), input.readSize_, true);
    return input;
}

InputBytes::InputBytes(InputBytes &&other) noexcept
    : mapped_(std::exchange(other.mapped_, nullptr)), mappedSize_(std::exchange(other.mappedSize_, 0)),
      mappedSkip_(std::exchange(other.mappedSkip_, 0)), read_(std::move(other.read_)),
      readSize_(std::exchange(other.readSize_, 0))
{
}

InputBytes &InputBytes::operator=(InputBytes &&other) noexcept
{
    std::swap(mapped_, other.mapped_);
    std::swap(mappedSize_, other.mappedSize_);
    std::swap(mappedSkip_, other.mappedSkip_);
    std::swap(read_, other.read_);
    std::swap(readSize_, other.readSize_);
    return *this;
}
