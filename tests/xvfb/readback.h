// Reading back what a test drew into its OpenGL window.
#pragma once

#include <GL/gl.h>
#include <GL/glu.h>

#include <cstdlib>
#include <ostream>

#include "scene/cgmath.h"

struct RGB {
    int r, g, b;
};

inline std::ostream& operator<<(std::ostream& os, const RGB& c) {
    return os << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

inline bool near(const RGB& a, const RGB& b, int tol = 8) {
    return std::abs(a.r - b.r) <= tol && std::abs(a.g - b.g) <= tol && std::abs(a.b - b.b) <= tol;
}

// Pixel (x, y) of the last frame, y = 0 at the bottom. Mesa keeps the back
// buffer after a swap; the front buffer of a window is not readable on every
// server.
inline RGB read_pixel(int x, int y) {
    unsigned char p[3];
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, p);
    return RGB{p[0], p[1], p[2]};
}

// The pixel where a world point appears with the matrices of the last frame.
inline RGB read_projected(const cgmath::Vec<3, float>& p) {
    GLdouble model[16], proj[16], wx, wy, wz;
    GLint view[4];
    glGetDoublev(GL_MODELVIEW_MATRIX, model);
    glGetDoublev(GL_PROJECTION_MATRIX, proj);
    glGetIntegerv(GL_VIEWPORT, view);
    gluProject(p[0], p[1], p[2], model, proj, view, &wx, &wy, &wz);
    return read_pixel(static_cast<int>(wx), static_cast<int>(wy));
}
