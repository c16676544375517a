// Writing a command's output file without ever leaving a partial one.
//
// A regular file, new or existing, is written under a short temporary name
// in its own folder and renamed into place on commit, so a failed command
// leaves the old file as it was; an existing file keeps its permissions
// (and, where the process may, its owner). A symbolic link is written
// through: the file it points to is replaced, the link stays. Anything that
// is not a regular file (a pipe, a terminal, a device) is never replaced:
// it is written directly, in order. "-" is standard output. An output that
// is one of the command's input files, under any name, is refused.
#ifndef KALVORAN_OUTPUT_FILE_H
#define KALVORAN_OUTPUT_FILE_H

#include <cstdio>
#include <string>
#include <vector>

class OutputFile {
public:
    // Opens the output `path` for writing; `inputs` are the files the command
    // reads. Throws Failure when `path` cannot be written or is an input.
    OutputFile(const std::string &path, const std::vector<std::string> &inputs);
    // Without a commit, a temporary file is removed again.
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    std::FILE *file() { return file_; }
    // The output as messages name it.
    const std::string &name() const { return path_; }
    // Flushes, checks every write and puts the file in place; throws Failure
    // on any error.
    void commit();

private:
    // Puts the finished temporary file in the target's place; throws Failure.
    void moveIntoPlace();

    std::string path_;      // as given on the command line, for messages
    std::string target_;    // the regular file that will be replaced
    std::string temporary_; // empty when writing directly
    std::FILE *file_ = nullptr;
    bool committed_ = false;
};

#endif
