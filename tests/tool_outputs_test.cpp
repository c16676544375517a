// kalvoran-texture's outputs, as its files/ write them: failures that say
// why and leave nothing behind, links, pipes, devices and descriptors
// written as they stand, attributes kept, outputs it may not write, and
// imports that a signal, a kill or a full disk ends.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>

#include "test_support.h"
#include "tool_support.h"

using namespace testing_support;

namespace {

TEST(TextureTool, FailuresSayWhyAndLeaveNoOutputBehind)
{
    const std::vector<unsigned char> existing = textureFileBytes(1, 1, 4, {1, 2, 3, 4});
    struct Case {
        const char *what;
        std::vector<std::string> arguments; // a script for sh instead, when its only word starts with "exec"
        int expectedStatus;
        std::string expectedError; // the first line of standard error
    };
    const Case cases[] = {
        {"standard input as its own output", {"exec \"$T\" import - -o good.png < good.png"}, 1,
         "kalvoran-texture: cannot write good.png: it is the input file standard input; name another output"},
        {"standard output appended to its input", {"exec \"$T\" import good.png -o - >> good.png"}, 1,
         "kalvoran-texture: cannot write standard output: it is the input file good.png; name another output"},
        {"standard input closed", {"exec \"$T\" import - -o out.dat <&-"}, 1,
         "kalvoran-texture: cannot read standard input: it is closed"},
        {"standard output closed", {"exec \"$T\" import good.png -o - >&-"}, 1,
         "kalvoran-texture: cannot write standard output: it is closed"},
        {"info into a closed standard output", {"exec \"$T\" info good.dat >&-"}, 1,
         "kalvoran-texture: cannot write standard output: Bad file descriptor"},
        {"an endless stream that is no picture", {"import", "/dev/zero"}, 1,
         "kalvoran-texture: /dev/zero: not a picture this tool can read"},
        {"an endless stream that is no texture file", {"exec \"$T\" info - < /dev/zero"}, 1,
         "kalvoran-texture: standard input: the header gives a 0 x 0 image; width and height must be at least 1"},
        {"a broken picture into a pipe that nobody reads", {"import", "notes.txt", "-o", "pipe"}, 1,
         "kalvoran-texture: notes.txt: not a picture this tool can read"},
        {"an empty output name", {"import", "good.png", "-o", ""}, 2,
         "kalvoran-texture: import: -o needs a file name, not an empty one"},
        {"not a picture", {"import", "notes.txt"}, 1,
         "kalvoran-texture: notes.txt: not a picture this tool can read (it reads " + formatsTheToolReadsJoined("and") + ")"},
        {"a folder as the picture", {"import", "folder"}, 1, "kalvoran-texture: cannot read folder: Is a directory"},
        {"a missing picture", {"import", "missing.png"}, 1,
         "kalvoran-texture: cannot open missing.png: No such file or directory"},
        {"an output folder that does not exist", {"import", "good.png", "-o", "nowhere/out.dat"}, 1,
         "kalvoran-texture: cannot write nowhere/out.dat: No such file or directory"},
        {"an output that is a folder", {"import", "good.png", "-o", "folder"}, 1,
         "kalvoran-texture: cannot write folder: Is a directory"},
        {"a picture too large for the editor", {"import", "huge.png"}, 1,
         "kalvoran-texture: huge.png: PNG: a 1000000 x 1000000 picture needs 4000000000000 bytes of pixels; the "
         "editor's textures take at most 2147483647"},
        {"export to a format it cannot write", {"export", "good.dat", "-o", "out.bmp"}, 1,
         "kalvoran-texture: cannot write out.bmp: export writes PNG, JPEG (.jpg, .jpeg) and WebP (.webp), not .bmp"},
        {"info on a malformed texture", {"info", "texture.dat"}, 1,
         "kalvoran-texture: texture.dat: the file has 20 bytes and a 2 x 2 image needs 28"},
        {"export of a malformed texture", {"export", "texture.dat", "-o", "out.png"}, 1,
         "kalvoran-texture: texture.dat: the file has 20 bytes and a 2 x 2 image needs 28"},
        {"export of a missing texture", {"export", "gone.dat", "-o", "out.png"}, 1,
         "kalvoran-texture: cannot open gone.dat: No such file or directory"},
        {"export without -o", {"export", "good.dat"}, 2, "kalvoran-texture: export: -o IMAGE.png is required"},
        {"no command", {}, 2, "kalvoran-texture: no command given"},
        {"an unknown command", {"paint"}, 2, "kalvoran-texture: unknown command 'paint'"},
        {"two pictures", {"import", "good.png", "good.png"}, 2, "kalvoran-texture: import: expects 1 file name, got 2"},
        {"an unknown option", {"import", "good.png", "--flip"}, 2, "kalvoran-texture: import: unknown option '--flip'"},
        {"-o without a value", {"import", "good.png", "-o"}, 2, "kalvoran-texture: import: -o needs a value"},
        {"a pattern size of 0", {"pattern", "--size", "0"}, 2,
         "kalvoran-texture: pattern: --size takes a whole number from 1 to 8192, not '0'"},
        {"info on a side longer than the editor takes", {"info", "long.dat"}, 1,
         "kalvoran-texture: long.dat: a 1 x 50331648 image has a side over 50331647 pixels, the longest the texture "
         "builder takes"},
        {"import onto its own picture", {"import", "good.png", "-o", "good.png"}, 1,
         "kalvoran-texture: cannot write good.png: it is the input file good.png; name another output"},
        {"import onto its picture through a link", {"import", "link.png", "-o", "good.png"}, 1,
         "kalvoran-texture: cannot write good.png: it is the input file link.png; name another output"},
        {"import onto a hard link of its picture", {"import", "good.png", "-o", "hard.png"}, 1,
         "kalvoran-texture: cannot write hard.png: it is the input file good.png; name another output"},
        {"export onto its own texture", {"export", "good.dat", "-o", "texture-link.png"}, 1,
         "kalvoran-texture: cannot write texture-link.png: it is the input file good.dat; name another output"},
        {"an output link to nothing", {"pattern", "-o", "dangling.dat"}, 1,
         "kalvoran-texture: cannot write dangling.dat: it is a link to a file that does not exist"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        writeBytes(dir.file("notes.txt"), {'h', 'e', 'l', 'l', 'o', '\n'});
        writePng(distinctPixels(2, 2), dir.file("good.png"));
        writeBytes(dir.file("good.dat"), existing);
        writeBytes(dir.file("huge.png"), pngAnnouncing(1000000, 1000000));
        writeBytes(dir.file("texture.dat"), textureFileBytes(2, 2, 4, std::vector<unsigned char>(8, 1)));
        ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0755), 0);
        writeSparseTextureFile(dir.file("long.dat"), 1, 50331648);
        std::filesystem::create_symlink("good.png", dir.file("link.png"));
        std::filesystem::create_hard_link(dir.file("good.png"), dir.file("hard.png"));
        std::filesystem::create_symlink("missing.dat", dir.file("dangling.dat"));
        std::filesystem::create_symlink("good.dat", dir.file("texture-link.png"));
        ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0644), 0);
        const std::vector<unsigned char> pictureBefore = readBytes(dir.file("good.png"));
        const std::vector<unsigned char> textureBefore = readBytes(dir.file("texture.dat"));
        const std::set<std::string> before = filesIn(dir.path());

        const bool script = c.arguments.size() == 1 && c.arguments[0].rfind("exec", 0) == 0;
        const Result result = script ? runShell(dir.path(), c.arguments[0]) : runTool(dir.path(), c.arguments);
        EXPECT_EQ(result.status, c.expectedStatus);
        EXPECT_EQ(result.errors.substr(0, result.errors.find('\n')).substr(0, c.expectedError.size()),
                  c.expectedError);
        // Wrong usage is one line and where to read more, as GNU tools say it.
        if (c.expectedStatus == 2) {
            EXPECT_EQ(result.errors.substr(result.errors.find('\n') + 1),
                      "Try 'kalvoran-texture --help' for more information.\n");
        }
        EXPECT_EQ(filesIn(dir.path()), before) << "no output or temporary file left behind";
        EXPECT_EQ(readBytes(dir.file("texture.dat")), textureBefore) << "an existing file stays as it was";
        EXPECT_EQ(readBytes(dir.file("good.png")), pictureBefore) << "the input stays as it was";
        EXPECT_EQ(readBytes(dir.file("good.dat")), existing) << "the input stays as it was";
        EXPECT_TRUE(std::filesystem::is_empty(dir.file("folder")));
    }
}

