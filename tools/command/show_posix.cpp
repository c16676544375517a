// The system's side of `kalvoran-texture show` (see show.h): the private
// folder, the editor found and started in it with an argument vector of its
// own (no shell ever reads a file's name), and notify-send. The folder is
// removed by this file when the editor ends, and by ending_signals when a
// signal ends the command first.
#include "show.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ending_signals.h"
#include "tool_failure.h"

extern char **environ;

namespace {

const char textureName[] = "texture.dat";

bool isExecutableFile(const std::string &path)
{
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The first executable `name` in PATH's folders. Only absolute folders
// count: an empty or relative entry would run whatever the current folder
// holds.
std::string onPath(const std::string &name)
{
    const char *path = std::getenv("PATH");
    const std::string folders = path != nullptr ? path : "";
    for (std::size_t start = 0; start < folders.size();) {
        std::size_t end = folders.find(':', start);
        if (end == std::string::npos)
            end = folders.size();
        const std::string folder = folders.substr(start, end - start);
        if (!folder.empty() && folder[0] == '/' && isExecutableFile(folder + "/" + name))
            return folder + "/" + name;
        start = end + 1;
    }
    return "";
}

// This program's own file, or an empty string where the system will not say.
std::string ownExecutable()
{
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, std::size_t(length)) : std::string();
}

// The editor: the kalvoran beside this program, as installed and as built,
// else the first on PATH.
std::string findEditor()
{
    const std::string self = ownExecutable();
    const std::size_t slash = self.rfind('/');
    if (slash != std::string::npos && isExecutableFile(self.substr(0, slash + 1) + "kalvoran"))
        return self.substr(0, slash + 1) + "kalvoran";
    const std::string found = onPath("kalvoran");
    if (found.empty())
        throw Failure("cannot find the editor, kalvoran, beside " + (self.empty() ? "this program" : self) +
                      " or on PATH");
    return found;
}

// Where the private folder goes: the user's runtime folder, which only the
// user may enter, where the session has one; else the temporary folder.
std::string folderBase()
{
    for (const char *variable : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
        const char *value = std::getenv(variable);
        if (value != nullptr && value[0] == '/')
            return value;
    }
    return "/tmp";
}

sigset_t endingSignalSet()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXFSZ})
        sigaddset(&set, signal);
    return set;
}

// Ending signals held back while something that they must not cut in two
// happens; given to the process again when it goes.
struct EndingSignalsHeld {
    sigset_t previous;
    EndingSignalsHeld()
    {
        const sigset_t held = endingSignalSet();
        sigprocmask(SIG_BLOCK, &held, &previous);
    }
    ~EndingSignalsHeld() { sigprocmask(SIG_SETMASK, &previous, nullptr); }
};

// The private folder, removed with what it holds when the object goes.
class PrivateFolder {
public:
    PrivateFolder()
    {
        const std::string base = folderBase();
        std::string pattern = base + "/kalvoran-show-XXXXXX";
        const EndingSignalsHeld held;
        // mkdtemp makes the folder for this user alone (0700) under a name
        // no one else can have taken.
        if (mkdtemp(&pattern[0]) == nullptr)
            throw Failure(systemError("cannot make a private folder in " + base));
        path_ = pattern;
        removeFolderOnEndingSignal(path_, textureName);
    }
    ~PrivateFolder() { remove(); }
    PrivateFolder(const PrivateFolder &) = delete;
    PrivateFolder &operator=(const PrivateFolder &) = delete;
    const std::string &path() const { return path_; }
    void remove()
    {
        if (path_.empty())
            return;
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
        removeFolderOnEndingSignal("", "");
        path_.clear();
    }

private:
    std::string path_;
};

// Starts `program` with `arguments` (its name first), in `folder` where one
// is given, its standard streams this process's or, with `quiet`, the null
// device; with the signals' default actions and none blocked. Returns its
// process id, or -1 with errno set.
pid_t spawn(const std::string &program, const std::vector<std::string> &arguments, const std::string &folder,
            bool quiet)
{
    std::vector<char *> argv;
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!folder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    if (quiet)
        for (int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
            posix_spawn_file_actions_addopen(&actions, stream, "/dev/null", stream == STDIN_FILENO ? O_RDONLY : O_WRONLY,
                                             0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults = endingSignalSet();
    sigemptyset(&none);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t child = -1;
    const int error = posix_spawn(&child, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        errno = error;
        return -1;
    }
    return child;
}

int waitFor(pid_t child)
{
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

} // namespace

int showInPrivateFolder(const std::function<void(const std::string &)> &write)
{
    const std::string editor = findEditor();
    PrivateFolder folder;
    write(folder.path() + "/" + textureName);
    pid_t child;
    {
        // A signal that comes while the editor starts reaches it once the
        // editor's process exists.
        const EndingSignalsHeld held;
        child = spawn(editor, {"kalvoran"}, folder.path(), false);
        if (child < 0)
            throw Failure(systemError("cannot start the editor, " + editor));
        passEndingSignalsTo(child);
    }
    const int status = waitFor(child);
    const int passedOn = passEndingSignalsTo(0);
    folder.remove();
    if (passedOn != 0)
        endAsSignal(passedOn);
    if (WIFSIGNALED(status))
        throw Failure("the editor, " + editor + ", was ended by signal " + std::to_string(WTERMSIG(status)) + " (" +
                      strsignal(WTERMSIG(status)) + ")");
    if (WEXITSTATUS(status) != 0)
        throw Failure("the editor, " + editor + ", failed with exit status " + std::to_string(WEXITSTATUS(status)));
    return 0;
}

void notifyDesktop(const std::string &summary, const std::string &body)
{
    const std::string notifySend = onPath("notify-send");
    if (notifySend.empty())
        return;
    // "--" ends notify-send's options, so that a message that starts with
    // a file's name, which may start with "-", is taken as the message.
    const pid_t child = spawn(notifySend,
                              {"notify-send", "--app-name=Kalvoran", "--icon=" KALVORAN_APP_ID, "--", summary, body},
                              "", true);
    if (child > 0)
        waitFor(child);
}
