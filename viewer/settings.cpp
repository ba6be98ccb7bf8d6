#include "viewer/settings.h"

#include <cerrno>
#include <cstdlib>

std::string scene_directory(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

namespace {

// A decimal whole number from `low` to `high`, written with digits only.
bool read_count(const char* text, unsigned long low, unsigned long high, unsigned int* out) {
    if (!text || *text < '0' || *text > '9') return false;
    errno = 0;
    char* end = nullptr;
    unsigned long v = std::strtoul(text, &end, 10);
    if (errno != 0 || *end != '\0' || v < low || v > high) return false;
    *out = static_cast<unsigned int>(v);
    return true;
}

}  // namespace

std::optional<ViewerSettings> parse_viewer_settings(
    int argc, const char* const* argv, const std::function<const char*(const char*)>& getenv,
    std::string* error) {
    if (argc < 2) {
        *error = std::string("Usage: ") + (argc > 0 ? argv[0] : "viewer") + " sdlfile [rendermode]";
        return std::nullopt;
    }
    ViewerSettings s;
    if (const char* host = getenv("ZOL_HOST"); host && *host) s.host = host;

    // Sizes up to 16384 keep every buffer of the frame well inside memory
    struct Count {
        const char* name;
        unsigned long high;
        unsigned int* value;
    };
    for (const Count& c : {Count{"ZOL_SUBSAMPLING", 64, &s.subsampling},
                           Count{"ZOL_WIDTH", 16384, &s.width},
                           Count{"ZOL_HEIGHT", 16384, &s.height}}) {
        const char* text = getenv(c.name);
        if (!text) continue;
        if (!read_count(text, 1, c.high, c.value)) {
            *error = std::string(c.name) + " must be a whole number from 1 to " +
                     std::to_string(c.high) + ", not \"" + text + "\"";
            return std::nullopt;
        }
    }

    s.scene_file = argv[1];
    s.directory = scene_directory(s.scene_file);
    if (argc > 2) s.mode = argv[2];
    if (argc > 3) s.host = argv[3];
    return s;
}
