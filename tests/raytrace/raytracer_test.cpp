#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "raytrace/raytracer.h"
#include "tests/raytrace/alloccount.h"
#include "tests/raytrace/world.h"

namespace {

void expect_near(const V3& a, const V3& b, float eps = 1e-5f) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], eps) << "component " << i;
}

}  // namespace

// The camera at (0, 0, 10) looks at the origin with a 90 degree field of
// view: the image plane through the origin is h = 20 tan(45 deg) high, with pi
// taken as 3.1416 (h = 20.0000735 rather than 20).
TEST(RayTracer, PrimaryRays) {
    const double h = 20 * std::tan(90 * 3.1416 / 360);
    {
        World w(1, 1);
        RayTracer rt(1);
        Ray corner = rt.create_ray(w.scene.get(), 0, 0);
        expect_near(corner.origin, V3(0, 0, 10));
        expect_near(corner.direction, V3(-h / 2, -h / 2, -10), 2e-6f);
        EXPECT_LT(corner.direction[0], -10.00002f);  // not the exact -10 of pi
    }
    {
        // Wide image: the horizontal extent grows with the aspect W / H
        World w(640, 480);
        w.camera->up = V3(0, 3, 0);  // not unit: only its direction counts
        RayTracer rt(1);
        Ray centre = rt.create_ray(w.scene.get(), 320, 240);
        EXPECT_EQ(centre.direction, w.camera->look_at - w.camera->position);
        Ray right_top = rt.create_ray(w.scene.get(), 640, 480);
        expect_near(right_top.direction, V3(h * 640 / 480 / 2, h / 2, -10), 1e-5f);
    }
}

// Samples lie on an s x s grid starting at the pixel's lower left corner,
// each weighted 1 / s^2. A dark quad covering part of the plane in front of
// a white sky shows which samples it covers.
TEST(RayTracer, SubsamplingGrid) {
    auto quad = [](World& w, float x0, float y0) {
        // Covers x < x0, y < y0 on the plane z = 0 (the image plane)
        w.shape(nullptr,
                w.make<IndexedTriangleSet>(
                    "q", std::vector<V3>{V3(-50, -50, 0), V3(x0, -50, 0), V3(x0, y0, 0), V3(-50, y0, 0)},
                    std::vector<V3>{}, std::vector<V2>{}, std::vector<I3>{I3(0, 1, 2), I3(0, 2, 3)},
                    std::vector<I3>{}, std::vector<I3>{}, false),
                w.make<DiffuseMaterial>("black", V3(0, 0, 0)));
    };
    // 1 x 1 image: the samples of s = 2 are at plane offsets -h/2 and 0 in
    // each direction; a quad edge at -h/4 separates them.
    const float q = -5.0f;
    struct Case {
        unsigned s;
        float x0, y0;
        float white;
    } cases[] = {
        {2, q, 50, 0.5f},   // left column of samples covered
        {2, 50, q, 0.5f},   // bottom row covered
        {2, q, q, 0.75f},   // lower left sample only
        {1, q, q, 0.0f},    // the single sample is the corner
        {0, 50, 50, 0.0f},  // no samples: black
        {3, q, 50, 1.0f / 3 * 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "s " << c.s << " quad " << c.x0 << ", " << c.y0);
        World w(1, 1, V3(1, 1, 1));
        quad(w, c.x0, c.y0);
        RayTracer rt(c.s);
        expect_near(rt.gen_pixel(w.scene.get(), 0), V3(c.white, c.white, c.white), 1e-6f);
    }
}

