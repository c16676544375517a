// Whole-file reading for kalvoran-texture, from a named file or from
// standard input alike; see file_input.h.
#include "file_input.h"

#include <cstdio>

#include "tool_failure.h"

std::string inputName(const std::string &path)
{
    return path == standardStreamName ? "standard input" : path;
}

std::vector<unsigned char> readWholeInput(const std::string &path)
{
    const bool fromStandardInput = path == standardStreamName;
    std::FILE *in = fromStandardInput ? stdin : std::fopen(path.c_str(), "rb");
    if (in == nullptr)
        throw Failure(systemError("cannot open " + path));
    std::vector<unsigned char> bytes;
    unsigned char chunk[1 << 16];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, in)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    // A folder opens, then fails its first read with "Is a directory".
    const bool failed = std::ferror(in);
    const int readError = errno;
    if (!fromStandardInput)
        std::fclose(in);
    errno = readError;
    if (failed)
        throw Failure(systemError("cannot read " + inputName(path)));
    return bytes;
}
