// The coded pictures inside a HEIF or AVIF file, held to the sides the file
// announces. libheif hands each picture's coded stream to libde265 (HEVC)
// or dav1d (AV1), which allocate what the stream's own parameters ask,
// whatever the file's `ispe` says: a 601-byte HEIC that announces 13 x 9
// can ask libde265 for 26742 x 25390. So the HEIF decoder puts a decoder
// plugin of its own in front of libheif's, which reads the parameters of
// every stream before it passes the stream on, and refuses one whose
// pictures would take more pixels than the file announced. It also tells
// each stream's item by its data, and holds the picture decoded to the
// sides that item announces.
#ifndef KALVORAN_HEIF_STREAMS_H
#define KALVORAN_HEIF_STREAMS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "heif_boxes.h"

struct heif_context;

// The pixels a coded stream's pictures may take, as the stream's parameters
// give them: an HEVC stream's pictures (each slice that starts one) times
// the largest sides of its sequence parameter sets; an AV1 stream's frames
// times the largest frame its sequence header allows (a frame that sets
// its own size may be up to twice the sequence's largest sides, so a
// quarter of that). Sets `damage` to what is wrong where the parameters
// cannot be read, and then returns UINT64_MAX. The stream is as libheif
// hands it on: HEVC NAL units each after a 4-byte length, AV1 OBUs.
std::uint64_t hevcStreamPixels(const unsigned char *data, std::size_t size, std::string *damage);
std::uint64_t av1StreamPixels(const unsigned char *data, std::size_t size, std::string *damage);

// An HEVC stream's bytes up to its second picture, or all of them.
std::size_t hevcFirstPictureBytes(const unsigned char *data, std::size_t size);

// Puts the bounding plugins in front of libheif's decoders in `context`,
// allowing its coded streams `pixels` pixels in all. Each stream is told
// by its data as one of the coded `items` of the file, whose sides its
// picture is cropped to, and refused where it is none of them or smaller.
// dav1d decodes each AV1 picture on `threadsPerPicture` threads.
void boundHeifStreams(heif_context *context, std::uint64_t pixels, const std::vector<HeifCodedItem> &items,
                      unsigned threadsPerPicture);

// Why the last bounding plugin refused a stream, or "" where none did.
std::string heifStreamRefusal();

#endif
