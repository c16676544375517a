// Finishing a kalvoran-texture command's output, the same on every system;
// see output_file.h. Opening it and moving it into place live in
// output_file_posix.cpp and output_file_windows.cpp.
#include "output_file.h"

#include <cerrno>
#include <cstdio>

#include "ending_signals.h"
#include "tool_failure.h"

OutputFile::~OutputFile()
{
    if (file_ != nullptr && file_ != stdout)
        std::fclose(file_);
    closeDescriptor();
    if (!committed_ && !temporary_.empty()) {
        std::remove(temporary_.c_str());
        removeOnEndingSignal("");
    }
}

std::FILE *OutputFile::file()
{
    if (file_ == nullptr && !committed_)
        openInPlace();
    return file_;
}

void OutputFile::commit()
{
    const std::string cannotWrite = "cannot write " + path_;
    std::FILE *file = this->file();
    // A replacement reaches the disk before it takes the old file's name.
    bool written = std::fflush(file) == 0 && !std::ferror(file) && (!replacing_ || inPlace() || syncToDisk()) &&
                   (inPlace() || keepWhenClosed());
    int error = errno;
    file_ = nullptr;
    if (file != stdout) {
        written = std::fclose(file) == 0 && written;
        if (!written && errno != 0)
            error = errno;
    }
    errno = error;
    if (!written)
        throw Failure(systemError(cannotWrite));
    if (!inPlace())
        moveIntoPlace();
    closeDescriptor();
    committed_ = true;
}
