// The real editor under test; see editor_session.h.
#include "editor_session.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <fstream>
#include <stdexcept>

namespace testing_support {

// Runs the editor as a child process and plays its user from a second X connection. The
// constructor starts the child and connects; waitForWindow must then succeed before input or
// pictures are used, since it finds the window that they address. Input methods end in sync, which
// covers the X server only, so whether the editor has reacted is found by polling, either its
// picture or its main thread's state under /proc.
static std::vector<std::string> withLauncher(std::vector<std::string> launcher, const std::string &program)
{
    launcher.push_back(program.empty() ? editorExecutable() : program);
    return launcher;
}

EditorSession::EditorSession(const std::string &directory, const std::vector<std::string> &launcher,
                             const std::string &program)
    : process_(std::make_unique<ChildProcess>(withLauncher(launcher, program), directory))
{
    // The child is already started here. If this throws, the destructor's body doesn't run, but
    // process_ is a finished member and is still destroyed.
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr)
        throw std::runtime_error("cannot open the X display");
}

EditorSession::~EditorSession()
{
    process_.reset();
    XCloseDisplay(display_);
}

// Searches only the root's direct children, which suffices without a window manager that would put
// the window inside a frame. Returns 0 when no title matches exactly.
static Window findWindowTitled(Display *display, const char *title)
{
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return 0;
    for (unsigned k = 0; k < count && found == 0; k++) {
        char *name = nullptr;
        if (XFetchName(display, children[k], &name) && name != nullptr) {
            if (std::string(name) == title)
                found = children[k];
            XFree(name);
        }
    }
    if (children != nullptr)
        XFree(children);
    return found;
}

bool EditorSession::waitForWindow(double seconds)
{
    const bool shown = waitUntil(
        [&] {
            // A child that has ended stops the wait at once instead of using up the timeout; if no
            // window had been found, window_ is still 0 and the result is false.
            if (!process_->running())
                return true;
            window_ = findWindowTitled(display_, "Kalvoran");
            XWindowAttributes attributes;
            return window_ != 0 && XGetWindowAttributes(display_, window_, &attributes) &&
                   attributes.map_state == IsViewable;
        },
        seconds);
    if (!shown || window_ == 0)
        return false;
    // The toolkit leaves the window at (-1, -1), one pixel off screen, where
    // X can't read it back; with no window manager, place it as one would.
    XMoveWindow(display_, window_, 0, 0);
    sync();
    return true;
}

Picture EditorSession::picture()
{
    return grabWindow(display_, window_);
}

std::string EditorSession::waitForPicture(const std::function<std::string(const Picture &)> &check, double seconds)
{
    std::string problem;
    waitUntil(
        [&] {
            const Picture shown = picture();
            // An empty picture counts as a problem of its own, so `check` is never called with
            // one.
            problem = shown.width > 0 ? check(shown) : "the window is not viewable";
            return problem.empty();
        },
        seconds);
    return problem;
}

void EditorSession::resize(int width, int height)
{
    // On return the server has the new size, but the editor may not have handled it yet.
    XResizeWindow(display_, window_, unsigned(width), unsigned(height));
    sync();
}

void EditorSession::movePointer(int x, int y)
{
    Window child;
    int rootX = 0, rootY = 0;
    // XTest wants root coordinates, so the window's position is looked up on each move. With the
    // window at (300, 300), the point (-100, 280) becomes (200, 580), which is how the pointer can
    // leave the window.
    XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), x, y, &rootX, &rootY, &child);
    XTestFakeMotionEvent(display_, DefaultScreen(display_), rootX, rootY, CurrentTime);
    sync();
}

void EditorSession::pressButton(unsigned button)
{
    XTestFakeButtonEvent(display_, button, True, CurrentTime);
    sync();
}

void EditorSession::releaseButton(unsigned button)
{
    XTestFakeButtonEvent(display_, button, False, CurrentTime);
    sync();
}

void EditorSession::sync()
{
    XSync(display_, False);
}

// Whether the process's main thread is asleep waiting for input.
static bool waitingForInput(pid_t pid)
{
    const std::string task = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid);
    std::ifstream wchan(task + "/wchan"), stat(task + "/stat");
    std::string waitingIn, statLine;
    std::getline(wchan, waitingIn);
    std::getline(stat, statLine);
    // The state letter follows the command name's closing parenthesis and a space: in "812
    // (kalvoran) S 1" the parenthesis is at 13 and the S at 15. The last one is sought because the
    // name may itself contain parentheses.
    const std::size_t afterName = statLine.rfind(')');
    const bool sleeping = afterName != std::string::npos && statLine.compare(afterName + 2, 1, "S") == 0;
    // A wait channel that can't be read leaves the string empty, which counts as busy.
    return sleeping && (waitingIn.find("poll") != std::string::npos || waitingIn.find("select") != std::string::npos);
}

bool EditorSession::waitUntilIdle(double seconds)
{
    sync();
    int idleChecks = 0;
    return waitUntil(
        [&] {
            // One busy check restarts the count, so a short sleep between two events doesn't pass
            // for idleness.
            idleChecks = waitingForInput(process_->pid()) ? idleChecks + 1 : 0;
            return idleChecks >= 5;
        },
        seconds);
}

void EditorSession::requestClose()
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window_;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window.
    XSendEvent(display_, window_, False, NoEventMask, &event);
    sync();
}

} // namespace testing_support
