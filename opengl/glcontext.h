// The window system side of the OpenGL context.
#pragma once

// Makes no context current. A context that is still current when its window
// is destroyed is never freed, so programs call this before tearing GLUT down.
void release_current_context();

// Keeps the OpenGL driver that the window system loaded for the current
// context mapped until the process ends. The driver is otherwise unloaded when
// the display closes, and leak reports could then no longer tell its own
// allocations (suppressed as third-party) from ours.
void keep_gl_driver_loaded();
