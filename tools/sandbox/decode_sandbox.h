// The decoders behind a wall: import decodes a picture in a process of its
// own, so that a decoder library that crashes, takes more memory or time
// than the picture explains, or is made to do what decoding never does
// (open files, reach the network, run programs) ends that decoding with a
// one-line message instead of taking the tool, the user's files or the
// machine with it. The verdicts and pixels are those of picture_decode; only
// where the decoder misbehaves does the sandbox have a word of its own:
//   NAME: FORMAT: LIBRARY crashed on this file (signal N)
//   NAME: FORMAT: LIBRARY needed more memory than the W x H picture it announces
//   NAME: FORMAT: LIBRARY took more processor time than the W x H picture it announces needs (N s)
//   NAME: FORMAT: LIBRARY tried to create or change a file, which its sandbox forbids
// How each system builds the wall is in decode_sandbox_linux.cpp and
// decode_sandbox_windows.cpp (docs/texture-tool.md and docs/windows.md say
// what it holds and what not). The fuzzers call picture_decode directly.
#ifndef KALVORAN_DECODE_SANDBOX_H
#define KALVORAN_DECODE_SANDBOX_H

#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "texture_layout.h"

// A decoded picture on its way into a texture file, as TextureLayoutJob.
class DecodedPicture {
public:
    virtual ~DecodedPicture() = default;
    // Writes the whole texture file to `out` (or checks it where the
    // decoding process wrote it); false, errno set, if a write failed.
    // Throws Failure where the decoding, finished only now, went wrong.
    virtual bool finish(std::FILE *out) = 0;
};

// A picture decoded in the tool's own process: where the system has no
// sandbox, or no child could be started, or the sandbox is a limit on the
// tool itself.
class PictureDecodedHere : public DecodedPicture {
public:
    explicit PictureDecodedHere(std::unique_ptr<TextureLayoutJob> job) : job_(std::move(job)) {}
    bool finish(std::FILE *out) override { return job_->finish(out); }

private:
    std::unique_ptr<TextureLayoutJob> job_;
};

// The texture file where the decoding process may write it itself: a
// temporary file that nobody sees before the tool has checked what was
// written into it and put it in place. Written in place (a pipe, a
// terminal), the output is written by the tool alone.
struct SandboxOutput {
    int descriptor = -1; // the temporary file, or -1
    // A stream on a copy of the descriptor that writes as the output's own.
    std::function<std::FILE *(int descriptor)> streamOn;
};

// decodePicture (picture_decode.h), the decoding in the sandbox, whose
// texture file finish() writes to the stream it is given, or, where the
// process wrote it into `output` itself, checks.
std::unique_ptr<DecodedPicture> decodeInSandbox(const unsigned char *data, std::size_t size, const std::string &name,
                                                const std::string &conversionCommand, Layout layout,
                                                const SandboxOutput &output = {});

// judgePictureStart (picture_decode.h), any decoding of a header in the
// sandbox.
bool judgeInSandbox(const unsigned char *data, std::size_t size, bool whole, const std::string &name,
                    const std::string &conversionCommand);

#endif
