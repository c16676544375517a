// The editor's window opened inside a test or benchmark process: a private
// Xvfb, a scratch directory holding texture.dat as the current directory, and
// the freeglut window the program's main would make. The caller runs init()
// and then registerHandlers(), as main does, and drives frames from here.
#ifndef KALVORAN_IN_PROCESS_EDITOR_H
#define KALVORAN_IN_PROCESS_EDITOR_H

#include <vector>

#include "test_support.h"

// From the program's entry file, linked in with its main renamed.
void init();
void reshape(int width, int height);

namespace in_process_editor {

// Creates the window (640 x 480, "Kalvoran", double-buffered) with
// `textureFile` as texture.dat in the current directory.
void openWindow(const std::vector<unsigned char> &textureFile);

// reshape, mouse, motion and display, in main's order; display is counted.
void registerHandlers();

// Frames display has drawn so far.
int framesDrawn();

// Handles every event the toolkit has pending, and the work they cause.
void handlePendingEvents();

// Asks for a frame and handles events until it has been drawn.
bool drawOneFrame();

// What the window shows, once it is viewable.
testing_support::Picture shownPicture();

// Closes the toolkit's display connection and stops the X server.
void closeWindow();

} // namespace in_process_editor

#endif
