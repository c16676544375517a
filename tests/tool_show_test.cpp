// kalvoran-texture show, as a desktop's "Open with" runs it: the picture
// imported into a private folder, the editor started there and the folder
// removed after, with a stand-in editor that reports what it found; a
// refused picture's line and desktop notification; an ending signal passed
// on to the editor; and the real editor showing the picture under Xvfb.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "editor_session.h"
#include "test_support.h"
#include "tool_support.h"

using namespace testing_support;

namespace {

std::string readText(const std::string &path)
{
    const std::vector<unsigned char> bytes = readBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// A stand-in for the editor, at `path`: it writes into the folder that
// $RECORD names the folder it was started in, that folder's mode and
// listing, a copy of its texture.dat and its argument count, then exits with
// $EDITOR_STATUS (0 by default), or kills itself with $EDITOR_KILLS set, or
// waits for a termination request with $EDITOR_WAITS set.
void writeStandInEditor(const std::string &path)
{
    std::ofstream script(path);
    script << "#!/bin/sh\n"
              "pwd > \"$RECORD/folder\"\n"
              "stat -c %a . > \"$RECORD/mode\"\n"
              "ls -A > \"$RECORD/listing\"\n"
              "cp texture.dat \"$RECORD/texture.dat\"\n"
              "echo $# > \"$RECORD/arguments\"\n"
              "if [ -n \"$EDITOR_WAITS\" ]; then\n"
              "    trap 'echo terminated > \"$RECORD/signal\"; exit 0' TERM\n"
              "    echo $$ > \"$RECORD/pid\"\n"
              "    while :; do sleep 0.05; done\n"
              "fi\n"
              "[ -z \"$EDITOR_KILLS\" ] || kill -KILL $$\n"
              "exit ${EDITOR_STATUS:-0}\n";
    script.close();
    std::filesystem::permissions(path, std::filesystem::perms(0755));
}

// A stand-in for notify-send that writes its arguments, one a line, into
// $RECORD/notified.
void writeStandInNotifier(const std::string &path)
{
    std::ofstream script(path);
    script << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$RECORD/notified\"\n";
    script.close();
    std::filesystem::permissions(path, std::filesystem::perms(0755));
}

// A scratch folder with the tool and the stand-ins laid out: the tool in
// tool/, beside the editor or not, a stand-in editor and notify-send in
// path/, the runtime folder runtime/, the stand-ins' records in record/.
struct ShowSetup {
    ScratchDir dir;
    explicit ShowSetup(bool editorBeside, bool withNotifier = true)
    {
        for (const char *folder : {"tool", "path", "runtime", "record", "temporary"})
            std::filesystem::create_directory(dir.file(folder));
        std::filesystem::copy_file(toolExecutable(), dir.file("tool/kalvoran-texture"));
        writeStandInEditor(dir.file(editorBeside ? "tool/kalvoran" : "path/kalvoran"));
        if (withNotifier)
            writeStandInNotifier(dir.file("path/notify-send"));
    }
    // The words of a script that runs the copied tool with `variables` set
    // before them, PATH starting at path/ and RECORD naming record/.
    std::string run(const std::string &variables) const
    {
        return "PATH=" + dir.file("path") + ":/usr/bin:/bin RECORD=" + dir.file("record") + " TMPDIR=" +
               dir.file("temporary") + " " + variables + " exec " + dir.file("tool/kalvoran-texture") + " show ";
    }
};

TEST(TextureToolShow, ImportsIntoAPrivateFolderStartsTheEditorThereAndRemovesIt)
{
    struct {
        const char *what;
        bool editorBeside;
        std::string variables; // before the tool, XDG_RUNTIME_DIR among them or not
        std::string arguments; // after show
        std::string folderIn;  // where the private folder must be: runtime or temporary
        const char *expectedTexture; // the import or pattern that writes the same texture file
    } const cases[] = {
        {"the editor beside the tool, a picture", true, "XDG_RUNTIME_DIR=@runtime@", "photo.png", "runtime",
         "import photo.png -o expected.dat"},
        {"the editor on PATH, a picture", false, "XDG_RUNTIME_DIR=@runtime@", "photo.png", "runtime",
         "import photo.png -o expected.dat"},
        {"no runtime folder: the temporary one", true, "XDG_RUNTIME_DIR=", "photo.png", "temporary",
         "import photo.png -o expected.dat"},
        {"a name that starts with -", true, "XDG_RUNTIME_DIR=@runtime@", "-- -photo.png", "runtime",
         "import -o expected.dat -- -photo.png"},
        {"standard input", true, "XDG_RUNTIME_DIR=@runtime@", "- < photo.png", "runtime",
         "import photo.png -o expected.dat"},
        {"as is", true, "XDG_RUNTIME_DIR=@runtime@", "--as-is photo.png", "runtime",
         "import --as-is photo.png -o expected.dat"},
        {"no picture: the default texture", true, "XDG_RUNTIME_DIR=@runtime@", "", "runtime",
         "pattern -o expected.dat"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ShowSetup setup(c.editorBeside);
        const ScratchDir &dir = setup.dir;
        writePng(distinctPixels(7, 5), dir.file("photo.png"));
        std::filesystem::copy_file(dir.file("photo.png"), dir.file("-photo.png"));
        std::string variables = c.variables;
        if (const std::size_t at = variables.find("@runtime@"); at != std::string::npos)
            variables.replace(at, 9, dir.file("runtime"));
        const Result shown = runShell(dir.path(), setup.run(variables) + c.arguments);
        EXPECT_EQ(shown.status, 0) << shown.errors;
        EXPECT_EQ(shown.errors, "");

        const std::string folder = readText(dir.file("record/folder"));
        EXPECT_EQ(folder.rfind(dir.file(c.folderIn) + "/kalvoran-show-", 0), 0u) << folder;
        EXPECT_EQ(readText(dir.file("record/mode")), "700\n") << "the folder is not the user's alone";
        EXPECT_EQ(readText(dir.file("record/listing")), "texture.dat\n");
        EXPECT_EQ(readText(dir.file("record/arguments")), "0\n") << "the editor was given arguments";
        ASSERT_EQ(runShell(dir.path(), "\"$T\" " + std::string(c.expectedTexture)).status, 0);
        EXPECT_TRUE(readBytes(dir.file("record/texture.dat")) == readBytes(dir.file("expected.dat")))
            << "the editor's texture.dat is not what " << c.expectedTexture << " writes";
        EXPECT_EQ(filesIn(dir.file(c.folderIn)), std::set<std::string>{}) << "the private folder is left behind";
    }
}

// What the editor's end makes of show: the folder goes in every case, and an
// editor that fails makes show fail in a line that says how.
TEST(TextureToolShow, RemovesTheFolderHoweverTheEditorEnds)
{
    struct {
        const char *what;
        std::string variables;
        int status;
        const char *line; // the line show adds after "kalvoran-texture: the editor, EDITOR, "
    } const cases[] = {
        {"exit status 3", "EDITOR_STATUS=3", 1, "failed with exit status 3\n"},
        {"killed", "EDITOR_KILLS=1", 1, "was ended by signal 9 (Killed)\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ShowSetup setup(true);
        const ScratchDir &dir = setup.dir;
        writePng(distinctPixels(3, 3), dir.file("photo.png"));
        const Result shown =
            runShell(dir.path(), setup.run("XDG_RUNTIME_DIR=" + dir.file("runtime") + " " + c.variables) + "photo.png");
        EXPECT_EQ(shown.status, c.status) << shown.errors;
        EXPECT_EQ(shown.errors, "kalvoran-texture: the editor, " + dir.file("tool/kalvoran") + ", " + c.line);
        EXPECT_TRUE(std::filesystem::exists(dir.file("record/texture.dat"))) << "the editor did not start";
        EXPECT_EQ(filesIn(dir.file("runtime")), std::set<std::string>{}) << "the private folder is left behind";
    }
}

// A picture the tool refuses gets its one line on standard error and the
// same in a desktop notification where notify-send is found; the editor is
// not started and no folder stays.
TEST(TextureToolShow, ARefusedPictureIsSaidOnStandardErrorAndToTheDesktop)
{
    struct {
        const char *what;
        std::string file;      // written as a BMP
        std::string arguments; // after show
        std::string name;      // as messages name the input
        bool notifier;         // notify-send on PATH
    } const cases[] = {
        {"a BMP", "picture.bmp", "picture.bmp", "picture.bmp", true},
        {"a BMP whose name starts with -", "-picture.bmp", "-- -picture.bmp", "-picture.bmp", true},
        {"a missing picture", "", "missing.png", "missing.png", true},
        {"a BMP, no notify-send", "picture.bmp", "picture.bmp", "picture.bmp", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ShowSetup setup(true, c.notifier);
        const ScratchDir &dir = setup.dir;
        if (!c.file.empty())
            writeBytes(dir.file(c.file), {'B', 'M', 0x3a, 0, 0, 0, 0, 0, 0, 0, 0x36, 0, 0, 0, 0x28, 0, 0, 0});
        const Result shown = runShell(dir.path(), setup.run("XDG_RUNTIME_DIR=" + dir.file("runtime")) + c.arguments);
        EXPECT_EQ(shown.status, 1) << shown.errors;
        ASSERT_EQ(std::count(shown.errors.begin(), shown.errors.end(), '\n'), 1) << shown.errors;
        EXPECT_NE(shown.errors.find(c.name), std::string::npos) << shown.errors;
        const std::string message = shown.errors.substr(std::string("kalvoran-texture: ").size());
        if (c.notifier) {
            EXPECT_EQ(readText(dir.file("record/notified")), "--app-name=Kalvoran\n--icon=" KALVORAN_APP_ID "\n--\n"
                                                             "Kalvoran cannot show " +
                                                                 c.name + "\n" + message);
        }
        EXPECT_FALSE(std::filesystem::exists(dir.file("record/folder"))) << "the editor was started";
        EXPECT_EQ(filesIn(dir.file("runtime")), std::set<std::string>{}) << "a folder is left behind";
    }
}

// A termination request to show, as a session's end sends one, reaches the
// editor; show removes the folder once the editor has ended, then ends as
// the signal would.
TEST(TextureToolShow, PassesATerminationRequestOnToTheEditor)
{
    ShowSetup setup(true);
    const ScratchDir &dir = setup.dir;
    // The stand-in waits for a termination request: one that never comes
    // must not leave it running after the test.
    struct StandInEnder {
        std::string pidFile;
        ~StandInEnder()
        {
            if (const int pid = std::atoi(readText(pidFile).c_str()); pid > 0)
                kill(pid, SIGKILL);
        }
    } const ender{dir.file("record/pid")};
    writePng(distinctPixels(3, 3), dir.file("photo.png"));
    ChildProcess show({"/bin/sh", "-c", setup.run("XDG_RUNTIME_DIR=" + dir.file("runtime") + " EDITOR_WAITS=1") +
                                            "photo.png"},
                      dir.path());
    ASSERT_TRUE(waitUntil([&] { return !readText(dir.file("record/pid")).empty() || !show.running(); }))
        << "the editor never started";
    ASSERT_TRUE(show.running()) << show.errorOutput();
    kill(show.pid(), SIGTERM);
    ASSERT_TRUE(show.waitForExit(20.0));
    EXPECT_TRUE(WIFSIGNALED(show.exitStatus()) && WTERMSIG(show.exitStatus()) == SIGTERM)
        << "wait status " << show.exitStatus() << ": " << show.errorOutput();
    EXPECT_EQ(readText(dir.file("record/signal")), "terminated\n") << "the editor did not get the request";
    EXPECT_EQ(filesIn(dir.file("runtime")), std::set<std::string>{}) << "the private folder is left behind";
}

// The real editor, started by show: its first frame shows the picture
// upright, and closing it ends show, the folder removed.
TEST(TextureToolShow, TheEditorShowsThePictureUpright)
{
    const Rgb colours[4] = {{200, 60, 30}, {40, 160, 60}, {130, 70, 180}, {230, 200, 40}};
    VirtualDisplay virtualDisplay;
    ScratchDir dir;
    std::filesystem::create_directory(dir.file("runtime"));
    writePng(quadrants(64, colours), dir.file("corners.png"));
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string sessionRuntime = runtime != nullptr ? runtime : "";
    setenv("XDG_RUNTIME_DIR", dir.file("runtime").c_str(), 1);
    EditorSession editor(dir.path(), {toolExecutable(), "show", "--"}, "corners.png");
    if (runtime != nullptr)
        setenv("XDG_RUNTIME_DIR", sessionRuntime.c_str(), 1);
    else
        unsetenv("XDG_RUNTIME_DIR");
    ASSERT_TRUE(editor.waitForWindow()) << editor.process().errorOutput();
    EXPECT_EQ(editor.waitForPicture([&](const Picture &p) { return uprightQuadrantsProblem(p, colours); }), "");
    EXPECT_EQ(filesIn(dir.file("runtime")).size(), 1u) << "no private folder while the editor runs";
    editor.requestClose();
    ASSERT_TRUE(editor.process().waitForExit(20.0));
    EXPECT_TRUE(WIFEXITED(editor.process().exitStatus()) && WEXITSTATUS(editor.process().exitStatus()) == 0)
        << editor.process().errorOutput();
    EXPECT_EQ(filesIn(dir.file("runtime")), std::set<std::string>{}) << "the private folder is left behind";
}

} // namespace
