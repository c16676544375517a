// The decoders' sandbox where the system gives the tool none of its own
// (neither Linux nor Windows): the decoding runs in the tool's process, held
// only by picture_decode's limits; see decode_sandbox.h.
#include "decode_sandbox.h"

#include "picture_decode.h"

std::unique_ptr<DecodedPicture> decodeInSandbox(const unsigned char *data, std::size_t size, const std::string &name,
                                                const std::string &conversionCommand, Layout layout,
                                                const SandboxOutput &)
{
    return std::make_unique<PictureDecodedHere>(decodePicture(data, size, name, conversionCommand, layout));
}

bool judgeInSandbox(const unsigned char *data, std::size_t size, bool whole, const std::string &name,
                    const std::string &conversionCommand)
{
    return judgePictureStart(data, size, whole, name, conversionCommand);
}
