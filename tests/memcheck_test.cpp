// The real editor under valgrind's memcheck through a scripted session:
// start, drag, resize, drag again, close. No error may have a stack that
// passes through the program's own code; errors wholly inside Mesa or X are
// left to the suppressions file, each with its reason.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "editor_session.h"

using namespace testing_support;

namespace {

// The <error> blocks of a valgrind XML report whose stack names a frame of
// the editor's executable or a source file under src/.
std::vector<std::string> errorsThroughOurCode(const std::string &xml)
{
    std::vector<std::string> ours;
    const std::regex error("<error>[\\s\\S]*?</error>");
    const std::regex ourFrame("<obj>[^<]*/kalvoran</obj>|<dir>[^<]*/src</dir>");
    for (std::sregex_iterator it(xml.begin(), xml.end(), error), end; it != end; ++it)
        if (std::regex_search(it->str(), ourFrame))
            ours.push_back(it->str());
    return ours;
}

TEST(Memcheck, ScriptedSessionHasNoErrorsInTheProgramsCode)
{
    SKIP_WITHOUT_TOOLS("valgrind");
    VirtualDisplay virtualDisplay;
    ScratchDir dir;
    writeBytes(dir.file("texture.dat"), quadrantTextureFile());
    // Mesa's interpreting rasteriser: the LLVM JIT of the default one is
    // slow to start under valgrind and adds nothing to what is checked here.
    setenv("GALLIUM_DRIVER", "softpipe", 1);
    const std::string report = dir.file("memcheck.xml");
    EditorSession editor(dir.path(), {"valgrind", "--tool=memcheck", "--xml=yes", "--xml-file=" + report,
                                      "--suppressions=" KALVORAN_SOURCE_DIR "/tests/valgrind.supp",
                                      "--error-limit=no", "--leak-check=full", "--show-leak-kinds=definite", "--num-callers=40",
                                      // Stacks through the driver stay readable after Mesa unloads it.
                                      "--keep-debuginfo=yes"});
    ASSERT_TRUE(editor.waitForWindow(240.0)) << editor.process().errorOutput();
    auto dotAt = [](int x, int y) { return [x, y](const Picture &p) { return probeDot(p, x, y); }; };
    ASSERT_EQ(editor.waitForPicture(dotAt(100, 100), 240.0), "");

    auto drag = [&](int fromX, int fromY, int toX, int toY, int height) {
        editor.movePointer(fromX, height - fromY);
        editor.pressButton(1);
        for (int step = 1; step <= 4; step++)
            editor.movePointer(fromX + (toX - fromX) * step / 4, height - (fromY + (toY - fromY) * step / 4));
        editor.releaseButton(1);
    };
    drag(200, 200, 60, 50, 480);
    EXPECT_EQ(editor.waitForPicture(dotAt(60, 50), 240.0), "");
    editor.resize(800, 600);
    ASSERT_TRUE(editor.waitUntilIdle(240.0)) << "the editor never settled after the resize";
    drag(400, 400, 700, 550, 600);
    EXPECT_EQ(editor.waitForPicture(dotAt(700, 550), 240.0), "");

    editor.requestClose();
    ASSERT_TRUE(editor.process().waitForExit(240.0));
    EXPECT_TRUE(WIFEXITED(editor.process().exitStatus()) && WEXITSTATUS(editor.process().exitStatus()) == 0)
        << editor.process().errorOutput();

    std::ifstream in(report);
    std::stringstream xml;
    xml << in.rdbuf();
    ASSERT_NE(xml.str().find("</valgrindoutput>"), std::string::npos) << "no complete report";
    const std::vector<std::string> ours = errorsThroughOurCode(xml.str());
    std::size_t all = 0;
    for (std::size_t at = xml.str().find("<error>"); at != std::string::npos; at = xml.str().find("<error>", at + 1))
        all++;
    std::printf("memcheck: %zu errors, %zu of them through the program's code\n", all, ours.size());
    for (const std::string &error : ours)
        ADD_FAILURE() << error;
}

} // namespace
