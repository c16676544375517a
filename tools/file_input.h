// Reading a command's input, a file or standard input, whole into memory.
#ifndef KALVORAN_FILE_INPUT_H
#define KALVORAN_FILE_INPUT_H

#include <string>
#include <vector>

// The name that stands for standard input or output on the command line.
constexpr char standardStreamName[] = "-";

// All bytes of the file at `path`, or of standard input for "-". Throws
// Failure when the file cannot be opened or read (a folder among them).
std::vector<unsigned char> readWholeInput(const std::string &path);

// How a message names the input `path`.
std::string inputName(const std::string &path);

#endif
