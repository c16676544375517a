// kalvoran-texture's decoders in their sandbox, as a user sees them: a
// picture of every format imported with its decoder library made to
// misbehave (tests/misbehaving_library.cpp, preloaded) on its first rows.
// Each misbehaviour ends the import with the sandbox's one line, status 1,
// no output and the input as it was; what the filter forbids (creating a
// file, a socket, a program, a process) never happens; a file the library
// opens to read cannot be read, and the import goes on. In the sanitizer
// build, where the sandbox makes no filter, the sanitizer's report of a
// crash reaches standard error. The libraries loaded on demand (libheif,
// libjxl) are opened before the sandbox starts, only for a picture of
// their formats: the tool does not link them, runs and imports every other
// format where they cannot be loaded, and says so in one line for their own.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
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

// The sonames of the libraries that the tool opens on demand, by the
// name of the library the tool's messages give (libheif), as the build wrote
// them into its decoder_libraries.h.
std::map<std::string, std::set<std::string>> librariesOnDemand()
{
    std::ifstream rows(KALVORAN_BINARY_DIR "/generated/decoder_libraries.h");
    std::stringstream text;
    text << rows.rdbuf();
    const std::string header = text.str();
    std::map<std::string, std::string> libraryOf;
    const std::regex named("DECODER_LIBRARY\\((\\w+), \"([^\"]+)\"\\)");
    for (auto row = std::sregex_iterator(header.begin(), header.end(), named); row != std::sregex_iterator(); ++row)
        libraryOf[(*row)[1]] = (*row)[2];
    std::map<std::string, std::set<std::string>> sonames;
    const std::regex onDemand("ON_DEMAND_LIBRARY\\((\\w+), \\w+, \"([^\"]+)\"\\)");
    for (auto row = std::sregex_iterator(header.begin(), header.end(), onDemand); row != std::sregex_iterator();
         ++row)
        sonames[libraryOf[(*row)[1]]].insert((*row)[2]);
    return sonames;
}

// With each library loaded on demand made unloadable in turn (a file of its
// soname that is no library, first on LD_LIBRARY_PATH), the tool starts,
// and imports every picture of the other formats, from a file and from a
// pipe; a picture of its own formats is refused in one line that names it,
// nothing written. A program linked with the library would not start.
TEST_F(DecoderSandbox, OpensTheLibrariesLoadedOnDemandOnlyForTheirPictures)
{
    const std::map<std::string, std::set<std::string>> onDemand = librariesOnDemand();
    const std::vector<std::string> notLinked = {"libheif", "libjxl"};
    for (const std::string &library : notLinked)
        EXPECT_EQ(onDemand.count(library), 1u) << "the build does not load " << library << " on demand";
    const Result needed = runShell(dir.path(), "readelf -d \"$T\" | grep NEEDED > needed");
    ASSERT_EQ(needed.status, 0) << needed.errors;
    const std::vector<unsigned char> neededBytes = readBytes(dir.file("needed"));
    const std::string linked(neededBytes.begin(), neededBytes.end());
    ASSERT_NE(linked.find("[libc.so.6]"), std::string::npos) << linked;
    for (const std::string &library : notLinked)
        EXPECT_EQ(linked.find("[" + library), std::string::npos) << "kalvoran-texture links " << library;
    for (const auto &[library, sonames] : onDemand)
        for (const std::string &soname : sonames)
            EXPECT_EQ(linked.find("[" + soname + "]"), std::string::npos) << "kalvoran-texture links " << soname;
    std::remove(dir.file("needed").c_str());
    // libheif, opened later, takes the tool's dav1d_open (which bounds
    // dav1d's threads) before libdav1d's only where the tool exports it.
    const std::string exported = "readelf --dyn-syms -W \"$T\" | grep -Eq ' FUNC +GLOBAL .* [0-9]+ dav1d_open$'";
    EXPECT_EQ(runShell(dir.path(), exported).status, 0) << "kalvoran-texture does not export dav1d_open";
    for (const auto &[broken, sonames] : onDemand) {
        SCOPED_TRACE(broken + " unloadable");
        std::string unloadable = "rm -rf unloadable && mkdir unloadable";
        for (const std::string &soname : sonames)
            unloadable += " && echo 'no library' > unloadable/" + soname;
        ASSERT_EQ(runShell(dir.path(), unloadable).status, 0);
        const std::string run = "LD_LIBRARY_PATH=\"$PWD/unloadable${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}\" \"$T\" ";
        const Result version = runShell(dir.path(), run + "--version >/dev/null");
        EXPECT_EQ(version.status, 0) << version.errors;
        for (const Format &format : formats)
            for (const bool piped : {false, true}) {
                SCOPED_TRACE(std::string(format.file) + (piped ? " piped" : ""));
                const std::string file = format.file;
                const Result result = runShell(dir.path(), piped ? "cat " + file + " | " + run + "import - -o out.dat"
                                                                 : run + "import " + file + " -o out.dat");
                if (format.library != broken) {
                    EXPECT_EQ(result.status, 0) << result.errors;
                    EXPECT_TRUE(readBytes(dir.file("out.dat")) ==
                                readBytes(dir.file(std::string(format.file) + ".dat")));
                    std::remove(dir.file("out.dat").c_str());
                    continue;
                }
                EXPECT_EQ(result.status, 1);
                const std::string expected = std::string("kalvoran-texture: [^:\n]+: ") + format.format + ": " +
                                             broken + " cannot be loaded \\([^\n]*unloadable/[^\n]+\\)\n";
                EXPECT_TRUE(std::regex_match(result.errors, std::regex(expected))) << result.errors;
                EXPECT_FALSE(std::ifstream(dir.file("out.dat")).good()) << "an output is left";
            }
    }
}

} // namespace
