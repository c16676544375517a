// Writing a command's output file without ever leaving a partial one.
//
// A regular file, new or existing, is written under a short temporary name
// in its own folder and renamed into place on commit, so a failed or
// interrupted command leaves the old file as it was. A file that replaces
// another reaches the disk before it takes the old one's name, so that a
// power cut leaves the old file or the new one; its writeback starts while
// it is written, so that the last sync waits for little. A new file is not
// synced: a power cut soon after can only cost the new file, never another. An existing file keeps its permissions, its
// access list and extended attributes (and, where the process may, its
// owner). A symbolic link is written through: the file it points to is
// replaced, the link stays. What cannot be replaced is written in place,
// opened only once the command's input has been read and checked: a pipe, a
// terminal, a device, a file mounted onto its own name, and a file whose
// folder takes no new file. "-" is standard output. An output that is one of
// the command's input files, under any name, standard input included, is
// refused.
#ifndef KALVORAN_OUTPUT_FILE_H
#define KALVORAN_OUTPUT_FILE_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class OutputFile {
public:
    // Checks that the output `path` can be written and is none of `inputs`,
    // the files the command reads; throws Failure when it cannot or is.
    OutputFile(const std::string &path, const std::vector<std::string> &inputs);
    // Without a commit, a temporary file is removed again.
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    // The stream to write to; an output written in place is opened by the
    // first call. Throws Failure when it cannot be opened.
    std::FILE *file();
    // The output as messages name it.
    const std::string &name() const { return path_; }
    // Flushes, checks every write and puts the file in place; throws Failure
    // on any error.
    void commit();

private:
    // Opens the output written in place; throws Failure.
    void openInPlace();
    // Makes the written temporary file durable; false with errno set on
    // failure.
    bool syncToDisk() const;
    // Puts the finished temporary file in the target's place; throws Failure.
    void moveIntoPlace();

    std::string path_;      // as given on the command line, for messages
    std::string target_;    // the file that will be replaced or written in place
    std::string temporary_; // empty when writing in place
    std::FILE *file_ = nullptr;
    int descriptor_ = -1; // the temporary file's, where there is one
    bool replacing_ = false; // the target exists and is replaced
    bool committed_ = false;
};

#endif
