// viewer: loads a scene file and shows it in a GLUT window, as an OpenGL
// preview or ray traced, moved with keys and mouse, switched from menus.
#include <GL/freeglut.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>

#include "opengl/glcontext.h"
#include "sdl/sceneload.h"
#include "version.h"
#include "viewer/callbacks.h"
#include "viewer/settings.h"

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::cout << viewer_help();
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::cout << "viewer " << ZOL_VERSION << std::endl;
        return 0;
    }
    std::string error;
    auto settings = parse_viewer_settings(
        argc, argv, [](const char* name) { return std::getenv(name); }, &error);
    if (!settings) {
        std::cerr << error << std::endl;
        return 1;
    }
    // An unknown mode shows the preview, and says so
    std::string unknown = unknown_mode_message(settings->mode);
    if (!unknown.empty()) std::cerr << unknown << std::endl;

    auto renderer = Viewer::make_renderer(settings->mode, *settings);
    LoadedScene loaded = load_scene(settings->scene_file, renderer.get(), settings->width,
                                    settings->height, &std::cerr);
    if (!loaded) {
        loaded.report();
        return 1;
    }
    unsigned int width = settings->width, height = settings->height;
    Viewer viewer(std::move(*settings), std::move(loaded.scene), std::move(renderer),
                  std::move(loaded.cameras), std::move(loaded.lights));

    glutInit(&argc, argv);
    glutInitDisplayMode(GLUT_DOUBLE | GLUT_RGB | GLUT_DEPTH);
    glutInitWindowSize(static_cast<int>(width), static_cast<int>(height));
    glutInitWindowPosition(100, 150);
    glutCreateWindow("Zolvane");
    keep_gl_driver_loaded();
    // Closing the window ends the loop like Escape, so everything is released
    glutSetOption(GLUT_ACTION_ON_WINDOW_CLOSE, GLUT_ACTION_GLUTMAINLOOP_RETURNS);
    install_callbacks(&viewer);
    viewer.start();
    glutMainLoop();
    viewer.finish();
    return 0;
}
