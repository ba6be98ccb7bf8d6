// Loading a scene file in one call: the parser, the scene builder and the
// folder that texture files are named relative to. Failures come back as a
// message; the process goes on.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "scene/camera.h"
#include "scene/light.h"
#include "scene/scene.h"

struct LoadedScene {
    std::unique_ptr<Scene> scene;  // null when loading failed
    std::vector<Camera*> cameras;  // every camera, in ascending name order
    std::vector<Light*> lights;    // every light, in ascending name order
    // Why loading failed (empty on success), with its line break, worded as
    // the parser and the builder word it.
    std::string error;
    // The parser's messages belong on standard output, the builder's own
    // (a duplicate name, an unreadable texture, no Scene element) on standard
    // error.
    bool error_on_stderr = false;

    explicit operator bool() const { return scene != nullptr; }
    // Prints the error on the stream it belongs on.
    void report() const;
    // The camera with this name, or null.
    Camera* camera(const std::string& name) const;
};

// Loads `path` for `renderer` at width x height; texture files are looked
// for beside the scene file. Warnings about the document go to `warnings`
// (null: none). `file_check`, when given, may refuse a texture file before it
// is opened (see SceneBuilder::set_file_check). Loading uses up to `threads`
// threads (0: one per core).
LoadedScene load_scene(const std::string& path, SceneRenderer* renderer, unsigned width,
                       unsigned height, std::ostream* warnings,
                       const std::function<std::string(const std::string&)>& file_check = {},
                       unsigned threads = 0);

// The scene file's folder, up to and including its last '/'; empty without one.
std::string scene_directory(const std::string& path);
