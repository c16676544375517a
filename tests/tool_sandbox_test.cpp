// kalvoran-texture's decoders in their sandbox, as a user sees them: a
// picture of every format imported with its decoder library made to
// misbehave (tests/misbehaving_library.cpp, preloaded) on its first rows.
// Each misbehaviour ends the import with the sandbox's one line, status 1,
// no output and the input as it was; what the filter forbids (creating a
// file, a socket, a program, a process) never happens; a file the library
// opens to read cannot be read, and the import goes on. In the sanitizer
// build, where the sandbox makes no filter, the sanitizer's report of a
// crash reaches standard error.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "test_support.h"
#include "tool_support.h"

using namespace testing_support;

namespace {

struct Format {
    const char *file, *format, *library;
    const char *make; // the shell command that makes `file` from picture.png
};

const Format formats[] = {
    {"picture.png", "PNG", "libpng", "true"},
    {"picture.jpg", "JPEG", "libjpeg-turbo", "convert picture.png -quality 90 picture.jpg"},
    {"picture.gif", "GIF", "giflib", "convert picture.png picture.gif"},
    {"picture.webp", "WebP", "libwebp", "convert picture.png -define webp:lossless=true picture.webp"},
    {"picture.tif", "TIFF", "libtiff", "convert picture.png -compress lzw picture.tif"},
    {"picture.heic", "HEIF", "libheif", "heif-enc -q 90 -o picture.heic picture.png >/dev/null"},
    {"picture.avif", "AVIF", "libheif", "avifenc -s 10 picture.png picture.avif >/dev/null"},
    {"picture.jxl", "JPEG XL", "libjxl", "cjxl -d 1 picture.png picture.jxl >/dev/null 2>&1"},
};

struct Misbehaviour {
    const char *order; // KALVORAN_MISBEHAVE, "MARK" standing for the mark file's path
    const char *said;  // what follows "NAME: FORMAT: LIBRARY ", a regular expression
};

const Misbehaviour misbehaviours[] = {
    {"crash", "crashed on this file \\(signal 11\\)"},
    {"memory", "needed more memory than the 256 x 256 picture it announces"},
    {"spin", "took more processor time than the 256 x 256 picture it announces needs \\([0-9]+ s\\)"},
    {"create:MARK", "tried to create or change a file, which its sandbox forbids"},
    {"socket", "tried to use the network, which its sandbox forbids"},
    {"exec:MARK", "tried to run a program, which its sandbox forbids"},
    {"fork", "tried to start a process, which its sandbox forbids"},
    // The output file, which the decoding process writes itself, is checked.
    {"scribble", "gave a picture that is not as it says"},
};

bool sanitized()
{
    return std::getenv("ASAN_OPTIONS") != nullptr;
}

class DecoderSandbox : public ::testing::Test {
protected:
    void SetUp() override
    {
        SKIP_WITHOUT_TOOLS("/usr/bin/convert", "/usr/bin/heif-enc", "/usr/bin/avifenc", "/usr/bin/cjxl");
        std::vector<std::string> names;
        for (const Format &format : formats)
            names.push_back(format.format);
        ASSERT_EQ(names, formatsTheToolReads()) << "a row of formats for each format the tool reads";
        writePng(distinctPixels(256, 256), dir.file("picture.png"));
        for (const Format &format : formats) {
            ASSERT_EQ(runShell(dir.path(), format.make).status, 0) << format.make;
            ASSERT_EQ(runTool(dir.path(), {"import", format.file, "-o", std::string(format.file) + ".dat"}).status, 0)
                << format.file;
        }
        before = filesIn(dir.path());
    }

    // Imports `format` with its library made to do `order`.
    Result misbehaving(const Format &format, const std::string &order)
    {
        return runShell(dir.path(), "KALVORAN_MISBEHAVE='" + order + "' LD_PRELOAD=\"" KALVORAN_MISBEHAVING_LIBRARY
                                    "${LD_PRELOAD:+:$LD_PRELOAD}\" exec \"$T\" import " +
                                        format.file + " -o out.dat");
    }

