// Decoding a picture of any format the tool reads: the format told by the
// first bytes in one place, the editor's limits applied to the sides before
// any pixel is allocated, and one decoder per format behind them.
#ifndef KALVORAN_PICTURE_DECODE_H
#define KALVORAN_PICTURE_DECODE_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "picture_decoders.h"
#include "picture_format.h"
#include "texture_layout.h"
#include "tool_failure.h"

// The names of the formats the tool reads, in the table's order and joined
// as a sentence lists them, the last by `lastJoin`: "PNG, JPEG, GIF, WebP
// and TIFF"; `withNotes` adds what --help says of each, as in "GIF (first
// frame)".
std::string formatsRead(const std::string &lastJoin, bool withNotes);

// Throws Failure with one line, that starts with `name`, unless `data`
// (`size` bytes) starts as a picture of a format the tool reads: the line
// says that the input is empty, or names the format found and suggests
// `conversionCommand`, which converts it, or says that it is no picture the
// tool knows.
void refuseUnreadPicture(const unsigned char *data, std::size_t size, const std::string &name,
                         const std::string &conversionCommand);

// Judges the first `size` bytes of a picture (all of it where `whole`):
// refuses, as decodePicture would, what is no picture of a format the tool
// reads (refuseUnreadPicture), and, once its header has arrived, a picture
// whose header its decoder refuses or whose sides or memory the limits
// refuse. True once the bytes settle it, false while the header is still to
// come. What only the whole picture can tell (that its bytes hold as many
// pixels as its header claims) is left to decodePicture.
// `usableMemory` is the memory the limits hold the picture to
// (usableMemoryBytes() of the process that judges it).
bool judgePictureStart(const unsigned char *data, std::size_t size, bool whole, const std::string &name,
                       const std::string &conversionCommand, std::uint64_t usableMemory = usableMemoryBytes());

// The picture in `data` (`size` bytes), of the format its first bytes tell,
// decoded on its way into a texture file in `layout`, which finish() writes.
// `name` names the picture in messages, `conversionCommand` is the command
// a refusal of an unread format suggests. Throws Failure with one line that
// starts with the name and says what is wrong.
std::unique_ptr<TextureLayoutJob> decodePicture(const unsigned char *data, std::size_t size, const std::string &name,
                                                const std::string &conversionCommand, Layout layout);

// The same with the decoder of `format`, whatever the bytes start with, and
// refusing pictures of more than `allowedPixels` pixels, or whose decoding
// takes more (the fuzzers keep their pictures small with it).
std::unique_ptr<TextureLayoutJob> decodePictureAs(PictureFormat format, const unsigned char *data, std::size_t size,
                                                  const std::string &name, Layout layout, std::uint64_t allowedPixels);

// What decodePictureAs does, into the room that `roomFor` gives for each
// header that passes the limits (of `allowedPixels` and `usableMemory`),
// which it may call again as bufferFor is. Throws Failure as decodePicture
// does, and lets std::bad_alloc through, for the caller to tell.
void decodePictureInto(PictureFormat format, const unsigned char *data, std::size_t size, const std::string &name,
                       std::uint64_t allowedPixels, std::uint64_t usableMemory,
                       const std::function<unsigned char *(const PictureHeader &header)> &roomFor);

// The name of the library that decodes `format`, for messages.
const char *decoderLibraryName(PictureFormat format);

// A refusal of the picture NAME of `format`, in its one line:
// "NAME: FORMAT: WHAT".
Failure refusalOf(const std::string &name, PictureFormat format, const std::string &what);

// Opens the libraries of `format`'s decoder where the build loads them on
// demand (ON_DEMAND in decoders/picture-formats.cmake: libheif, libjxl) and
// fills its table of their functions (decoder_support.h); for any other
// format, and once they are open, it does nothing. Throws Failure with one
// line, "NAME: HEIF: libheif cannot be loaded (why)", where a library cannot
// be opened or lacks a function. decodePictureInto and judgePictureStart
// call it; the sandbox calls it before it forks, since its child may open
// no file.
void loadDecoderLibrary(PictureFormat format, const std::string &name);

#endif
