// The benchmark scenes and the examples, rendered small with the fast paths
// (hierarchy of shapes, nearer-first mesh walk, shadow rays stopping at their
// first blocker) on two threads and with the plain walk on one: optimisations
// must not change a single float.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "raytrace/raytracer.h"
#include "scene/mesh.h"
#include "sdl/scenebuilder.h"
#include "sdl/sdlparser.h"

namespace fs = std::filesystem;

namespace {

std::vector<float> render(const fs::path& file, bool cull, unsigned threads, unsigned width = 64,
                          unsigned height = 48) {
    RayTracer tracer(1);
    tracer.set_walk(cull ? Walk::fast : Walk::plain);
    tracer.set_threads(threads);
    std::unique_ptr<Scene> scene;
    {
        SceneBuilder builder(&tracer, width, height, file.parent_path().string() + "/");
        SDLParser parser;
        parser.add_handler(&builder);
        std::string error = parser.try_parse(file.string());
        EXPECT_EQ(error, "");
        scene = builder.take_scene();
    }
    std::vector<float> frame;
    if (scene) {
        tracer.regen(scene.get());
        frame = tracer.frame();
    }
    return frame;
}

}  // namespace

TEST(BenchScenes, CullingChangesNoPixel) {
    const fs::path dir = ZOL_BENCH_SCENES;
    int found = 0;
    for (const char* name : {"spheres.xml", "glass.xml", "knot10k.xml"}) {
        fs::path file = dir / name;
        if (!fs::exists(file)) continue;
        ++found;
        SCOPED_TRACE(name);
        std::vector<float> plain = render(file, false, 1);
        std::vector<float> culled = render(file, true, 2);
        ASSERT_EQ(plain.size(), 64u * 48 * 3);
        ASSERT_EQ(culled.size(), plain.size());
        EXPECT_EQ(std::memcmp(plain.data(), culled.data(), plain.size() * sizeof(float)), 0);
    }
    if (found == 0) GTEST_SKIP() << "no benchmark scenes in " << dir;
}

// The examples hold what the benchmark scenes lack: cones, rotations,
// scalings, textures, and directional, spot and point lights.
TEST(BenchScenes, ExamplesRenderTheSameByThePlainWalk) {
    const fs::path dir = ZOL_EXAMPLES;
    int found = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() != ".sdl") continue;
        ++found;
        SCOPED_TRACE(entry.path().filename().string());
        std::vector<float> plain = render(entry.path(), false, 1);
        std::vector<float> fast = render(entry.path(), true, 2);
        ASSERT_EQ(plain.size(), 64u * 48 * 3);
        ASSERT_EQ(fast.size(), plain.size());
        EXPECT_EQ(std::memcmp(plain.data(), fast.data(), plain.size() * sizeof(float)), 0);
    }
    EXPECT_GT(found, 0);
}

// The glass example again, moved 10,000 units away and made 50 times larger.
// Rounding at that size differs, so a few pixels where edges meet may change;
// but reflected and refracted rays that met the surface they leave would
// darken pixels all over the mirror and the glass.
TEST(BenchScenes, FarAwayMirrorsAndGlassShowNoSpecks) {
    const fs::path dir = ZOL_EXAMPLES;
    const unsigned w = 160, h = 120;
    std::vector<float> near = render(dir / "glass.sdl", true, 2, w, h);
    std::vector<float> far = render(dir / "faraway.sdl", true, 2, w, h);
    ASSERT_EQ(near.size(), w * h * 3u);
    ASSERT_EQ(far.size(), near.size());
    int darker = 0;
    for (std::size_t i = 0; i < near.size(); i += 3) {
        float drop = 0;
        for (int k = 0; k < 3; ++k) drop = std::max(drop, near[i + k] - far[i + k]);
        darker += drop > 10.0f / 255;
    }
    EXPECT_LT(darker, int(w * h / 200)) << "pixels darker far away than near the origin";
}
