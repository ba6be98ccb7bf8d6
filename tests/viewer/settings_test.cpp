/*
 * Tests parse_viewer_settings, which builds ViewerSettings from an argument vector and a
 * name-lookup function standing for the environment, along with the helpers for the scene
 * directory, mode messages and help text. The parse helper passes a map in place of the real
 * environment, so each test decides exactly which variables exist, and a missing name yields
 * nullptr. On failure the optional stays empty and the error string holds the message that the
 * tests inspect.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "viewer/settings.h"

namespace {

// Holds the parsed settings, or nothing plus the error text written through the out pointer.
struct Outcome {
    std::optional<ViewerSettings> settings;
    std::string error;
};

// The lambda captures env by reference, so the c_str pointers it returns stay valid only for the
// duration of this call.
Outcome parse(std::vector<const char*> args, std::map<std::string, std::string> env = {}) {
    Outcome o;
    o.settings = parse_viewer_settings(
        static_cast<int>(args.size()), args.data(),
        [&](const char* name) -> const char* {
            auto it = env.find(name);
            return it == env.end() ? nullptr : it->second.c_str();
        },
        &o.error);
    return o;
}

}  // namespace

// With only the program name and scene file, directory and mode are empty, host is localhost,
// subsampling is 1 and the size is 640 by 480.
TEST(ViewerSettings, Defaults) {
    Outcome o = parse({"viewer", "scene.sdl"});
    ASSERT_TRUE(o.settings) << o.error;
    EXPECT_EQ(o.settings->scene_file, "scene.sdl");
    EXPECT_EQ(o.settings->directory, "");
    EXPECT_EQ(o.settings->mode, "");
    EXPECT_EQ(o.settings->host, "localhost");
    EXPECT_EQ(o.settings->subsampling, 1u);
    EXPECT_EQ(o.settings->width, 640u);
    EXPECT_EQ(o.settings->height, 480u);
}

TEST(ViewerSettings, ArgumentsAndEnvironment) {
    // Positional arguments are scene file, mode, then host; the mode "Ray" is stored exactly as
    // given, even though unknown_mode_message below rejects it.
    Outcome o = parse({"viewer", "scenes/a.sdl", "Ray", "farm"},
                      {{"ZOL_WIDTH", "320"}, {"ZOL_HEIGHT", "200"}, {"ZOL_SUBSAMPLING", "3"},
                       {"ZOL_HOST", "envhost"}});
    ASSERT_TRUE(o.settings) << o.error;
    EXPECT_EQ(o.settings->directory, "scenes/");
    EXPECT_EQ(o.settings->mode, "Ray");
    EXPECT_EQ(o.settings->host, "farm") << "the argument wins over ZOL_HOST";
    EXPECT_EQ(o.settings->width, 320u);
    EXPECT_EQ(o.settings->height, 200u);
    EXPECT_EQ(o.settings->subsampling, 3u);

    // Without a third argument, ZOL_HOST supplies the host.
    o = parse({"viewer", "a.sdl"}, {{"ZOL_HOST", "envhost"}});
    EXPECT_EQ(o.settings->host, "envhost");
}

TEST(ViewerSettings, SceneDirectory) {
    // The directory keeps everything up to and including the last slash, so a bare file name gives
    // "" and a path ending in a slash comes back whole.
    EXPECT_EQ(scene_directory("a.sdl"), "");
    EXPECT_EQ(scene_directory("dir/a.sdl"), "dir/");
    EXPECT_EQ(scene_directory("/x/y/a.sdl"), "/x/y/");
    EXPECT_EQ(scene_directory("dir/"), "dir/");
}

TEST(ViewerSettings, UsageWithoutSceneFile) {
    // The usage text is built from argv[0], and the bad ZOL_WIDTH goes unreported, so the missing
    // scene file is reported before any environment value.
    Outcome o = parse({"./viewer"}, {{"ZOL_WIDTH", "junk"}});
    EXPECT_FALSE(o.settings);
    EXPECT_EQ(o.error,
              "Usage: ./viewer sdlfile [rendermode]\n"
              "  rendermode: ray, distri or districap (else the OpenGL preview); a third\n"
              "  argument HOST names the render server for distri and districap");
}

TEST(ViewerSettings, UnknownModesAreNamed) {
    // Only the empty mode and the three lowercase names give an empty message; the match is case
    // sensitive, so "Ray" is named.
    for (const char* mode : {"", "ray", "distri", "districap"})
        EXPECT_EQ(unknown_mode_message(mode), "") << mode;
    EXPECT_EQ(unknown_mode_message("Ray"), "unknown mode \"Ray\"; modes: ray, distri, districap");
    EXPECT_EQ(unknown_mode_message("opengl"),
              "unknown mode \"opengl\"; modes: ray, distri, districap");
}

TEST(ViewerSettings, HelpNamesEveryVariable) {
    std::string help = viewer_help();
    // rfind with position 0 returns 0 only when the help text starts with the usage line for
    // "viewer".
    EXPECT_EQ(help.rfind(viewer_usage("viewer"), 0), 0u);
    for (const char* v : {"ZOL_WIDTH", "ZOL_HEIGHT", "ZOL_SUBSAMPLING", "ZOL_HOST", "ZOL_PORT",
                          "ZOL_TIMEOUT", "ZOL_DURATION", "--version"})
        EXPECT_NE(help.find(v), std::string::npos) << v;
}

TEST(ViewerSettings, RejectsNumbersThatAreNotSizes) {
    struct Case {
        const char* name;
        const char* value;
    };
    // Each case sets one variable; the error must name it and quote its value, e.g.
    // ZOL_HEIGHT=16385 fails one past the 16384 width accepted below.
    for (const Case& c : {Case{"ZOL_WIDTH", "0"}, Case{"ZOL_WIDTH", "-5"}, Case{"ZOL_WIDTH", "12px"},
                          Case{"ZOL_WIDTH", ""}, Case{"ZOL_HEIGHT", "99999999999999999999"},
                          Case{"ZOL_HEIGHT", "16385"}, Case{"ZOL_HEIGHT", " 200"},
                          Case{"ZOL_SUBSAMPLING", "0"}, Case{"ZOL_SUBSAMPLING", "65"},
                          Case{"ZOL_SUBSAMPLING", "two"}, Case{"ZOL_TIMEOUT", "-1"},
                          Case{"ZOL_TIMEOUT", "soon"}}) {
        Outcome o = parse({"viewer", "a.sdl"}, {{c.name, c.value}});
        EXPECT_FALSE(o.settings) << c.name << "=" << c.value;
        EXPECT_NE(o.error.find(c.name), std::string::npos) << o.error;
        EXPECT_NE(o.error.find(std::string("\"") + c.value + "\""), std::string::npos) << o.error;
    }
    // Upper edges pass: width 16384 and subsampling 64, while timeout accepts 0 even though -1
    // fails.
    Outcome o = parse({"viewer", "a.sdl"}, {{"ZOL_WIDTH", "16384"}, {"ZOL_SUBSAMPLING", "64"},
                                            {"ZOL_TIMEOUT", "0"}});
    ASSERT_TRUE(o.settings) << o.error;
    EXPECT_EQ(o.settings->width, 16384u);
    EXPECT_EQ(o.settings->timeout, 0u);
    o = parse({"viewer", "a.sdl"}, {{"ZOL_TIMEOUT", "30"}});
    ASSERT_TRUE(o.settings) << o.error;
    EXPECT_EQ(o.settings->timeout, 30u);
}
