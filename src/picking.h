// Editing the control net with the mouse: picking a control point under the
// pointer, dragging it, letting go.
#ifndef KALVORAN_PICKING_H
#define KALVORAN_PICKING_H

// Selects the last control point, in row-major order, whose squared distance
// from the drawing position (x, y) (window pixels, origin lower-left, y up) is
// below 30, or none. The pick radius is therefore sqrt(30), about 5.5 pixels.
void pickControlPoint(int x, int y);

// Mouse-button handler. (x, y) is the pointer in window pixels, origin
// upper-left, y down.
void mouse(int button, int state, int x, int y);

// Motion handler, called while any button is held; same coordinates.
void motion(int x, int y);

#endif
