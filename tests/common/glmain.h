// The main of a test program that draws: one GLUT window of w x h for all its
// tests, shown before any test reads pixels back, and released afterwards so
// that the driver's memory goes with it.
#pragma once

#include <GL/freeglut.h>
#include <gtest/gtest.h>

#include "opengl/glcontext.h"

inline int run_gl_tests(int argc, char** argv, int w, int h, const char* title) {
    ::testing::InitGoogleTest(&argc, argv);
    glutInit(&argc, argv);
    glutInitDisplayMode(GLUT_DOUBLE | GLUT_RGB | GLUT_DEPTH);
    glutInitWindowSize(w, h);
    glutInitWindowPosition(0, 0);
    int window = glutCreateWindow(title);
    glutDisplayFunc([] {});
    keep_gl_driver_loaded();
    // Let the window appear before anything is read back from it
    for (int i = 0; i < 20; ++i) glutMainLoopEvent();
    int status = RUN_ALL_TESTS();
    // A context that is still current when its window goes is never freed
    release_current_context();
    glutDestroyWindow(window);
    glutExit();
    return status;
}
