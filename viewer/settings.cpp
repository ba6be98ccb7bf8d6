/*
 * Turns the viewer's command line and environment into ViewerSettings, and builds the texts the
 * viewer prints: the usage lines, the --help text and the warning for an unknown render mode.
 * parse_viewer_settings fails with the usage text when no scene file is given, or with whatever
 * read_setting reports for a variable it cannot use. Otherwise it fills the settings from the
 * environment first and from the arguments after, so a HOST argument replaces ZOL_HOST.
 */
#include "viewer/settings.h"

#include "common/settings.h"

std::string viewer_usage(const std::string& program) {
    return "Usage: " + program + " sdlfile [rendermode]\n"
           "  rendermode: ray, distri or districap (else the OpenGL preview); a third\n"
           "  argument HOST names the render server for distri and districap";
}

std::string viewer_help() {
    return viewer_usage("viewer") +
           "\n\nShows the scene description sdlfile in a window: as an OpenGL preview, ray\n"
           "traced on this machine (ray), ray traced by the render farm (distri), or as\n"
           "an orbiting sequence traced by the farm and written to frame_NNNNN.jpg\n"
           "files in the working folder (districap). The middle mouse button opens the\n"
           "menus that switch all of these.\n"
           "\n"
           "Keys and mouse: arrows move the camera, Page Up and Page Down or the wheel\n"
           "zoom, dragging with the left button turns it, with the right button orbits\n"
           "it round its look-at point; S saves the picture as a PNG beside sdlfile;\n"
           "Escape ends the program. In ray mode a move shows a coarse picture at\n"
           "once and the full one when the camera rests.\n"
           "\n"
           "Environment:\n"
           "  ZOL_WIDTH, ZOL_HEIGHT  window and image size (640 x 480, 1 to 16384)\n"
           "  ZOL_SUBSAMPLING        S x S samples per pixel when ray tracing (1, 1 to 64)\n"
           "  ZOL_HOST               the render server's host (localhost; HOST wins)\n"
           "  ZOL_PORT               the render server's port (20002)\n"
           "  ZOL_TIMEOUT            seconds to wait for the server (0: for ever)\n"
           "  ZOL_DURATION           seconds of a captured sequence, 25 frames each (1)\n"
           "\n"
           "  --help     this text\n"
           "  --version  the program's version\n";
}

std::string unknown_mode_message(const std::string& mode) {
    // The empty mode is the plain OpenGL preview that was asked for, so it gets no warning, just
    // like the named modes.
    if (mode.empty() || mode == "ray" || mode == "distri" || mode == "districap") return "";
    return "unknown mode \"" + mode + "\"; modes: ray, distri, districap";
}

std::optional<ViewerSettings> parse_viewer_settings(
    int argc, const char* const* argv, const std::function<const char*(const char*)>& getenv,
    std::string* error) {
    if (argc < 2) {
        *error = viewer_usage(argc > 0 ? argv[0] : "viewer");
        return std::nullopt;
    }
    ViewerSettings s;
    // An empty ZOL_HOST counts as unset and leaves the default "localhost".
    if (const char* host = getenv("ZOL_HOST"); host && *host) s.host = host;

    // Sizes up to 16384 keep every buffer of the frame well inside memory
    struct Count {
        const char* name;
        unsigned low, high;
        unsigned int* value;
    };
    // For each variable, read_setting gets the field's current value (its default) and the bounds
    // low to high. The first variable it rejects stops the parse, and its message is left in
    // error.
    for (const Count& c : {Count{"ZOL_SUBSAMPLING", 1, 64, &s.subsampling},
                           Count{"ZOL_WIDTH", 1, 16384, &s.width},
                           Count{"ZOL_HEIGHT", 1, 16384, &s.height},
                           Count{"ZOL_TIMEOUT", 0, 1000000, &s.timeout}}) {
        if (!read_setting(c.name, getenv(c.name), *c.value, c.low, c.high, c.value, error))
            return std::nullopt;
    }

    s.scene_file = argv[1];
    s.directory = scene_directory(s.scene_file);
    if (argc > 2) s.mode = argv[2];
    // This is assigned after ZOL_HOST was read, so the HOST argument wins over the variable.
    if (argc > 3) s.host = argv[3];
    return s;
}