mode_t modeOf(const std::string &path)
{
    struct stat status;
    return lstat(path.c_str(), &status) == 0 ? status.st_mode : 0;
}

// What becomes of the -o target: a link is written through, an existing
// file keeps its mode, anything but a regular file is written in place and
// never replaced, "-" is standard output and input, and a long name works.
TEST(TextureTool, OutputsAreWrittenThroughLinksPipesAndDevicesWithoutReplacingThem)
{
    ScratchDir dir;
    writePng(distinctPixels(3, 2), dir.file("good.png"));
    ASSERT_EQ(runTool(dir.path(), {"import", "good.png", "-o", "expected.dat"}).status, 0);
    const std::vector<unsigned char> expected = readBytes(dir.file("expected.dat"));

    // A link to a file in another folder: the file is replaced, the link stays.
    ASSERT_EQ(mkdir(dir.file("elsewhere").c_str(), 0755), 0);
    writeBytes(dir.file("elsewhere/target.dat"), {1, 2, 3});
    std::filesystem::create_symlink("elsewhere/target.dat", dir.file("link.dat"));
    EXPECT_EQ(runTool(dir.path(), {"import", "good.png", "-o", "link.dat"}).status, 0);
    EXPECT_TRUE(S_ISLNK(modeOf(dir.file("link.dat"))));
    EXPECT_EQ(readBytes(dir.file("elsewhere/target.dat")), expected);
    EXPECT_EQ(filesIn(dir.file("elsewhere")), std::set<std::string>{"target.dat"});

    // An existing file keeps its permissions, whatever the umask.
    writeBytes(dir.file("private.dat"), {1, 2, 3});
    chmod(dir.file("private.dat").c_str(), 0604);
    EXPECT_EQ(runShell(dir.path(), "umask 077; exec \"$T\" import good.png -o private.dat").status, 0);
    EXPECT_EQ(modeOf(dir.file("private.dat")) & 07777, mode_t(0604));
    EXPECT_EQ(readBytes(dir.file("private.dat")), expected);

    // A pipe stays a pipe and gets the whole file, in order.
    ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0644), 0);
    const Result piped = runShell(dir.path(), "cat pipe > from-pipe.dat & \"$T\" import good.png -o pipe; s=$?; wait; exit $s");
    EXPECT_EQ(piped.status, 0) << piped.errors;
    EXPECT_TRUE(S_ISFIFO(modeOf(dir.file("pipe"))));
    EXPECT_EQ(readBytes(dir.file("from-pipe.dat")), expected);

    // Standard input and output, "-" and /dev/stdout alike; standard input
    // from where an earlier reader left it, as cat reads it.
    std::vector<unsigned char> prefixed = {'j', 'u', 'n', 'k', '!'};
    const std::vector<unsigned char> good = readBytes(dir.file("good.png"));
    prefixed.insert(prefixed.end(), good.begin(), good.end());
    writeBytes(dir.file("prefixed.png"), prefixed);
    const Result streams = runShell(dir.path(), "\"$T\" import - -o - < good.png > dash.dat && "
                                                "\"$T\" import good.png -o /dev/stdout | cat > dev-stdout.dat && "
                                                "{ dd bs=5 count=1 of=/dev/null 2>/dev/null; "
                                                "\"$T\" import - -o partly-read.dat; } < prefixed.png");
    EXPECT_EQ(streams.status, 0) << streams.errors;
    EXPECT_EQ(readBytes(dir.file("dash.dat")), expected);
    EXPECT_EQ(readBytes(dir.file("dev-stdout.dat")), expected);
    EXPECT_EQ(readBytes(dir.file("partly-read.dat")), expected);

    // A device is written, never replaced by a file, and a failed write is
    // reported. As root the devices are nodes of the test's own, so that a
    // tool that replaced them could not break the machine's.
    const bool root = geteuid() == 0;
    const bool ownNodes = root && mknod(dir.file("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0 &&
                          mknod(dir.file("full").c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0;
    if (root && !ownNodes) {
        ADD_FAILURE() << "cannot make device nodes as root: " << std::strerror(errno);
    } else {
        const std::string null = ownNodes ? dir.file("null") : "/dev/null";
        const std::string full = ownNodes ? dir.file("full") : "/dev/full";
        EXPECT_EQ(runTool(dir.path(), {"import", "good.png", "-o", null}).status, 0);
        const Result failed = runTool(dir.path(), {"import", "good.png", "-o", full});
        EXPECT_EQ(failed.status, 1);
        EXPECT_EQ(failed.errors, "kalvoran-texture: cannot write " + full + ": No space left on device\n");
        EXPECT_TRUE(S_ISCHR(modeOf(null)));
        EXPECT_TRUE(S_ISCHR(modeOf(full)));
    }

    // The longest name a folder takes leaves no room for a suffix.
    const std::string longName(251, 'n');
    EXPECT_EQ(runTool(dir.path(), {"import", "good.png", "-o", longName + ".dat"}).status, 0);
    EXPECT_EQ(readBytes(dir.file(longName + ".dat")), expected);

    // Printing that does not arrive fails.
    for (const char *command : {"info expected.dat", "--help", "--version"}) {
        SCOPED_TRACE(command);
        const Result full = runShell(dir.path(), std::string("exec \"$T\" ") + command + " > /dev/full");
        EXPECT_EQ(full.status, 1);
        EXPECT_EQ(full.errors, "kalvoran-texture: cannot write standard output: No space left on device\n");
    }
}

// As cp does, a file this user may not write is not replaced. Root may write
// anything, so as root the tool runs as nobody.
TEST(TextureTool, RefusesAnOutputItMayNotWrite)
{
    ScratchDir dir;
    chmod(dir.path().c_str(), 0777);
    writePng(distinctPixels(3, 2), dir.file("good.png"));
    writeBytes(dir.file("locked.dat"), {1, 2, 3});
    chmod(dir.file("locked.dat").c_str(), 0444);
    chmod(dir.file("good.png").c_str(), 0644);
    const std::string asUser = toolAsUser(dir);
    const Result result = runShell(dir.path(), asUser + "import good.png -o locked.dat");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.errors, "kalvoran-texture: cannot write locked.dat: Permission denied\n");
    EXPECT_EQ(readBytes(dir.file("locked.dat")), std::vector<unsigned char>({1, 2, 3}));
    std::set<std::string> files{"good.png", "locked.dat"};
    if (geteuid() == 0)
        files.insert("tool");
    EXPECT_EQ(filesIn(dir.path()), files);
    // The same user may write a new file there: it was the file that was refused.
    const Result created = runShell(dir.path(), asUser + "import good.png -o new.dat");
    EXPECT_EQ(created.status, 0) << created.errors;
}

// A replaced file keeps what writing it in place would have kept: its
// extended attributes and access list. What cannot be replaced is written
// in place: a file in a folder this user may not add to, and a file mounted
// onto its own name.
TEST(TextureTool, ReplacedFilesKeepTheirAttributesAndTheRestIsWrittenInPlace)
{
    SKIP_WITHOUT_TOOLS("setfacl", "getfacl");
    ScratchDir dir;
    chmod(dir.path().c_str(), 0777);
    writePng(distinctPixels(3, 2), dir.file("good.png"));
    chmod(dir.file("good.png").c_str(), 0644);
    ASSERT_EQ(runTool(dir.path(), {"import", "good.png", "-o", "expected.dat"}).status, 0);
    const std::vector<unsigned char> expected = readBytes(dir.file("expected.dat"));

    writeBytes(dir.file("kept.dat"), {1, 2, 3});
    ASSERT_EQ(setxattr(dir.file("kept.dat").c_str(), "user.kalvoran", "kept", 4, 0), 0) << std::strerror(errno);
    ASSERT_EQ(runShell(dir.path(), "setfacl -m u:nobody:r kept.dat").status, 0);
    const Result kept = runTool(dir.path(), {"import", "good.png", "-o", "kept.dat"});
    EXPECT_EQ(kept.status, 0) << kept.errors;
    EXPECT_EQ(readBytes(dir.file("kept.dat")), expected);
    char value[16] = {};
    EXPECT_EQ(getxattr(dir.file("kept.dat").c_str(), "user.kalvoran", value, sizeof value), 4);
    EXPECT_STREQ(value, "kept");
    const Result acl = runShell(dir.path(), "getfacl -c kept.dat | grep -qx 'user:nobody:r--'");
    EXPECT_EQ(acl.status, 0) << "the access list is lost";

    ASSERT_EQ(mkdir(dir.file("closed").c_str(), 0777), 0);
    writeBytes(dir.file("closed/open.dat"), {1, 2, 3});
    chmod(dir.file("closed/open.dat").c_str(), 0666);
    chmod(dir.file("closed").c_str(), 0555);
    const Result inPlace = runShell(dir.path(), toolAsUser(dir) + "import good.png -o closed/open.dat");
    EXPECT_EQ(inPlace.status, 0) << inPlace.errors;
    EXPECT_EQ(readBytes(dir.file("closed/open.dat")), expected);
    EXPECT_EQ(filesIn(dir.file("closed")), std::set<std::string>{"open.dat"});
    chmod(dir.file("closed").c_str(), 0755);

    // Only root may mount, and only where a mount namespace of the test's
    // own can be made (not in a chroot, whose root is no mount point).
    if (geteuid() != 0 || runShell(dir.path(), "exec unshare --mount true").status != 0) {
        std::printf("the mount point case needs a mount namespace of its own; not run here\n");
        return;
    }
    writeBytes(dir.file("mounted.dat"), {1, 2, 3});
    writeBytes(dir.file("source.dat"), {4, 5, 6});
    const Result mounted = runShell(dir.path(), "exec unshare --mount sh -c 'mount --bind source.dat mounted.dat && "
                                                "exec \"$T\" import good.png -o mounted.dat'");
    EXPECT_EQ(mounted.status, 0) << mounted.errors;
    EXPECT_EQ(readBytes(dir.file("source.dat")), expected) << "the file mounted there is written";
    EXPECT_EQ(readBytes(dir.file("mounted.dat")), std::vector<unsigned char>({1, 2, 3}));
    for (const std::string &name : filesIn(dir.path()))
        EXPECT_NE(name.rfind(".kalvoran-", 0), 0u) << name << " is left behind";
}

// The size of the file that the process `pid` has open in `directory`
// other than `input`, which may have no name there: its output on its way;
// -1 while it has none open.
long long openOutputSize(pid_t pid, const std::string &directory, const std::string &input)
{
    const std::string descriptors = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(descriptors, error)) {
        const std::string file = std::filesystem::read_symlink(entry.path(), error).string();
        if (file.rfind(directory + "/", 0) != 0 || file == directory + "/" + input)
            continue;
        struct stat status;
        if (stat(entry.path().c_str(), &status) == 0 && S_ISREG(status.st_mode))
            return status.st_size;
    }
    return -1;
}

