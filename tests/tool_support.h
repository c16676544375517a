// Helpers for the tests of kalvoran-texture: running it and shell commands
// in a folder, and reading pictures with ImageMagick to compare against.
#ifndef KALVORAN_TOOL_SUPPORT_H
#define KALVORAN_TOOL_SUPPORT_H

#include <string>
#include <vector>

namespace testing_support {

// The real ImageMagick, not a stand-in that may come first on PATH.
constexpr char imageMagick[] = "/usr/bin/convert";

struct Result {
    int status = -1; // exit status, or -1 after a signal or a hang
    std::string errors;
};

// Runs kalvoran-texture with `arguments` in `directory`.
Result runTool(const std::string &directory, std::vector<std::string> arguments);

// What kalvoran-texture writes on standard output; it must succeed.
std::string runToolOutput(const std::string &directory, const std::vector<std::string> &arguments);

// Runs `script` with sh in `directory`, $T naming the tool.
Result runShell(const std::string &directory, const std::string &script);

// ImageMagick's 8-bit RGBA pixels of the first frame of `file`, after
// `options` (for example -auto-orient); empty when it cannot read it.
std::vector<unsigned char> imageMagickPixels(const std::string &directory, const std::string &file,
                                             const std::string &options = "");

// The largest difference over all bytes, or -1 when the sizes differ.
int largestDifference(const std::vector<unsigned char> &a, const std::vector<unsigned char> &b);

} // namespace testing_support

#endif
