// How kalvoran-texture's parts report what went wrong: a Failure ends the
// command with its message and exit status 1, a UsageError with the usage
// text and exit status 2.
#ifndef KALVORAN_TOOL_FAILURE_H
#define KALVORAN_TOOL_FAILURE_H

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// `what` followed by the system's reason for the last failed call.
inline std::string systemError(const std::string &what)
{
    return what + ": " + std::strerror(errno);
}

#endif