// An import that a signal ends removes its temporary file and ends by that
// signal; one whose picture shrinks while it is read says so in one line.
TEST(TextureTool, AnInterruptedImportLeavesNothingBehind)
{
    ScratchDir dir;
    writeBytes(dir.file("big.png"), storedPng(3000, 3000));
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        ChildProcess tool({toolExecutable(), "import", "big.png", "-o", "out.dat"}, dir.path());
        ASSERT_TRUE(waitUntil([&] { return openOutputSize(tool.pid(), dir.path(), "big.png") >= 0 || !tool.running(); }));
        kill(tool.pid(), signal);
        ASSERT_TRUE(tool.waitForExit(60.0));
        EXPECT_TRUE(WIFSIGNALED(tool.exitStatus()) && WTERMSIG(tool.exitStatus()) == signal) << tool.errorOutput();
        EXPECT_EQ(filesIn(dir.path()), std::set<std::string>{"big.png"});
    }
    {
        SCOPED_TRACE("the file size limit");
        ChildProcess tool({"/bin/sh", "-c", "ulimit -c 0; ulimit -f 1000; exec \"$0\" import big.png -o out.dat",
                           toolExecutable()},
                          dir.path());
        ASSERT_TRUE(tool.waitForExit(60.0));
        EXPECT_TRUE(WIFSIGNALED(tool.exitStatus()) && WTERMSIG(tool.exitStatus()) == SIGXFSZ) << tool.errorOutput();
        EXPECT_EQ(filesIn(dir.path()), std::set<std::string>{"big.png"});
    }
    {
        SCOPED_TRACE("a picture that shrinks");
        std::filesystem::copy_file(dir.file("big.png"), dir.file("shrinking.png"));
        ChildProcess tool({toolExecutable(), "import", "shrinking.png", "-o", "out.dat"}, dir.path());
        // Shrunk as soon as the tool has mapped it.
        const std::string maps = "/proc/" + std::to_string(tool.pid()) + "/maps";
        for (int k = 0; k < 20000 && tool.running(); k++) {
            const std::vector<unsigned char> mapped = readBytes(maps);
            if (std::search(mapped.begin(), mapped.end(), std::begin("shrinking.png"), std::end("shrinking.png") - 1) !=
                mapped.end())
                break;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        std::filesystem::resize_file(dir.file("shrinking.png"), 1000);
        ASSERT_TRUE(tool.waitForExit(60.0));
        const std::string errors = tool.errorOutput();
        EXPECT_TRUE(WIFEXITED(tool.exitStatus()) && WEXITSTATUS(tool.exitStatus()) == 1) << errors;
        EXPECT_EQ(errors.rfind("kalvoran-texture: shrinking.png: ", 0), 0u) << errors;
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
        EXPECT_EQ(filesIn(dir.path()), (std::set<std::string>{"big.png", "shrinking.png"}));
    }
}

