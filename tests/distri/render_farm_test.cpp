// render with and without the farm: a sequence traced here writes the very
// files the farm writes, the transport's lines show only when asked for, and
// a server that cannot be reached is named with the reason.
#include "tests/farm/farm.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

using namespace farm;

namespace {

const std::string SCENE = std::string(ZOL_EXAMPLES) + "/basic.sdl";

// Builds "/<stem>_NN.png", the same name the "%02d" patterns below produce.
std::string numbered(const std::string& dir, const char* stem, unsigned f) {
    char name[32];
    std::snprintf(name, sizeof name, "/%s_%02u.png", stem, f);
    return dir + name;
}

}  // namespace

TEST(RenderSequence, LocalFilesEqualTheFarmsFiles) {
    Farm farm;
    ASSERT_TRUE(farm.started()) << farm.server_err();
    // Workers with one and two threads share the frames, so thread count on a worker must not
    // change a single byte of the output.
    farm.add_worker(1);
    farm.add_worker(2);
    const std::string dir = farm.dir();
    const std::vector<std::string> common = {"--frames", "6", "--width", "30", "--height",
                                             "20", "--subsampling", "2", "--camera", "top",
                                             SCENE};
    // The same options, then the file pattern
    auto with = [&](std::vector<std::string> options, const std::string& pattern) {
        // options is taken by value, so each call gets its own list: the per-run options first,
        // then the common ones, then the pattern.
        options.insert(options.end(), common.begin(), common.end());
        options.push_back(pattern);
        return options;
    };
    auto on_farm = farm.run(RENDER, with({"--server", "127.0.0.1"}, dir + "/farm_%02d.png"),
                            "render_farm");
    // The farm run must finish before the local run so that the two never share the server.
    ASSERT_EQ(on_farm->wait(), 0) << on_farm->err();
    auto here = farm.run(RENDER, with({}, dir + "/local_%02d.png"), "render_local");
    ASSERT_EQ(here->wait(), 0) << here->err();
    for (unsigned f = 0; f < 6; ++f) {
        std::string local = slurp(numbered(dir, "local", f));
        // A minimum size keeps two empty or failed files from comparing equal.
        EXPECT_GT(local.size(), 100u) << f;
        EXPECT_TRUE(local == slurp(numbered(dir, "farm", f))) << "frame " << f << " differs";
    }
    // Exactly six files, numbered 0 to 5.
    EXPECT_FALSE(std::filesystem::exists(numbered(dir, "local", 6)));
    // Consecutive frames differ, so the equality check above is not matching six copies of the
    // same image.
    EXPECT_NE(slurp(numbered(dir, "local", 1)), slurp(numbered(dir, "local", 0)));

    // Only --verbose shows the messages exchanged with the server
    EXPECT_EQ(on_farm->out().find(" <-- "), std::string::npos) << on_farm->out();
    // Without --verbose, the per-frame "Writing" lines still appear on standard output.
    EXPECT_NE(on_farm->out().find("Writing " + dir + "/farm_05.png"), std::string::npos)
        << on_farm->out();
    // --threads is passed only to draw the warning, since it has no effect with --server.
    auto verbose = farm.run(RENDER,
                            {"--verbose", "--threads", "2", "--server", "127.0.0.1", "--width",
                             "8", "--height", "8", SCENE, dir + "/v.pfm"},
                            "render_verbose");
    ASSERT_EQ(verbose->wait(), 0) << verbose->err();
    EXPECT_NE(verbose->out().find(" <-- RENDER\n"), std::string::npos) << verbose->out();
    EXPECT_NE(verbose->err().find("render: warning: --threads does not apply with --server"),
              std::string::npos)
        << verbose->err();
    auto quiet = farm.run(RENDER,
                          {"--quiet", "--server", "127.0.0.1", "--width", "8", "--height", "8",
                           SCENE, dir + "/q.pfm"},
                          "render_quiet");
    ASSERT_EQ(quiet->wait(), 0) << quiet->err();
    // --quiet silences both streams entirely, yet the frame must match the verbose run's.
    EXPECT_EQ(quiet->out(), "");
    EXPECT_EQ(quiet->err(), "");
    EXPECT_EQ(slurp(dir + "/q.pfm"), slurp(dir + "/v.pfm"));
    farm.stop();
}

TEST(RenderSequence, UnreachableServerIsNamedWithTheReason) {
    ScratchDir dir("zol_render_farm");
    const unsigned short port = free_port();
    // Run once for a single frame and once for a sequence; both paths must report the failure in
    // the same words.
    for (std::vector<std::string> frames : {std::vector<std::string>{},
                                            std::vector<std::string>{"--frames", "2"}}) {
        std::vector<std::string> args = {"--server", "127.0.0.1", "--width", "8", "--height", "8"};
        args.insert(args.end(), frames.begin(), frames.end());
        args.push_back(SCENE);
        args.push_back(dir.path + (frames.empty() ? "/x.pfm" : "/x%d.png"));
        // Run outside any farm with ZOL_PORT set to a port with no listener, so the connection is
        // refused.
        Process render(RENDER, args, {{"ZOL_PORT", std::to_string(port)}}, dir.path, "render");
        EXPECT_EQ(render.wait(), 1);
        EXPECT_NE(render.err().find("render: cannot reach the render server on 127.0.0.1 port " +
                                    std::to_string(port) + ": Connection refused\n"),
                  std::string::npos)
            << render.err();
    }
}