    ScratchDir dir;
    std::set<std::string> before;
};

std::string withMark(std::string order, const std::string &mark)
{
    const std::size_t at = order.find("MARK");
    return at == std::string::npos ? order : order.replace(at, 4, mark);
}

TEST_F(DecoderSandbox, AMisbehavingLibraryEndsTheImportInOneLine)
{
    if (sanitized())
        GTEST_SKIP() << "the sanitizer build's sandbox makes no filter and bounds no address space";
    for (const Format &format : formats) {
        const std::vector<unsigned char> input = readBytes(dir.file(format.file));
        for (const Misbehaviour &misbehaviour : misbehaviours) {
            SCOPED_TRACE(std::string(format.file) + ", " + misbehaviour.order);
            const std::string mark = dir.file("mark");
            const Result result = misbehaving(format, withMark(misbehaviour.order, mark));
            EXPECT_EQ(result.status, 1);
            const std::string expected = std::string("kalvoran-texture: ") + format.file + ": " + format.format + ": " +
                                         format.library + " " + misbehaviour.said + "\n";
            EXPECT_TRUE(std::regex_match(result.errors, std::regex(expected))) << result.errors;
            EXPECT_EQ(filesIn(dir.path()), before) << "an output, or the mark of what was forbidden, is left";
            EXPECT_TRUE(readBytes(dir.file(format.file)) == input) << "the input changed";
        }
    }
}

// A library that looks for a file finds none it may read, and the picture
// imports as it does without it.
TEST_F(DecoderSandbox, ALibraryReadsNoFile)
{
    if (sanitized())
        GTEST_SKIP() << "the sanitizer build's sandbox makes no filter";
    writeBytes(dir.file("secret"), {'s', 'e', 'c', 'r', 'e', 't'});
    for (const Format &format : formats) {
        SCOPED_TRACE(format.file);
        const Result result = misbehaving(format, "read:" + dir.file("secret"));
        EXPECT_EQ(result.status, 0) << result.errors;
        EXPECT_TRUE(readBytes(dir.file("out.dat")) == readBytes(dir.file(std::string(format.file) + ".dat")))
            << "the texture differs from the import's without the library's misbehaviour";
        std::remove(dir.file("out.dat").c_str());
    }
}

// The texture is the same whether the decoding process writes the output
// itself (a new file, a replacement) or the tool passes it on (standard
// output, or with that path off); where the tool passes it on, a library
// that writes into the files it finds open has none to spoil.
TEST_F(DecoderSandbox, EveryWayToTheOutputGivesTheSameTexture)
{
    const std::string scribbling =
        "KALVORAN_MISBEHAVE=scribble LD_PRELOAD=\"" KALVORAN_MISBEHAVING_LIBRARY "${LD_PRELOAD:+:$LD_PRELOAD}\" ";
    const std::string ways[] = {
        "exec \"$T\" import FILE -o out.dat",
        "echo old > out.dat && exec \"$T\" import FILE -o out.dat",
        "exec \"$T\" import FILE -o - > out.dat",
        "KALVORAN_PLAIN_PATHS=sandbox-writes-output exec \"$T\" import FILE -o out.dat",
        scribbling + "exec \"$T\" import FILE -o - > out.dat",
        scribbling + "KALVORAN_PLAIN_PATHS=sandbox-writes-output exec \"$T\" import FILE -o out.dat",
    };
    for (const Format &format : formats) {
        const std::vector<unsigned char> expected = readBytes(dir.file(std::string(format.file) + ".dat"));
        for (std::string way : ways) {
            way.replace(way.find("FILE"), 4, format.file);
            SCOPED_TRACE(way);
            const Result result = runShell(dir.path(), way);
            EXPECT_EQ(result.status, 0) << result.errors;
            EXPECT_TRUE(readBytes(dir.file("out.dat")) == expected) << "the texture differs";
            std::remove(dir.file("out.dat").c_str());
        }
    }
}

// In the sanitizer build a crash in the decoder is the sanitizer's report
// on standard error, the import refused, with nothing left behind.
TEST_F(DecoderSandbox, TheSanitizersReportACrashInTheDecoder)
{
    if (!sanitized())
        GTEST_SKIP() << "for the sanitizer build";
    for (const Format &format : formats) {
        SCOPED_TRACE(format.file);
        const Result result = misbehaving(format, "crash");
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.errors.find("ERROR: AddressSanitizer: SEGV"), std::string::npos) << result.errors;
        EXPECT_NE(result.errors.find(std::string("kalvoran-texture: ") + format.file + ": " + format.format + ": " +
                                     format.library),
                  std::string::npos)
            << result.errors;
        EXPECT_EQ(filesIn(dir.path()), before);
    }
}

} // namespace
