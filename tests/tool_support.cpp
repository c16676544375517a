// Helpers for the tests of kalvoran-texture; see tool_support.h.
#include "tool_support.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "test_support.h"

namespace testing_support {

namespace {

// How `process` ended, within a minute.
Result resultOf(ChildProcess &process)
{
    Result result;
    if (process.waitForExit(60.0) && WIFEXITED(process.exitStatus()))
        result.status = WEXITSTATUS(process.exitStatus());
    result.errors = process.errorOutput();
    return result;
}

} // namespace

Result runTool(const std::string &directory, std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), KALVORAN_TEXTURE_EXECUTABLE);
    ChildProcess tool(arguments, directory);
    return resultOf(tool);
}

std::string runToolOutput(const std::string &directory, const std::vector<std::string> &arguments)
{
    ScratchDir capture;
    std::vector<std::string> shell = {"/bin/sh", "-c", "exec \"$0\" \"$@\" > " + capture.file("out"),
                                      KALVORAN_TEXTURE_EXECUTABLE};
    shell.insert(shell.end(), arguments.begin(), arguments.end());
    ChildProcess tool(shell, directory);
    EXPECT_TRUE(tool.waitForExit(60.0));
    EXPECT_EQ(tool.exitStatus(), 0) << tool.errorOutput();
    const std::vector<unsigned char> out = readBytes(capture.file("out"));
    return std::string(out.begin(), out.end());
}

Result runShell(const std::string &directory, const std::string &script)
{
    setenv("T", KALVORAN_TEXTURE_EXECUTABLE, 1);
    ChildProcess shell({"/bin/sh", "-c", script, "sh"}, directory);
    return resultOf(shell);
}

std::vector<unsigned char> imageMagickPixels(const std::string &directory, const std::string &file,
                                             const std::string &options)
{
    runShell(directory, std::string(imageMagick) + " '" + file + "[0]' " + options +
                            " -depth 8 rgba:magick-pixels.rgba");
    std::vector<unsigned char> pixels = readBytes(directory + "/magick-pixels.rgba");
    std::remove((directory + "/magick-pixels.rgba").c_str());
    return pixels;
}

int largestDifference(const std::vector<unsigned char> &a, const std::vector<unsigned char> &b)
{
    if (a.size() != b.size())
        return -1;
    int largest = 0;
    for (std::size_t k = 0; k < a.size(); k++)
        largest = std::max(largest, std::abs(int(a[k]) - int(b[k])));
    return largest;
}

} // namespace testing_support
