/*
 * Runs one scene file through a parser with a scene builder attached and packs the outcome into a
 * LoadedScene. On a parse failure only the message and the stream it belongs on come back; on
 * success the builder's cameras, lights and scene are handed over. A document without a Scene
 * element is also reported as a failure.
 */
#include "sdl/sceneload.h"

#include <iostream>

#include "sdl/scenebuilder.h"
#include "sdl/sdlparser.h"

std::string scene_directory(const std::string& path) {
    // For "scenes/room.sdl" this gives "scenes/", for "room.sdl" an empty string.
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

void LoadedScene::report() const {
    std::ostream& os = error_on_stderr ? std::cerr : std::cout;
    os << error;
    os.flush();
}

Camera* LoadedScene::camera(const std::string& name) const {
    // A linear search; names are unique within a scene, so at most one camera matches.
    for (Camera* c : cameras)
        if (c->name == name) return c;
    return nullptr;
}

LoadedScene load_scene(const std::string& path, SceneRenderer* renderer, unsigned width,
                       unsigned height, std::ostream* warnings,
                       const std::function<std::string(const std::string&)>& file_check,
                       unsigned threads) {
    LoadedScene out;
    SDLParser parser;
    parser.set_warning_stream(warnings);
    parser.set_threads(threads);
    SceneBuilder builder(renderer, width, height, scene_directory(path));
    if (file_check) builder.set_file_check(file_check);
    builder.set_threads(threads);
    parser.add_handler(&builder);
    out.error = parser.try_parse(path);
    if (!out.error.empty()) {
        out.error_on_stderr = parser.failure_on_stderr();
        // The builder is destroyed on return, taking every object built so far with it; `out` has
        // no scene and no pointers.
        return out;
    }
    // Copied before take_scene; the pointers stay valid because the scene takes ownership of the
    // objects they point to.
    out.cameras = builder.get_cameras();
    out.lights = builder.get_lights();
    out.scene = builder.take_scene();
    if (!out.scene) {
        out.error = path + " has no Scene element\n";
        out.error_on_stderr = true;
        // Without a scene nothing was handed over, so the objects die with the builder and these
        // pointers must not escape.
        out.cameras.clear();
        out.lights.clear();
    }
    return out;
}
