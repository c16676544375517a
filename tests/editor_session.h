// The real kalvoran executable on a private Xvfb, driven as a user would:
// its window found by title, pictures read back from the X server, and
// pointer input sent through XTest.
#ifndef KALVORAN_EDITOR_SESSION_H
#define KALVORAN_EDITOR_SESSION_H

#include <X11/Xlib.h>

#include <memory>
#include <string>

#include "test_support.h"

namespace testing_support {

class EditorSession {
public:
    // Starts the editor in `directory` on the display that DISPLAY names,
    // behind `launcher` (for example valgrind and its options) if one is
    // given: the build's own, or the executable `program`.
    explicit EditorSession(const std::string &directory, const std::vector<std::string> &launcher = {},
                           const std::string &program = "");
    ~EditorSession();
    EditorSession(const EditorSession &) = delete;
    EditorSession &operator=(const EditorSession &) = delete;

    // Waits for the window titled "Kalvoran" to be shown; false if it never is.
    bool waitForWindow(double seconds = 20.0);
    Window window() const { return window_; }
    Display *display() const { return display_; }
    ChildProcess &process() { return *process_; }

    // What the window shows now (empty while it is not viewable).
    Picture picture();
    // Waits until `check` returns an empty string for a fresh picture; returns
    // the last non-empty answer, or an empty string on success.
    std::string waitForPicture(const std::function<std::string(const Picture &)> &check, double seconds = 20.0);

    void resize(int width, int height);
    // Pointer input in the toolkit's coordinates: window pixels from the
    // upper-left corner, y down.
    void movePointer(int x, int y);
    void pressButton(unsigned button);
    void releaseButton(unsigned button);
    // Returns once the X server has handled every request sent so far.
    void sync();
    // Returns once the editor has handled every event sent to it so far:
    // after a sync, its main thread is seen waiting for more, several times
    // in a row. The toolkit runs the reshape handler only after all the
    // events it read along with a resize, so a press must wait for this.
    bool waitUntilIdle(double seconds = 20.0);
    // Asks the window to close, as a window manager's close button does.
    void requestClose();

private:
    std::unique_ptr<ChildProcess> process_;
    Display *display_ = nullptr;
    Window window_ = 0;
};

} // namespace testing_support

#endif
