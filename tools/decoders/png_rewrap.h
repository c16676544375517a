// A PNG's pixel data inflated ahead, on a thread of its own, and handed to
// libpng as the same PNG whose IDAT chunks hold that data as stored deflate
// blocks: libpng, left with unfiltering and converting the rows, then runs
// beside zlib instead of after it. Every other chunk goes to libpng as it is.
// On one core the data is inflated on libpng's own thread instead, a little
// ahead of what libpng asks for. Either way the stream's checksum is taken
// here, over the data as it is inflated, several times as fast as zlib
// takes it; on one core that is what the re-wrap gains, against copying
// the data twice more.
//
// It is a fast path only, for the PNGs that libpng would read without a
// word of complaint about their pixel data: it takes a PNG whose chunks
// other than IDAT have right CRCs, whose IDAT chunks lie together, and whose
// zlib stream starts with a header that names the 32 KiB window and no
// dictionary. Where that stream then turns out not to be exactly what the
// rows need (a wrong IDAT CRC, corrupt data, a wrong checksum, an end
// missing, bytes past the end, more or less data than the rows take), the
// re-wrapped PNG stops short of its end, and the decoder reads the original
// through libpng alone, so that libpng's own verdict stands.
//
// The two readings of a chunk that this and the PNG decoder's own walk for
// the eXIf chunk share are here too.
#ifndef KALVORAN_PNG_REWRAP_H
#define KALVORAN_PNG_REWRAP_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include <zlib.h>

// The big-endian 32-bit number at `bytes`, as PNG stores its lengths and CRCs.
std::uint32_t pngUint32(const unsigned char *bytes);

// Whether the CRC of the chunk at `chunk` (its length field first), whose
// data is `length` bytes, all within reach, matches its type and data.
bool pngChunkCrcHolds(const unsigned char *chunk, std::uint32_t length);

class PngRewrap {
public:
    // Whether the PNG in `data` (`size` bytes) is one this takes.
    static bool takes(const unsigned char *data, std::size_t size);
    // Starts inflating, on a thread of its own where `onThreadOfItsOwn`;
    // throws std::system_error when no thread can be had. `data` must be
    // one that takes() takes.
    PngRewrap(const unsigned char *data, std::size_t size, bool onThreadOfItsOwn);
    ~PngRewrap();
    PngRewrap(const PngRewrap &) = delete;
    PngRewrap &operator=(const PngRewrap &) = delete;

    // The next bytes of the re-wrapped PNG: at most `count` into `out`, and
    // how many: fewer than `count` at its end, or where the original's IDAT
    // data turns out not to be what the rows need.
    std::size_t read(unsigned char *out, std::size_t count);

private:
    // The inflater's loop, on its own thread.
    void inflateAll();
    // Inflates into the `room` bytes free in the ring from where it is
    // free, or takes the next IDAT chunk, or ends the inflating (inflated_).
    void inflateSome(std::size_t room);
    // The ring's room from where it is free: none where it is full.
    std::size_t roomInRing() const;

    const unsigned char *data_;
    std::size_t idatStart_ = 0, idatEnd_ = 0, end_ = 0; // in the original
    std::uint64_t rowBytes_ = 0; // what the rows take inflated, filter bytes included

    // Inflated data on its way: a ring that the inflater fills and read()
    // empties.
    std::vector<unsigned char> ring_;
    std::size_t filled_ = 0, emptied_ = 0; // bytes so far, each
    bool inflated_ = false;                // the inflater is done
    bool exact_ = false;                   // and found the data to be what the rows need
    bool stopping_ = false;
    std::mutex lock_;
    std::condition_variable changed_;
    std::thread inflater_; // none on one core

    // The inflater's own: zlib's stream, the next IDAT chunk to take, the
    // checksum of the data inflated so far and the last 4 bytes of the
    // stream taken, which hold its checksum once it ends.
    z_stream stream_{};
    std::size_t nextChunk_ = 0;
    bool ended_ = false, exactSoFar_ = false;
    std::uint32_t checksum_ = 1;
    unsigned char lastTaken_[4] = {};

    // Where read() is in the re-wrapped stream.
    enum class Part { prefix, chunkStart, payload, chunkEnd, suffix, done } part_ = Part::prefix;
    std::size_t at_ = 0;               // in the part
    std::vector<unsigned char> piece_; // a chunk's start or end, made as it comes
    std::size_t payload_ = 0;          // inflated bytes in this chunk
    bool firstChunk_ = true, finalChunk_ = false;
};

#endif