// A kill, which no handler sees, leaves nothing of the import behind
// either, at any point of its writing: no temporary file, and an existing
// output as it was.
TEST(TextureTool, AKilledImportLeavesNothingBehind)
{
    if (!std::filesystem::exists("/proc/self/fd"))
        GTEST_SKIP() << "without /proc the test cannot tell when the tool has opened its output";
    ScratchDir dir;
    writeBytes(dir.file("big.png"), storedPng(3000, 3000));
    const std::vector<unsigned char> old = {1, 2, 3};
    struct {
        const char *what;
        bool replacing;        // out.dat exists
        long long writtenFirst; // bytes of the output written before the kill
    } const cases[] = {
        {"a new file, as soon as it is opened", false, 0},
        {"a new file, a few megabytes into it", false, 4 << 20},
        {"a replacement, as soon as it is opened", true, 0},
        {"a replacement, a few megabytes into it", true, 4 << 20},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::set<std::string> files{"big.png"};
        if (c.replacing) {
            writeBytes(dir.file("out.dat"), old);
            files.insert("out.dat");
        }
        ChildProcess tool({toolExecutable(), "import", "big.png", "-o", "out.dat"}, dir.path());
        // Watched closely: once the first megabytes are written, the rest
        // takes the import a few tens of milliseconds.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (openOutputSize(tool.pid(), dir.path(), "big.png") < c.writtenFirst && tool.running() &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        kill(tool.pid(), SIGKILL);
        ASSERT_TRUE(tool.waitForExit(60.0));
        ASSERT_TRUE(WIFSIGNALED(tool.exitStatus()) && WTERMSIG(tool.exitStatus()) == SIGKILL)
            << "the import ended before the kill: " << tool.errorOutput();
        EXPECT_EQ(filesIn(dir.path()), files);
        if (c.replacing) {
            EXPECT_EQ(readBytes(dir.file("out.dat")), old);
        }
        std::remove(dir.file("out.dat").c_str());
    }
}

