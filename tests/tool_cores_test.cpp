// kalvoran-texture on several cores and within its limits: the fast paths
// and the layout's blocks side by side against the plain path on one core,
// pictures at the edges of the limits, the memory a cgroup or an address
// space leaves, streams that go on past their pictures, and streams judged
// by their first bytes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>

#include <cstdio> // jpeglib.h needs FILE and size_t declared first

#include <jpeglib.h>

#include "test_support.h"
#include "tool_support.h"

using namespace testing_support;

namespace {

// Pictures that stretch what the layouts and limits must take: a file row
// longer than a layout block, a flat arithmetic-coded JPEG (which codes a
// block in far less than a bit), one TIFF strip larger than libtiff may
// allocate at once, and an export wider than libpng writes by default.
TEST(TextureTool, PicturesAtTheEdgesOfTheLimitsImportAndExport)
{
    SKIP_WITHOUT_TOOLS(imageMagick, "jpegtran");
    ScratchDir dir;
    // 2 x 300000 upright: file rows of 300000 pixels, longer than a block.
    const Image tall = distinctPixels(2, 300000);
    writePng(tall, dir.file("tall.png"));
    ASSERT_EQ(runTool(dir.path(), {"import", "tall.png", "-o", "tall.dat"}).status, 0);
    const std::vector<unsigned char> upright = readBytes(dir.file("tall.dat"));
    ASSERT_EQ(upright.size(), 12u + 2 * 300000 * 4);
    EXPECT_EQ(std::vector<unsigned char>(upright.begin(), upright.begin() + 12), textureFileBytes(300000, 2, 4, {}));
    for (int r = 0; r < 2; r++)
        for (int c = 0; c < 300000; c += 997)
            ASSERT_TRUE(std::equal(tall.at(r, 299999 - c), tall.at(r, 299999 - c) + 4, &upright[12 + (std::size_t(r) * 300000 + c) * 4]))
                << "file row " << r << ", pixel " << c;

    ASSERT_EQ(runShell(dir.path(), std::string(imageMagick) + " -size 6000x6000 xc:gray50 -quality 90 flat.jpg && "
                                                             "jpegtran -arithmetic -outfile flat.jpg flat.jpg")
                  .status,
              0);
    ASSERT_LT(readBytes(dir.file("flat.jpg")).size(), 1000u);
    const Result flat = runTool(dir.path(), {"import", "--as-is", "flat.jpg", "-o", "flat.dat"});
    EXPECT_EQ(flat.status, 0) << flat.errors;
    EXPECT_EQ(readBytes(dir.file("flat.dat")).size(), 12u + 6000 * 6000 * 4);

    writeBytes(dir.file("strip.tif"), tiffOfOneStrip(8200, 8200));
    const Result strip = runTool(dir.path(), {"import", "--as-is", "strip.tif", "-o", "/dev/null"});
    EXPECT_EQ(strip.status, 0) << strip.errors;

    // A texture 1100000 pixels high is a picture as wide, upright.
    writeSparseTextureFile(dir.file("wide.dat"), 1, 1100000);
    const Result exported = runTool(dir.path(), {"export", "wide.dat", "-o", "wide.png"});
    EXPECT_EQ(exported.status, 0) << exported.errors;
    ASSERT_EQ(runTool(dir.path(), {"import", "wide.png", "-o", "back.dat"}).status, 0);
    EXPECT_TRUE(readBytes(dir.file("back.dat")) == readBytes(dir.file("wide.dat")));
}

// Pictures large enough to be decoded and laid out on several cores (a PNG's
// inflating beside its unfiltering, the layout's blocks side by side) give,
// upright and as is, the file that one core gives, byte for byte; a broken
// one is refused with the same line.
TEST(TextureTool, ManyCoresGiveWhatOneCoreGives)
{
    SKIP_WITHOUT_TOOLS(imageMagick, "jpegtran", "python3");
    ScratchDir dir;
    const Result base = runShell(dir.path(), std::string(imageMagick) +
                                                 " -size 1200x1100 -seed 11 plasma:fractal -blur 0x1 -depth 8 base.png");
    ASSERT_EQ(base.status, 0) << base.errors;
    struct {
        const char *file;
        std::string make; // from base.png
        bool refused;     // broken so that it is refused
    } const cases[] = {
        {"420.jpg", "convert base.png -quality 90 420.jpg", false},
        {"422.jpg", "convert base.png -quality 90 -sampling-factor 2x1 422.jpg", false},
        {"444.jpg", "convert base.png -quality 90 -sampling-factor 1x1 444.jpg", false},
        {"grey.jpg", "convert base.png -colorspace Gray -quality 90 grey.jpg", false},
        {"cmyk.jpg", "convert base.png -colorspace CMYK -quality 90 cmyk.jpg", false},
        {"arithmetic.jpg", "convert base.png -quality 90 a.jpg && jpegtran -arithmetic -outfile arithmetic.jpg a.jpg", false},
        {"restarts.jpg", "convert base.png -quality 90 a.jpg && jpegtran -restart 1 -outfile restarts.jpg a.jpg", false},
        {"turned.jpg", "convert base.png -quality 90 -orient RightTop turned.jpg", false},
        {"cut.jpg", "convert base.png -quality 90 a.jpg && head -c $(($(stat -c %s a.jpg) * 2 / 3)) a.jpg > cut.jpg", true},
        {"flipped.jpg", "convert base.png -quality 90 a.jpg && python3 -c 'import sys; d = bytearray(open(\"a.jpg\", "
                        "\"rb\").read()); d[len(d) * 2 // 3] ^= 0x5a; open(\"flipped.jpg\", \"wb\").write(d)'", false},
        {"photo.png", "convert base.png photo.png", false},
        {"cut.png", "convert base.png a.png && head -c $(($(stat -c %s a.png) * 2 / 3)) a.png > cut.png", true},
        {"corrupt.png", "convert base.png a.png && python3 -c 'import sys; d = bytearray(open(\"a.png\", \"rb\").read()); "
                        "d[len(d) // 2] ^= 0x5a; open(\"corrupt.png\", \"wb\").write(d)'", true},
        {"bad-checksum.png", "convert base.png a.png && python3 " + std::string(KALVORAN_SOURCE_DIR) +
                                 "/tests/png_with_bad_checksum.py a.png bad-checksum.png", true},
        {"photo.gif", "convert base.png -colors 256 photo.gif", false},
        {"cut.gif", "convert base.png -colors 256 a.gif && head -c $(($(stat -c %s a.gif) * 2 / 3)) a.gif > cut.gif", true},
        {"lossy.jxl", "cjxl --quiet -d 1 base.png lossy.jxl", false},
        {"lossless.jxl", "cjxl --quiet -d 0 -e 1 base.png lossless.jxl", false},
        {"cut.jxl", "cjxl --quiet -d 1 base.png a.jxl && head -c $(($(stat -c %s a.jxl) * 2 / 3)) a.jxl > cut.jxl", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const Result made = runShell(dir.path(), "/usr/bin/" + c.make);
        ASSERT_EQ(made.status, 0) << made.errors;
        for (const char *layout : {"", " --as-is"}) {
            SCOPED_TRACE(*layout ? "as is" : "upright");
            const Result one = runShell(dir.path(), std::string("exec taskset -c 0 \"$T\" import") + layout + " " +
                                                        c.file + " -o one.dat");
            const Result many = runShell(dir.path(), std::string("exec \"$T\" import") + layout + " " + c.file +
                                                         " -o many.dat");
            EXPECT_EQ(many.status, one.status);
            EXPECT_EQ(many.errors, one.errors);
            EXPECT_EQ(one.status, c.refused ? 1 : 0) << one.errors;
            EXPECT_TRUE(readBytes(dir.file("many.dat")) == readBytes(dir.file("one.dat"))) << "the files differ";
            std::remove(dir.file("one.dat").c_str());
            std::remove(dir.file("many.dat").c_str());
        }
    }
}

// The import's fast paths give the plain path's verdict, message and bytes
// on PNGs whose zlib streams are not quite what the rows need: accepted or
// refused as libpng alone takes them, on all cores and on one.
TEST(TextureTool, FastPathsGiveThePlainPathsVerdict)
{
    ScratchDir dir;
    const std::uint32_t width = 1024, height = 1024;
    // Rows that repeat every third row, so that the stream reaches 3 KiB back.
    std::vector<unsigned char> rows;
    for (std::uint32_t y = 0; y < height; y++) {
        rows.push_back(0); // filter: none
        for (std::uint32_t x = 0; x < width; x++)
            rows.push_back(static_cast<unsigned char>(x * 7 + (y % 3) * 50 + (x * x >> 9)));
    }
    std::vector<unsigned char> pastTheRows = rows;
    pastTheRows.insert(pastTheRows.end(), 5000, 0x33);
    std::vector<unsigned char> wrongChecksumPastTheRows = zlibStream(pastTheRows, 15, true);
    wrongChecksumPastTheRows.back() ^= 0x01;
    std::vector<unsigned char> withoutChecksum = zlibStream(rows, 15, true);
    withoutChecksum.resize(withoutChecksum.size() - 4);
    std::vector<unsigned char> wrongChecksum = zlibStream(rows, 15, true);
    wrongChecksum.back() ^= 0x01;
    std::vector<unsigned char> shortOfTheRows(rows.begin(), rows.end() - 3000);
    struct {
        const char *file;
        std::vector<unsigned char> stream;
        bool refused;
    } const cases[] = {
        {"whole.png", zlibStream(rows, 15, true), false},
        {"never-ends.png", zlibStream(rows, 15, false), true},
        {"without-checksum.png", withoutChecksum, true},
        {"wrong-checksum.png", wrongChecksum, true},
        {"window-too-small.png", zlibStream(rows, 8, true), true},
        {"past-the-rows.png", zlibStream(pastTheRows, 15, true), false},
        {"wrong-checksum-past-the-rows.png", wrongChecksumPastTheRows, false},
        {"short-of-the-rows.png", zlibStream(shortOfTheRows, 15, true), true},
        {"preset-dictionary.png", zlibStream(rows, 15, true, "a dictionary"), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        writeBytes(dir.file(c.file), greyPngOfStream(width, height, c.stream));
        for (const char *layout : {"", " --as-is"}) {
            SCOPED_TRACE(*layout ? "as is" : "upright");
            const std::string import = std::string("import") + layout + " " + c.file;
            const Result plain = runShell(dir.path(), "KALVORAN_PLAIN_PATHS=all exec \"$T\" " + import + " -o plain.dat");
            EXPECT_EQ(plain.status, c.refused ? 1 : 0) << plain.errors;
            // On all cores the data is inflated on a thread of its own, on
            // one as libpng asks for it.
            for (const char *cores : {"", "taskset -c 0 "}) {
                SCOPED_TRACE(*cores ? "one core" : "all cores");
                const Result fast = runShell(dir.path(), std::string("exec ") + cores + "\"$T\" " + import + " -o fast.dat");
                EXPECT_EQ(fast.status, plain.status);
                EXPECT_EQ(fast.errors, plain.errors);
                EXPECT_TRUE(readBytes(dir.file("fast.dat")) == readBytes(dir.file("plain.dat"))) << "the files differ";
                std::remove(dir.file("fast.dat").c_str());
            }
            std::remove(dir.file("plain.dat").c_str());
        }
    }
}

// Where no thread can be started (a process limit), the layout goes on
// with this one and writes the same file.
TEST(TextureTool, GoesOnWithoutHelperThreadsWhereNoneCanBeStarted)
{
    if (std::getenv("ASAN_OPTIONS") != nullptr)
        GTEST_SKIP() << "the leak checker itself needs a thread at exit";
    ScratchDir dir;
    chmod(dir.path().c_str(), 0777);
    writePng(distinctPixels(1024, 600), dir.file("picture.png"));
    chmod(dir.file("picture.png").c_str(), 0644);
    ASSERT_EQ(runTool(dir.path(), {"import", "picture.png", "-o", "expected.dat"}).status, 0);
    const Result limited = runShell(dir.path(), toolAsUser(dir, "prlimit --nproc=1") + "import picture.png -o limited.dat");
    EXPECT_EQ(limited.status, 0) << limited.errors;
    EXPECT_TRUE(readBytes(dir.file("limited.dat")) == readBytes(dir.file("expected.dat")));
}

// A memory cgroup of its own with a limit, for the processes a shell
// script moves into it, where the machine lets this process make one (as
// root): under cgroup version 1's memory controller, below this process's
// own group, or else under version 2's, at its root, where systemd enables
// the controller for the groups below; removed again when the object goes.
class MemoryCgroup {
public:
    explicit MemoryCgroup(std::uint64_t limit)
    {
        std::ifstream own("/proc/self/cgroup");
        std::string line, below;
        while (std::getline(own, line))
            if (line.find(":memory:") != std::string::npos)
                below = line.substr(line.find(":memory:") + 8);
        const std::string root = "/sys/fs/cgroup/memory";
        const std::string unified = "/sys/fs/cgroup";
        const bool version1 = !below.empty() && std::filesystem::exists(root + below);
        std::string controllers;
        std::getline(std::ifstream(unified + "/cgroup.subtree_control"), controllers);
        if (!version1 && (" " + controllers + " ").find(" memory ") == std::string::npos) {
            why_ = "no cgroup version 1 memory controller of this process's at " + root +
                   ", nor version 2's enabled at " + unified;
            return;
        }
        path_ = version1 ? root + (below == "/" ? "" : below) : unified;
        path_ += "/kalvoran-test-" + std::to_string(getpid());
        if (mkdir(path_.c_str(), 0755) != 0) {
            why_ = "cannot make a memory cgroup at " + path_ + ": " + std::strerror(errno);
            path_.clear();
            return;
        }
        // Without swap to fall back on, so that the limit is the memory.
        if (version1) {
            std::ofstream(path_ + "/memory.limit_in_bytes") << limit;
            std::ofstream(path_ + "/memory.memsw.limit_in_bytes") << limit;
        } else {
            std::ofstream(path_ + "/memory.max") << limit;
            std::ofstream(path_ + "/memory.swap.max") << 0;
        }
    }
    ~MemoryCgroup()
    {
        if (!path_.empty())
            rmdir(path_.c_str());
    }
    MemoryCgroup(const MemoryCgroup &) = delete;
    MemoryCgroup &operator=(const MemoryCgroup &) = delete;

    bool made() const { return !path_.empty(); }
    const std::string &why() const { return why_; }
    // The words that move a script's shell into the cgroup, so that what it
    // runs next runs there.
    std::string enter() const { return "echo $$ > " + path_ + "/cgroup.procs && "; }

private:
    std::string path_, why_;
};

// A WebP of one pixel on a side x side canvas: 92 bytes of it say that
// the canvas is that large. A fatal failure where it cannot be made.
void makeWebpCanvas(const ScratchDir &dir, int side, std::vector<unsigned char> &webp)
{
    const Result made = runShell(dir.path(), std::string(imageMagick) + " -size 1x1 xc:red pixel.png && "
                                                 "cwebp -quiet -lossless pixel.png -o pixel.webp && "
                                                 "webpmux -frame pixel.webp +100+0+0 -frame pixel.webp +100+0+0 "
                                                 "-loop 0 -o canvas.webp");
    ASSERT_EQ(made.status, 0) << made.errors;
    webp = readBytes(dir.file("canvas.webp"));
    ASSERT_GE(webp.size(), 30u) << "canvas.webp is too short to have a VP8X chunk";
    // The VP8X chunk's canvas sides, less one, 24 bits each, little-endian.
    for (std::size_t at : {std::size_t(24), std::size_t(27)})
        for (int k = 0; k < 3; k++)
            webp[at + std::size_t(k)] = static_cast<unsigned char>((side - 1) >> (8 * k));
}

// Pictures that need more memory than a limit of `limit` bytes leaves, with
// what their decoders allocate, refused in one line by their headers, before
// anything is allocated, where `script` (words of a shell script, the tool's
// arguments to follow) runs the tool under that limit: where the tool would
// otherwise be killed and leave its temporary file, or fail later.
void expectRefusedWithin(const std::string &script, std::uint64_t limit)
{
    ScratchDir dir;
    // 256 MB of output and two canvases of libwebp's own, for 92 bytes.
    std::vector<unsigned char> canvas;
    ASSERT_NO_FATAL_FAILURE(makeWebpCanvas(dir, 8000, canvas));
    writeBytes(dir.file("canvas.webp"), canvas);
    // 256 MB of pixels for under a megabyte.
    std::vector<unsigned char> rows(std::size_t(8001) * 8000);
    for (std::size_t at = 0; at < rows.size(); at++)
        rows[at] = at % 8001 == 0 ? 0 : static_cast<unsigned char>(at * 7);
    writeBytes(dir.file("large.png"), greyPngOfStream(8000, 8000, zlibStream(rows, 15, true)));
    // 23 MB of output and about 200 MB of libjxl's own, for 5 KB: a lossy
    // JPEG XL with alpha, whose frame libjxl keeps whole as floats.
    const Result madeJpegXl = runShell(dir.path(), std::string(imageMagick) +
                                                       " -size 2400x2400 gradient:red-blue \\( -size 2400x2400 gradient:"
                                                       " -rotate 90 \\) -alpha off -compose CopyOpacity -composite"
                                                       " PNG32:alpha.png && cjxl --quiet -d 1 -e 3 alpha.png alpha.jxl"
                                                       " 2>/dev/null && rm alpha.png");
    ASSERT_EQ(madeJpegXl.status, 0) << madeJpegXl.errors;
    for (const char *picture : {"canvas.webp", "large.png", "alpha.jxl"}) {
        SCOPED_TRACE(picture);
        const Result result = runShell(dir.path(), script + "import " + picture + " -o out.dat");
        EXPECT_EQ(result.status, 1) << result.errors;
        EXPECT_EQ(result.errors.rfind(std::string("kalvoran-texture: ") + picture + ": ", 0), 0u) << result.errors;
        EXPECT_NE(result.errors.find(" bytes of memory with its file and its decoder, more than the " +
                                     std::to_string(limit) + " bytes this process may use\n"),
                  std::string::npos)
            << result.errors;
        EXPECT_EQ(std::count(result.errors.begin(), result.errors.end(), '\n'), 1) << result.errors;
        EXPECT_EQ(filesIn(dir.path()),
                  (std::set<std::string>{"canvas.webp", "pixel.png", "pixel.webp", "large.png", "alpha.jxl"}));
    }
}

TEST(TextureTool, RefusesWhatDoesNotFitItsMemoryCgroup)
{
    SKIP_WITHOUT_TOOLS(imageMagick, "cwebp", "webpmux");
    const std::uint64_t limit = std::uint64_t(200) << 20;
    MemoryCgroup group(limit);
    if (!group.made())
        GTEST_SKIP() << group.why();
    expectRefusedWithin(group.enter() + "exec \"$T\" ", limit);
}

TEST(TextureTool, RefusesWhatDoesNotFitItsAddressSpace)
{
    SKIP_WITHOUT_TOOLS(imageMagick, "cwebp", "webpmux");
    if (std::getenv("ASAN_OPTIONS") != nullptr)
        GTEST_SKIP() << "AddressSanitizer's shadow memory takes no address-space limit";
    const std::uint64_t limit = std::uint64_t(200) << 20;
    expectRefusedWithin("exec prlimit --as=" + std::to_string(limit) + " \"$T\" ", limit);
}

// HEIF files that a reader of their boxes could read otherwise than libheif
// does, each of which had libheif allocate 1.8 GB behind the tool's bound
// of memory: an item list that counts two of its three entries (libheif
// reads a grid of 16384 x 16384 where the third entry says 16384 x 1) and
// a grid located twice (libheif takes the first location, 16384 x 16384;
// the second says 64 x 64). Each is refused in one line that says so, in
// a memory cgroup of 300 MiB where one can be made, and in an address
// space of as much.
TEST(TextureTool, HeifFilesReadTwoWaysAreRefusedWithinTheMemoryTheyAnnounce)
{
    ScratchDir dir;
    const std::string makeHeif = std::string("python3 ") + KALVORAN_SOURCE_DIR + "/tests/make_heif.py ";
    const Result made = runShell(
        dir.path(), std::string(imageMagick) + " -size 64x64 xc:red PNG24:red.png && heif-enc -o red.heic red.png >/dev/null && " +
                        makeHeif +
                        "--grid 1x1 --size 16384x16384 --ispe 16384x1 --iinf-count 2 --extra-infe 1=hvc1 --unchecked "
                        "-o counted.heic red.heic && " +
                        makeHeif + "--grid 1x1 --size 64x64 --ispe 16384x64 --earlier-grid-size 16384x16384 "
                                   "-o located.heic red.heic");
    ASSERT_EQ(made.status, 0) << made.errors;
    const std::uint64_t limit = std::uint64_t(300) << 20;
    std::vector<std::pair<std::string, std::string>> within; // how, the words that run the tool there
    MemoryCgroup group(limit);
    if (group.made())
        within.push_back({"in a memory cgroup", group.enter() + "exec \"$T\" "});
    else
        std::cout << "[ NOTE     ] " << group.why() << ": the memory cgroup is left out\n";
    if (std::getenv("ASAN_OPTIONS") == nullptr) // AddressSanitizer's shadow memory takes no address-space limit
        within.push_back({"in an address space", "exec prlimit --as=" + std::to_string(limit) + " \"$T\" "});
    const std::pair<const char *, const char *> files[] = {
        {"counted.heic", "the file's item list counts 2 items but holds 3"},
        {"located.heic", "the file locates item 1 twice"},
    };
    for (const auto &[how, script] : within)
        for (const auto &[file, refusal] : files) {
            SCOPED_TRACE(std::string(file) + " " + how);
            const Result result = runShell(dir.path(), script + "import " + file + " -o out.dat");
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.errors, std::string("kalvoran-texture: ") + file + ": HEIF: " + refusal + "\n");
            EXPECT_FALSE(std::filesystem::exists(dir.file("out.dat")));
        }
}

// A PNG whose zlib stream goes on far past its rows (a quarter of a
// gigabyte of zeros in a quarter of a megabyte) is refused in one line,
// rather than inflated to its end, on the fast path and the plain one; one
// that goes on for a little is read as libpng reads it.
TEST(TextureTool, APngWhoseStreamGoesOnFarPastItsRowsIsRefused)
{
    ScratchDir dir;
    const std::uint32_t width = 1024, height = 1024;
    std::vector<unsigned char> rows;
    for (std::uint32_t y = 0; y < height; y++) {
        rows.push_back(0);
        for (std::uint32_t x = 0; x < width; x++)
            rows.push_back(static_cast<unsigned char>(x * 7 + y * 3));
    }
    struct {
        const char *file;
        std::size_t zeros; // past the rows
        std::string error;
    } const cases[] = {
        {"far.png", std::size_t(256) << 20,
         "kalvoran-texture: far.png: PNG: the pixel data goes on for more than 16 KiB past the picture's rows, which "
         "this tool does not read\n"},
        {"a-little.png", 5000, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        writeBytes(dir.file(c.file), greyPngOfStream(width, height, zlibStreamGoingOn(rows, c.zeros)));
        for (const char *paths : {"", "KALVORAN_PLAIN_PATHS=all "}) {
            SCOPED_TRACE(*paths ? "plain paths" : "fast paths");
            const Result result = runShell(dir.path(), std::string(paths) + "exec \"$T\" import " + c.file + " -o out.dat");
            EXPECT_EQ(result.status, c.error.empty() ? 0 : 1) << result.errors;
            EXPECT_EQ(result.errors, c.error);
            EXPECT_EQ(std::filesystem::exists(dir.file("out.dat")), c.error.empty());
            std::remove(dir.file("out.dat").c_str());
        }
    }
}

// A progressive JPEG of a 64 x 64 grey gradient in the first `scans` of
// the finest progression libjpeg writes: each coefficient band alone, its
// bits one scan at a time (704 scans in all).
std::vector<unsigned char> progressiveJpeg(int scans)
{
    std::vector<jpeg_scan_info> script;
    auto add = [&](int first, int last, int high, int low) {
        jpeg_scan_info scan{};
        scan.comps_in_scan = 1;
        scan.Ss = first, scan.Se = last, scan.Ah = high, scan.Al = low;
        script.push_back(scan);
    };
    for (int band = 0; band < 64; band++) {
        add(band, band, 0, 10);
        for (int bit = 10; bit > 0; bit--)
            add(band, band, bit, bit - 1);
    }
    script.resize(std::size_t(scans));
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char *bytes = nullptr;
    unsigned long length = 0;
    jpeg_mem_dest(&info, &bytes, &length);
    info.image_width = 64;
    info.image_height = 64;
    info.input_components = 1;
    info.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&info);
    info.scan_info = script.data();
    info.num_scans = scans;
    jpeg_start_compress(&info, TRUE);
    std::vector<unsigned char> row(64);
    while (info.next_scanline < info.image_height) {
        for (int x = 0; x < 64; x++)
            row[std::size_t(x)] = static_cast<unsigned char>(x * 3 + info.next_scanline);
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::vector<unsigned char> jpeg(bytes, bytes + length);
    std::free(bytes);
    return jpeg;
}

// A progressive JPEG of more scans than any encoder writes, each a pass
// over the whole picture for a few bytes, is refused in one line that says
// why; one of a hundred is read.
TEST(TextureTool, AJpegOfTooManyScansIsRefused)
{
    ScratchDir dir;
    const std::string refusal = ": JPEG: the picture has more than 100 scans, more than this tool reads: each is a "
                                "pass over the whole picture\n";
    struct {
        int scans;
        std::string error; // after "kalvoran-texture: FILE"
    } const cases[] = {
        {11, ""},
        {100, ""},
        {101, refusal},
        {704, refusal},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.scans) + " scans");
        const std::string file = std::to_string(c.scans) + "-scans.jpg";
        writeBytes(dir.file(file), progressiveJpeg(c.scans));
        const Result result = runTool(dir.path(), {"import", file, "-o", "out.dat"});
        EXPECT_EQ(result.status, c.error.empty() ? 0 : 1) << result.errors;
        EXPECT_EQ(result.errors, c.error.empty() ? "" : "kalvoran-texture: " + file + c.error);
        EXPECT_EQ(std::filesystem::exists(dir.file("out.dat")), c.error.empty());
        std::remove(dir.file("out.dat").c_str());
    }
}

// A stream is judged as its first bytes arrive: a header that its decoder
// or the limits refuse is refused with the line the same bytes get from a
// file, however long the stream goes on.
TEST(TextureTool, AStreamIsJudgedByItsFirstBytes)
{
    SKIP_WITHOUT_TOOLS(imageMagick);
    ScratchDir dir;
    writePng(distinctPixels(16, 16), dir.file("good.png"));
    const Result madeJpeg = runShell(dir.path(), std::string(imageMagick) + " -size 16x16 gradient: good.jpg");
    ASSERT_EQ(madeJpeg.status, 0) << madeJpeg.errors;
    // The JPEG's header up to its first scan, its sides 60000 x 60000.
    std::vector<unsigned char> jpeg = readBytes(dir.file("good.jpg"));
    std::size_t frame = offsetOf(jpeg, {0xFF, 0xC0});
    ASSERT_NE(frame, 0u);
    putBigEndian16(jpeg, frame + 5, 60000);
    putBigEndian16(jpeg, frame + 7, 60000);
    jpeg.resize(offsetOf(jpeg, {0xFF, 0xDA}) + 14);
    writeBytes(dir.file("wide-head.jpg"), jpeg);
    // The PNG's signature and header, its sides 100000 x 100000, and the
    // start of a pixel data chunk as long as a chunk may be.
    std::vector<unsigned char> png = readBytes(dir.file("good.png"));
    png.resize(33);
    announcePngSides(png, 100000, 100000);
    png.insert(png.end(), {0x7f, 0xff, 0xff, 0xff, 'I', 'D', 'A', 'T'});
    writeBytes(dir.file("wide-head.png"), png);
    // A PNG's signature and a chunk of no type: its first 16 bytes.
    png.resize(8);
    png.resize(16, 0);
    writeBytes(dir.file("signature.png"), png);
    const bool sanitized = std::getenv("ASAN_OPTIONS") != nullptr;
    // Each is the bytes that settle it, then endless zeros: a tool that read
    // on would not end. Outside the sanitizers,
    // in an address space that such a tool would soon fill.
    const std::string limited = sanitized ? "" : "prlimit --as=" + std::to_string(std::uint64_t(2) << 30) + " ";
    for (const char *head : {"signature.png", "wide-head.png", "wide-head.jpg"}) {
        SCOPED_TRACE(head);
        const Result file = runTool(dir.path(), {"import", head, "-o", "out.dat"});
        ASSERT_EQ(file.status, 1);
        ASSERT_EQ(file.errors.rfind(std::string("kalvoran-texture: ") + head + ": ", 0), 0u) << file.errors;
        const Result stream = runShell(dir.path(), std::string("{ cat ") + head + "; cat /dev/zero; } | " + limited +
                                                       "\"$T\" import - -o out.dat");
        EXPECT_EQ(stream.status, 1);
        EXPECT_EQ(stream.errors, "kalvoran-texture: standard input" + file.errors.substr(std::strlen("kalvoran-texture: ") +
                                                                                          std::strlen(head)));
        EXPECT_FALSE(std::filesystem::exists(dir.file("out.dat")));
    }
}

// Reading a stream costs the memory that reading the same file costs.
TEST(TextureTool, AStreamCostsWhatTheSameFileCosts)
{
    if (std::getenv("ASAN_OPTIONS") != nullptr)
        GTEST_SKIP() << "AddressSanitizer's shadow memory takes no address-space limit, which the cost is checked by";
    ScratchDir dir;
    // On one core, so that no thread's stack counts; 64 MiB of file and as
    // much of pixels in an address space that holds them with room to
    // spare, but not a second copy of the file.
    writeBytes(dir.file("stored.png"), storedPng(4096, 4096));
    const std::string within = "exec taskset -c 0 prlimit --as=" + std::to_string(std::uint64_t(180) << 20) + " \"$T\" ";
    const Result file = runShell(dir.path(), within + "import stored.png -o file.dat");
    ASSERT_EQ(file.status, 0) << "the limit leaves too little for the file itself: " << file.errors;
    const Result stream = runShell(dir.path(), "cat stored.png | " + within + "import - -o stream.dat");
    EXPECT_EQ(stream.status, 0) << stream.errors;
    EXPECT_TRUE(readBytes(dir.file("stream.dat")) == readBytes(dir.file("file.dat"))) << "the files differ";
}

} // namespace
