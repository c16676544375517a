// A PNG's pixel data inflated ahead, on a thread of its own, and handed to
// libpng as the same PNG whose IDAT chunks hold that data as stored deflate
// blocks: libpng, left with unfiltering and converting the rows, then runs
// beside zlib instead of after it. Every other chunk goes to libpng as it is.
//
// The CRCs that libpng is then told to leave alone are checked here: a file
// whose chunks other than IDAT have a wrong CRC, run past its end, or lack
// IDAT or IEND, or whose IDAT chunks lie apart, is not taken (libpng reads
// it as it stands and says what is wrong). An IDAT chunk's wrong CRC, and
// what zlib finds wrong in the data, IDAT checksum included, end the stream
// with the message libpng gives for them.
//
// The two readings of a chunk that this and the PNG decoder's own walk for
// the eXIf chunk share are here too.
#ifndef KALVORAN_PNG_REWRAP_H
#define KALVORAN_PNG_REWRAP_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The big-endian 32-bit number at `bytes`, as PNG stores its lengths and CRCs.
std::uint32_t pngUint32(const unsigned char *bytes);

// Whether the CRC of the chunk at `chunk` (its length field first), whose
// data is `length` bytes, all within reach, matches its type and data.
bool pngChunkCrcHolds(const unsigned char *chunk, std::uint32_t length);

class PngRewrap {
public:
    // Whether the PNG in `data` (`size` bytes) is one this takes.
    static bool takes(const unsigned char *data, std::size_t size);
    // Starts inflating, on a thread of its own; throws std::system_error when
    // no thread can be had. `data` must be one that takes() takes.
    PngRewrap(const unsigned char *data, std::size_t size);
    ~PngRewrap();
    PngRewrap(const PngRewrap &) = delete;
    PngRewrap &operator=(const PngRewrap &) = delete;

    // The next bytes of the re-wrapped PNG: at most `count` into `out`, and
    // how many (fewer than `count` at its end). Where the original's IDAT
    // data turns out corrupt, it ends there, with libpng's message for it in
    // `error`.
    std::size_t read(unsigned char *out, std::size_t count, std::string &error);

private:
    void inflateAll();

    const unsigned char *data_;
    std::size_t idatStart_ = 0, idatEnd_ = 0, end_ = 0; // in the original

    // Inflated data on its way: a ring that the inflater fills and read()
    // empties.
    std::vector<unsigned char> ring_;
    std::size_t filled_ = 0, emptied_ = 0; // bytes so far, each
    bool inflated_ = false;                // the inflater is done
    std::string failure_;                  // its message, if the data is corrupt
    bool stopping_ = false;
    std::mutex lock_;
    std::condition_variable changed_;
    std::thread inflater_;

    // Where read() is in the re-wrapped stream.
    enum class Part { prefix, chunkStart, payload, chunkEnd, suffix, done } part_ = Part::prefix;
    std::size_t at_ = 0;               // in the part
    std::vector<unsigned char> piece_; // a chunk's start or end, made as it comes
    std::size_t payload_ = 0;          // inflated bytes in this chunk
    bool firstChunk_ = true, finalChunk_ = false;
};

#endif