// A name of an open descriptor (/dev/stdout, /dev/fd/N) is written as the
// descriptor stands, as cat writes it: appended to where the shell opened
// it to append, after what is already written where it did not, and never
// replaced by a file of its own.
TEST(TextureTool, NamesOfOpenDescriptorsAreWrittenAsTheyStand)
{
    ScratchDir dir;
    writePng(distinctPixels(3, 2), dir.file("good.png"));
    ASSERT_EQ(runTool(dir.path(), {"import", "good.png", "-o", "expected.dat"}).status, 0);
    const std::vector<unsigned char> expected = readBytes(dir.file("expected.dat"));
    std::vector<unsigned char> afterOld = {'o', 'l', 'd', '\n'};
    afterOld.insert(afterOld.end(), expected.begin(), expected.end());
    struct {
        const char *what;
        std::string script;
    } const cases[] = {
        {"/dev/stdout opened to append", "exec \"$T\" import good.png -o /dev/stdout >> out.dat"},
        {"/dev/fd/3 opened to append", "exec \"$T\" import good.png -o /dev/fd/3 3>> out.dat"},
        {"/proc/self/fd/1 opened to append", "exec \"$T\" import good.png -o /proc/self/fd/1 >> out.dat"},
        {"/dev/stdout after what the shell wrote", "{ cat out.dat; \"$T\" import good.png -o /dev/stdout; } > both.dat "
                                                   "&& mv both.dat out.dat"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        writeBytes(dir.file("out.dat"), {'o', 'l', 'd', '\n'});
        const Result result = runShell(dir.path(), c.script);
        EXPECT_EQ(result.status, 0) << result.errors;
        EXPECT_TRUE(readBytes(dir.file("out.dat")) == afterOld) << "the output is not what was there, then the texture";
        EXPECT_EQ(filesIn(dir.path()), (std::set<std::string>{"expected.dat", "good.png", "out.dat"}));
    }
    // Written as it stands, it is still no input's.
    const Result own = runShell(dir.path(), "exec \"$T\" import good.png -o /dev/fd/3 3>> good.png");
    EXPECT_EQ(own.status, 1);
    EXPECT_EQ(own.errors, "kalvoran-texture: cannot write /dev/fd/3: it is the input file good.png; name another output\n");
}

// A file system that fills up is reported as the output's lack of space,
// not as the picture's fault, and leaves nothing behind. Only root may
// mount the small file system, in a mount namespace of the test's own.
TEST(TextureTool, AFullDiskIsReportedAsTheOutputsLackOfSpace)
{
    ScratchDir dir;
    if (geteuid() != 0 || runShell(dir.path(), "exec unshare --mount true").status != 0)
        GTEST_SKIP() << "a full file system needs root and a mount namespace of the test's own";
    writeBytes(dir.file("big.png"), storedPng(1000, 1000));
    ASSERT_EQ(mkdir(dir.file("small").c_str(), 0755), 0);
    struct {
        const char *what;
        std::string command; // run where small/ is a file system of 1 MiB
        std::string output;
    } const cases[] = {
        {"a new file", "\"$T\" import big.png -o small/new.dat", "small/new.dat"},
        {"a new file, as is", "\"$T\" import --as-is big.png -o small/new.dat", "small/new.dat"},
        {"a replacement", "echo old > small/old.dat && \"$T\" import big.png -o small/old.dat", "small/old.dat"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Result result = runShell(dir.path(), "exec unshare --mount sh -c 'mount -t tmpfs -o size=1m tmpfs small && " +
                                                       c.command + "; s=$?; ls -A small >&2; exit $s'");
        EXPECT_EQ(result.status, 1);
        const std::string files = c.output == "small/old.dat" ? "old.dat\n" : "";
        EXPECT_EQ(result.errors, "kalvoran-texture: cannot write " + c.output + ": No space left on device\n" + files);
    }
}

} // namespace