// A lit scene with every kind of work: diffuse, mirror, glass, texture-free
// mesh, shadows; regen fills the frame so that get_pixel(x, y) is
// gen_pixel(y W + x), and the floats do not depend on the thread count.
TEST(RayTracer, FrameIsTheSameForEveryThreadCount) {
    World w(37, 23, V3(0.1f, 0.2f, 0.3f));
    w.light<PointLight>("p", 0, 0.7f, V3(1, 1, 1), V3(3, 5, 8));
    w.light<SpotLight>("s", 1, 0.5f, V3(1, 0.8f, 0.6f), V3(-3, 4, 6), V3(3, -4, -6), 40.0f);
    w.shape(nullptr, w.square(6, -1.5f), w.make<DiffuseMaterial>("floor", V3(0.8f, 0.8f, 0.8f)));
    w.shape(w.node<Translation>(nullptr, V3(-2, 0, 0)), w.make<Sphere>("s1", 1.2f),
            w.make<PhongMaterial>("mirror", V3(1, 1, 1), 21.0f));
    w.shape(w.node<Translation>(nullptr, V3(2, 0, 1)), w.make<Sphere>("s2", 1.0f),
            w.make<TransparentMaterial>("glass", V3(1, 1, 1), 1.0f, 1.4f));
    w.shape(w.node<Scaling>(w.node<Rotation>(nullptr, V3(1, 0, 0), -60.0f), V3(1, 1, 2)),
            w.make<Cone>("cone", 0.7f, 1.5f, true), w.make<DiffuseMaterial>("red", V3(1, 0.2f, 0.2f)));

    RayTracer rt(2);
    rt.set_threads(1);
    rt.initialise(w.scene.get());
    ASSERT_NE(rt.image(), nullptr);
    ASSERT_EQ(rt.frame().size(), 37u * 23 * 3);
    std::vector<float> one = rt.frame();
    EXPECT_GT(rt.rays_cast(), 37u * 23 * 4);

    for (unsigned threads : {2u, 3u, 8u}) {
        rt.set_threads(threads);
        rt.regen(w.scene.get());
        EXPECT_EQ(std::memcmp(one.data(), rt.image(), one.size() * sizeof(float)), 0)
            << threads << " threads";
    }
    for (unsigned j : {0u, 5u, 37u * 11 + 20, 37u * 23 - 1}) {
        V3 direct = rt.gen_pixel(w.scene.get(), j);
        V3 stored = rt.get_pixel(w.scene.get(), j % 37, j / 37);
        EXPECT_EQ(std::memcmp(&direct, &stored, sizeof(V3)), 0) << "pixel " << j;
    }
    // Some pixels see the sky, others something lit
    int sky = 0, lit = 0;
    for (std::size_t i = 0; i < one.size(); i += 3) {
        if (one[i] == 0.1f && one[i + 1] == 0.2f && one[i + 2] == 0.3f) ++sky;
        if (one[i] > 0.3f) ++lit;
    }
    EXPECT_GT(sky, 0);
    EXPECT_GT(lit, 0);

    // A range of pixels on its own gives the same floats as the frame
    std::vector<float> part(3 * 100);
    rt.set_threads(2);
    rt.trace_pixels(w.scene.get(), 200, 300, part.data());
    EXPECT_EQ(std::memcmp(part.data(), one.data() + 600, part.size() * sizeof(float)), 0);
}

TEST(RayTracer, BufferLifecycle) {
    World w(8, 6);
    RayTracer rt(1);
    EXPECT_EQ(rt.image(), nullptr);
    EXPECT_EQ(rt.get_pixel(w.scene.get(), 0, 0), V3());
    rt.initialise(w.scene.get());
    EXPECT_EQ(rt.get_pixel(w.scene.get(), 7, 5), w.scene->background);
    EXPECT_EQ(rt.get_pixel(w.scene.get(), 8, 0), V3());  // outside
    w.scene->renderer = &rt;
    w.scene->resize(4, 3);
    EXPECT_EQ(rt.frame().size(), 4u * 3 * 3);
    EXPECT_EQ(rt.image_width(), 4u);
    w.scene->regen();
    EXPECT_EQ(rt.get_pixel(w.scene.get(), 3, 2), w.scene->background);
    w.scene->clean_up();
    EXPECT_EQ(rt.image(), nullptr);
    // regen without a buffer allocates one
    w.scene->regen();
    EXPECT_EQ(rt.frame().size(), 4u * 3 * 3);
}

// Tracing a pixel allocates nothing, whatever the rays meet: mirrors, glass,
// meshes, textures-free shading and shadows all live on the stack. (The walk's
// stack of transformations is kept per thread: the first frame may grow it.)
TEST(RayTracer, NoHeapAllocationPerRay) {
    World w(16, 12, V3(0.1f, 0.2f, 0.3f));
    w.light<PointLight>("p", 0, 0.7f, V3(1, 1, 1), V3(3, 5, 8));
    w.light<SpotLight>("s", 1, 0.5f, V3(1, 1, 1), V3(-3, 4, 6), V3(3, -4, -6), 40.0f);
    w.light<DirectionalLight>("d", 2, 0.5f, V3(1, 1, 1), V3(0, -1, -1));
    w.shape(nullptr, w.square(6, -1.5f), w.make<DiffuseMaterial>("floor", V3(0.8f, 0.8f, 0.8f)));
    w.shape(w.node<Translation>(nullptr, V3(-2, 0, 0)), w.make<Sphere>("s1", 1.2f),
            w.make<PhongMaterial>("mirror", V3(1, 1, 1), 21.0f));
    w.shape(w.node<Scaling>(nullptr, V3(1, 2, 1)), w.make<Sphere>("s2", 1.0f),
            w.make<TransparentMaterial>("glass", V3(1, 1, 1), 1.0f, 1.4f));
    w.shape(w.node<Rotation>(nullptr, V3(1, 0, 0), -60.0f), w.make<Cone>("cone", 0.7f, 1.5f, true),
            w.make<DiffuseMaterial>("red", V3(1, 0.2f, 0.2f)));
    RayTracer rt(2);
    rt.gen_pixel(w.scene.get(), 0);
    AllocationCount count;
    for (unsigned j = 0; j < 16 * 12; ++j) rt.gen_pixel(w.scene.get(), j);
    EXPECT_EQ(count.allocations(), 0);
}
