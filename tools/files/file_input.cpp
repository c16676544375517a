// Whole-input reading, the parts that are the same on every system; see
// file_input.h. Opening, mapping and reading live in file_input_posix.cpp
// and file_input_windows.cpp.
#include "file_input.h"

#include <utility>

std::string inputName(const std::string &path)
{
    return path == standardStreamName ? "standard input" : path;
}

InputBytes::InputBytes(InputBytes &&other) noexcept
    : mapped_(std::exchange(other.mapped_, nullptr)), mappedSize_(std::exchange(other.mappedSize_, 0)),
      read_(std::move(other.read_))
{
}

InputBytes &InputBytes::operator=(InputBytes &&other) noexcept
{
    std::swap(mapped_, other.mapped_);
    std::swap(mappedSize_, other.mappedSize_);
    std::swap(read_, other.read_);
    return *this;
}
