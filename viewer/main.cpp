// viewer: loads a scene file and shows it in a GLUT window, as an OpenGL
// preview or ray traced, moved with keys and mouse, switched from menus.
#include <GL/freeglut.h>

#include <cstdlib>
#include <iostream>
#include <memory>

#include "opengl/glcontext.h"
#include "sdl/scenebuilder.h"
#include "sdl/sdlparser.h"
#include "viewer/callbacks.h"
#include "viewer/settings.h"

int main(int argc, char** argv) {
    std::string error;
    auto settings = parse_viewer_settings(
        argc, argv, [](const char* name) { return std::getenv(name); }, &error);
    if (!settings) {
        std::cerr << error << std::endl;
        return 1;
    }

    // Load the scene; parse errors end the process with a message
    auto renderer = Viewer::make_renderer(settings->mode, *settings);
    std::unique_ptr<Scene> scene;
    std::vector<Camera*> cameras;
    std::vector<Light*> lights;
    {
        SDLParser parser;
        SceneBuilder builder(renderer.get(), settings->width, settings->height,
                             settings->directory);
        parser.add_handler(&builder);
        parser.parse(settings->scene_file);
        cameras = builder.get_cameras();
        lights = builder.get_lights();
        scene = builder.take_scene();
    }
    if (!scene) {
        std::cerr << settings->scene_file << ": the scene description has no Scene element"
                  << std::endl;
        return 1;
    }
    unsigned int width = settings->width, height = settings->height;
    Viewer viewer(std::move(*settings), std::move(scene), std::move(renderer), std::move(cameras),
                  std::move(lights));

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
