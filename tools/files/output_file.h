// Writing a command's output file without ever leaving a partial one.
//
// A regular file, new or existing, is written as a temporary file in its
// own folder and put into place on commit, so a failed or interrupted
// command leaves the old file as it was. Where the system can, the
// temporary file has no name until then (Linux's O_TMPFILE, given its name
// by linkat; on Windows a file deleted when it is closed, until it is
// renamed), so that even a kill, which no handler sees, leaves nothing
// behind; elsewhere it has a short temporary name, removed again on an
// ending signal. A file that replaces another reaches the disk before it
// takes the old one's name, so that a power cut leaves the old file or the
// new one; its writeback starts while it is written, so that the last sync
// waits for little. A new file is not synced: a power cut soon after can
// only cost the new file, never another. An existing file keeps its
// permissions, its access list and extended attributes (and, where the
// process may, its owner). A symbolic link is written through: the file it
// points to is replaced, the link stays. What cannot be replaced is written
// in place, opened only once the command's input has been read and
// checked: a pipe, a terminal, a device, a file mounted onto its own name,
// and a file whose folder takes no new file. "-" is standard output, and so
// is a name of an open descriptor (/dev/stdout, /dev/fd/N): it is written
// as it stands, appended to where it was opened to append, as cat writes.
// An output that is one of the command's input files, under any name,
// standard input included, is refused.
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
    // The temporary file's descriptor, for a process of the tool's own that
    // writes the output before it is checked and put in place; -1 where the
    // output is written in place, or there is no descriptor to give.
    int temporaryDescriptor() const { return inPlace() ? -1 : descriptor_; }
    // A new stream on `fd`, a copy of temporaryDescriptor(), that writes as
    // file() does; null where none can be made.
    std::FILE *streamOn(int fd) const;
    // Flushes, checks every write and puts the file in place; throws Failure
    // on any error.
    void commit();

private:
    // Opens the output written in place; throws Failure.
    void openInPlace();
    // Makes the written temporary file durable; false with errno set on
    // failure.
    bool syncToDisk() const;
    // Keeps the temporary file once it is closed (a file the system would
    // delete on closing); false with errno set on failure.
    bool keepWhenClosed();
    // Closes descriptor_, where it is open.
    void closeDescriptor();
    // Whether the output is written in place, with no temporary file.
    bool inPlace() const { return temporary_.empty() && !unnamed_; }
    // Puts the finished temporary file in the target's place; throws Failure.
    void moveIntoPlace();

    std::string path_;      // as given on the command line, for messages
    std::string target_;    // the file that will be replaced or written in place
    std::string temporary_; // the temporary file's name, while it has one
    bool unnamed_ = false;  // a temporary file without a name (yet)
    bool deleteOnClose_ = false; // a temporary file that closing deletes (Windows)
    std::FILE *file_ = nullptr;
    // The temporary file's, a descriptor of its own that outlives the
    // stream's, where there is one.
    int descriptor_ = -1;
    bool replacing_ = false; // the target exists and is replaced
    bool committed_ = false;
};

#endif
