// What the viewer is asked to do: its command line and environment.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "sdl/sceneload.h"

struct ViewerSettings {
    std::string scene_file;
    std::string directory;  // of the scene file, with its trailing '/', or empty
    std::string mode;       // "ray", "distri", "districap"; anything else: OpenGL
    std::string host = "localhost";  // render server
    unsigned int subsampling = 1;
    unsigned int width = 640, height = 480;
    unsigned int timeout = 0;  // seconds to wait for the render server; 0: for ever
};

// The usage line and the lines after it that list the modes and HOST, without
// a final line break.
std::string viewer_usage(const std::string& program);
// The whole --help text.
std::string viewer_help();
// For a mode that is not one of the modes (and not empty): the line saying
// that the preview shows instead; empty otherwise.
std::string unknown_mode_message(const std::string& mode);

// Reads the arguments (program name, scene file, optional render mode,
// optional host) and the environment (ZOL_HOST, ZOL_SUBSAMPLING, ZOL_WIDTH,
// ZOL_HEIGHT, ZOL_TIMEOUT) through `getenv`. Returns nothing and sets `error` to the text
// to print (the usage line, or what is wrong with a variable) when they
// cannot be used. The variables are read as env_unsigned() reads them.
std::optional<ViewerSettings> parse_viewer_settings(
    int argc, const char* const* argv, const std::function<const char*(const char*)>& getenv,
    std::string* error);
