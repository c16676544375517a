// What `kalvoran-texture show` asks of the system: a private folder for the
// texture file, the editor started there and waited for, the folder removed
// once the editor has ended, and a desktop notification of a failure. The
// command line (kalvoran_texture.cpp) writes the texture file itself.
#ifndef KALVORAN_SHOW_H
#define KALVORAN_SHOW_H

#include <functional>
#include <string>

// Makes a private folder (mode 0700, a fresh name) in $XDG_RUNTIME_DIR where
// that is set, else in $TMPDIR or /tmp; `write` writes the texture file
// whose path it is given; then starts the editor in the folder, waits for
// it and removes the folder, whatever happened. The editor is the kalvoran
// beside this program, else the first on PATH. Returns 0 when the editor
// ended well; throws Failure when the folder, the texture or the editor
// fails. An ending signal goes on to the editor; the folder is removed and
// this process then ends as that signal would.
int showInPrivateFolder(const std::function<void(const std::string &textureFile)> &write);

// Tells the desktop that `summary`, in detail `body`, through notify-send
// where it is on PATH; does nothing where it is not, and says nothing where
// it fails.
void notifyDesktop(const std::string &summary, const std::string &body);

#endif
