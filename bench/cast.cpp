// cast_bench: the ray-casting rate of the ray tracer alone, set up like the
// Embree yardstick of the benchmark folder so that the figures compare:
//   cast_bench [--width W] [--height H] [--repeat N] SCENE
// One thread casts the primary rays of the scene's camera (every pixel at its
// lower left corner, unnormalised direction), then one shadow ray per primary
// hit from the first point light to the hit (blocked by a hit with
// 0 <= t < 0.9999), through the same structures `render` uses, without
// shading. It prints the time to load the scene, to prepare the cast, and the
// median million rays per second of N passes of each kind.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "raytrace/raycaster.h"
#include "raytrace/raytracer.h"
#include "scene/lightsources.h"
#include "sdl/sceneload.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int usage() {
    std::fprintf(stderr, "Usage: cast_bench [--width W] [--height H] [--repeat N] SCENE\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    unsigned width = 640, height = 480, repeat = 5;
    std::string file;
    for (int i = 1; i < argc; ++i) {
        auto number = [&](unsigned& out) {
            if (i + 1 >= argc) return false;
            out = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
            return out > 0;
        };
        if (!std::strcmp(argv[i], "--width")) {
            if (!number(width)) return usage();
        } else if (!std::strcmp(argv[i], "--height")) {
            if (!number(height)) return usage();
        } else if (!std::strcmp(argv[i], "--repeat")) {
            if (!number(repeat)) return usage();
        } else if (file.empty()) {
            file = argv[i];
        } else {
            return usage();
        }
    }
    if (file.empty()) return usage();

    RayTracer tracer(1);
    auto start = Clock::now();
    LoadedScene loaded = load_scene(file, &tracer, width, height, &std::cerr, {}, 1);
    if (!loaded) {
        std::fprintf(stderr, "cast_bench: %s", loaded.error.c_str());
        return 1;
    }
    std::unique_ptr<Scene> scene = std::move(loaded.scene);
    double load = seconds_since(start);

    const PointLight* light = nullptr;
    for (const Light* l : scene->lights)
        if ((light = dynamic_cast<const PointLight*>(l))) break;

    start = Clock::now();
    CastProgram program(scene.get());
    double prepare = seconds_since(start);

    const RayTracer::View view(scene.get());
    const std::size_t pixels = std::size_t(width) * height;
    std::vector<Vec3f> points;
    points.reserve(pixels);
    std::vector<double> primary, shadow;
    std::size_t blocked = 0;
    for (unsigned pass = 0; pass < repeat; ++pass) {
        points.clear();
        start = Clock::now();
        for (unsigned y = 0; y < height; ++y)
            for (unsigned x = 0; x < width; ++x) {
                RayCaster caster(view.ray(float(x), float(y)), true);
                program.run(caster);
                if (caster.h.hit) points.push_back(caster.h.point);
            }
        primary.push_back(pixels / seconds_since(start) * 1e-6);
        if (!light) continue;
        blocked = 0;
        start = Clock::now();
        for (const Vec3f& p : points) {
            RayCaster caster(Ray{light->position, p - light->position}, false);
            caster.set_shadow_range(0.9999f);
            program.run(caster);
            blocked += caster.blocked();
        }
        shadow.push_back(points.size() / seconds_since(start) * 1e-6);
    }

    std::printf("%s: load %.3f s, prepare %.4f s, primary %.2f Mrays/s", file.c_str(), load, prepare,
                median(primary));
    if (light) std::printf(", shadow %.2f Mrays/s", median(shadow));
    std::printf(" (%zu hits, %zu shadowed, median of %u passes, 1 thread)\n", points.size(), blocked,
                repeat);
    return 0;
}
