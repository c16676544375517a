// Drawing of the patch: the two evaluator maps, the evaluation grid and the
// display handler.
#ifndef KALVORAN_SURFACE_H
#define KALVORAN_SURFACE_H

// Defines and enables the texture-coordinate and vertex maps and the 20 x 20
// grid. Called once at start-up with the window's context current.
void setUpEvaluators();

// Re-defines the vertex map from controlPoints. OpenGL keeps its own copy of
// the net, so the surface shows a moved point only after this call.
void refreshVertexMap();

// Display handler: textured surface, then the red net, then the blue points.
void display();

#endif
