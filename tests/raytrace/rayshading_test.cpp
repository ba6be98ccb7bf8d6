#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "raytrace/rayshading.h"
#include "tests/raytrace/world.h"
#include "tests/scene/testjpeg.h"

namespace {

void expect_near(const V3& a, const V3& b, float eps = 1e-5f) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], eps) << "component " << i;
}

// A hit record at `point` with `normal`, reached along `direction`.
RayHit hit_at(V3 point, V3 normal, V3 direction, int depth = 1) {
    RayHit h(Ray{point - direction, direction}, true);
    h.hit = true;
    h.t = 1;
    h.distance = cgmath::length(direction);
    h.point = point;
    h.normal = normal;
    h.depth = depth;
    return h;
}

V3 trace(World& w, V3 origin, V3 direction, int depth = 0) {
    RayColor rc(Ray{origin, direction}, depth);
    w.scene->accept(&rc);
    return rc.colour;
}

std::string temp_path(const std::string& name) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/zol_rayshading_" + name;
}

// A 64 x 64 JPEG of four flat quadrants, loaded as a texture.
Texture* quadrant_texture(World& w, bool environment) {
    std::string file = temp_path(environment ? "env.jpg" : "tex.jpg");
    write_test_jpeg(file, 64, 64, 3, [](int x, int y, int c) -> unsigned char {
        int q = (x < 32 ? 0 : 1) + (y < 32 ? 0 : 2);
        static const unsigned char colours[4][3] = {
            {250, 10, 10}, {10, 250, 10}, {10, 10, 250}, {250, 250, 10}};
        return colours[q][c];
    });
    Texture* t = w.make<Texture>("tex", file, environment);
    std::remove(file.c_str());
    return t;
}

}  // namespace

// The floor at z = 0 is lit from straight above, unless a sphere of radius 1
// lies between: in front of the light it blocks, beyond the light or below the
// floor it does not.
TEST(RayLight, ShadowsOfEveryKind) {
    enum Kind { DIRECTIONAL, POINT, SPOT };
    struct Case {
        Kind kind;
        float blocker_z;  // 0: no blocker
        bool lit;
    } cases[] = {
        {DIRECTIONAL, 0, true}, {DIRECTIONAL, 5, false}, {DIRECTIONAL, 50, false},
        {DIRECTIONAL, -5, true},
        {POINT, 0, true}, {POINT, 5, false}, {POINT, 15, true}, {POINT, -5, true},
        {SPOT, 0, true}, {SPOT, 5, false}, {SPOT, 15, true}, {SPOT, -5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "kind " << c.kind << " blocker at z " << c.blocker_z);
        World w;
        auto* floor = w.square(10, 0);
        w.shape(nullptr, floor, nullptr);
        if (c.blocker_z != 0)
            w.shape(w.node<Translation>(nullptr, V3(0, 0, c.blocker_z)), w.make<Sphere>("b", 1.0f),
                    nullptr);
        const Light* light = nullptr;
        if (c.kind == DIRECTIONAL)
            light = w.light<DirectionalLight>("l", 0, 0.5f, V3(1, 1, 1), V3(0, 0, -2));
        else if (c.kind == POINT)
            light = w.light<PointLight>("l", 0, 0.5f, V3(1, 1, 1), V3(0, 0, 10));
        else
            light = w.light<SpotLight>("l", 0, 0.5f, V3(1, 1, 1), V3(0, 0, 10), V3(0, 0, -1), 30.0f);

        const RayHit hit = hit_at(V3(0.5f, 0.5f, 0), V3(0, 0, 1), V3(0, 0, -1));
        RayLight rl(w.scene.get(), hit);
        light->display(&rl);
        EXPECT_EQ(rl.lit, c.lit);
        if (c.lit) {
            expect_near(rl.L, c.kind == DIRECTIONAL ? V3(0, 0, 1)
                                                    : cgmath::normalize(V3(-0.5f, -0.5f, 10)));
            EXPECT_GT(rl.colour[0], 0.49f);
        }
    }
}

// Full intensity on the axis, (m^2 - a^2) / m^2 at angle a, nothing beyond
// the cut-off m.
TEST(RayLight, SpotFalloff) {
    World w;
    const float deg = 0.01745333274205526f;
    auto* spot = w.light<SpotLight>("s", 0, 2.0f, V3(1, 0.5f, 0.25f), V3(0, 0, 10), V3(0, 0, -1), 30.0f);
    struct Case {
        float angle_deg;
        bool lit;
        float f;
    } cases[] = {{0, true, 1.0f}, {15, true, 0.75f}, {29, true, 1 - (29.f * 29) / (30 * 30)},
                 {31, false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.angle_deg);
        V3 p(10 * std::tan(c.angle_deg * deg), 0, 0);
        const RayHit hit = hit_at(p, V3(0, 0, 1), V3(0, 0, -1));
        RayLight rl(w.scene.get(), hit);
        spot->display(&rl);
        ASSERT_EQ(rl.lit, c.lit);
        if (c.lit) expect_near(rl.colour, (2 * c.f) * V3(1, 0.5f, 0.25f), 1e-4f);
    }

    // On an axis whose unit vector's dot product with itself rounds above 1,
    // the angle is still 0, not a NaN.
    auto* tilted = w.light<SpotLight>("t", 1, 1.0f, V3(1, 1, 1), V3(0, 0, 0), V3(1, 4, 0), 10.0f);
    const RayHit hit = hit_at(V3(2, 8, 0), V3(-1, -4, 0), V3(1, 4, 0));
    RayLight rl(w.scene.get(), hit);
    tilted->display(&rl);
    ASSERT_TRUE(rl.lit);
    expect_near(rl.colour, V3(1, 1, 1));
}

// Lambert's cosine law with the light's and the material's colour; a back
// face is dark unless a coincident opposite face makes it two-sided.
TEST(RayMaterialRenderer, Diffuse) {
    World w;
    w.light<PointLight>("l", 0, 0.8f, V3(1, 1, 0.5f), V3(0, 0, 10));
    DiffuseMaterial m("m", V3(1, 0.5f, 0.25f));
    V3 full = 0.8f * V3(1, 0.5f, 0.125f);
    struct Case {
        V3 normal;
        bool coincident;
        float cosine;
    } cases[] = {
        {V3(0, 0, 1), false, 1},
        {V3(std::sqrt(0.75f), 0, 0.5f), false, 0.5f},
        {V3(0, 0, -1), false, 0},
        {V3(0, 0, -1), true, 1},
    };
    for (const Case& c : cases) {
        RayHit h = hit_at(V3(0, 0, 0), c.normal, V3(0, 0, -1));
        h.coincident = c.coincident;
        RayMaterialRenderer r(w.scene.get(), h);
        m.render_add(&r, 0.5f);
        expect_near(r.colour, (0.5f * c.cosine) * full);
    }
}

// A light whose term is zero whatever the shadow costs no shadow ray: a back
// face, unless two-sided. Any other term casts one, a negative one too, and
// one that is NaN (an infinite light on a back face), so that the picture is
// the same as when every light's shadow ray is cast.
TEST(RayMaterialRenderer, ShadowRaysOnlyWhereALightAdds) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        V3 normal;
        bool coincident;
        float intensity;
        int rays;
    } cases[] = {
        {V3(0, 0, 1), false, 0.8f, 1},  {V3(0, 0, -1), false, 0.8f, 0}, {V3(0, 0, -1), true, 0.8f, 1},
        {V3(0, 0, 1), false, -0.8f, 1}, {V3(0, 0, -1), false, inf, 1},
    };
    DiffuseMaterial m("m", V3(1, 0.5f, 0.25f));
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "normal " << c.normal << " intensity " << c.intensity);
        World w;
        w.light<PointLight>("l", 0, c.intensity, V3(1, 1, 1), V3(0, 0, 10));
        RayHit h = hit_at(V3(0, 0, 0), c.normal, V3(0, 0, -1));
        h.coincident = c.coincident;
        RayMaterialRenderer r(w.scene.get(), h);
        const unsigned long long before = rays_cast_by_this_thread();
        m.render_add(&r, 0.5f);
        EXPECT_EQ(rays_cast_by_this_thread() - before, static_cast<unsigned long long>(c.rays));
        EXPECT_EQ(c.rays == 0, r.colour == V3(0, 0, 0));
    }
}

// The highlight peaks where the mirror direction meets the light; a light on
// the far side of the surface gives none, even for an even shininess.
TEST(RayMaterialRenderer, PhongHighlight) {
    World w(4, 4, V3(0, 0, 0));
    PhongMaterial m("m", V3(1, 0.5f, 0.25f), 2.0f);
    {
        w.light<PointLight>("front", 0, 1.0f, V3(1, 1, 1), V3(0, 0, 10));
        const RayHit hit = hit_at(V3(0, 0, 0), V3(0, 0, 1), V3(0, 0, -1));
        RayMaterialRenderer r(w.scene.get(), hit);
        m.render(&r);
        expect_near(r.colour, V3(1, 0.5f, 0.25f));
    }
    w.scene->lights.clear();
    w.light<PointLight>("behind", 0, 1.0f, V3(1, 1, 1), V3(0, 0, -10));
    const RayHit hit = hit_at(V3(0, 0, 0), V3(0, 0, 1), V3(0, 0, -1));
    RayMaterialRenderer r(w.scene.get(), hit);
    m.render(&r);
    expect_near(r.colour, V3(0, 0, 0));
}

// A mirror seen at level d reflects a ray at level d + 1; rays at level 5
// are black, so the sky shows in the mirror up to level 3 only.
TEST(RayColor, MirrorDepthLimit) {
    World w(4, 4, V3(0.25f, 0.5f, 0.75f));
    w.shape(nullptr, w.square(10, 0), w.make<PhongMaterial>("mirror", V3(1, 1, 1), 31.0f));
    struct Case {
        int depth;
        V3 colour;
    } cases[] = {{0, V3(0.25f, 0.5f, 0.75f)}, {3, V3(0.25f, 0.5f, 0.75f)}, {4, V3()}, {5, V3()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.depth);
        EXPECT_EQ(trace(w, V3(0, 0, 5), V3(0.1f, 0, -1), c.depth), c.colour);
    }
    // Two facing mirrors trap the ray: black
    w.shape(nullptr, w.make<IndexedTriangleSet>(
                         "ceiling",
                         std::vector<V3>{V3(-10, -10, 4), V3(10, -10, 4), V3(10, 10, 4), V3(-10, 10, 4)},
                         std::vector<V3>{}, std::vector<V2>{}, std::vector<I3>{I3(0, 2, 1), I3(0, 3, 2)},
                         std::vector<I3>{}, std::vector<I3>{}, false),
            w.make<PhongMaterial>("mirror2", V3(1, 1, 1), 31.0f));
    EXPECT_EQ(trace(w, V3(0, 0, 2), V3(0.1f, 0, -1)), V3());
}

// Index 1 passes a ray through a glass sphere unbent: it meets the small dark
// target straight behind. Index 1.5 bends it away to the sky.
TEST(RayColor, RefractionIndexOnePassesStraight) {
    for (float index : {1.0f, 1.5f}) {
        World w(4, 4, V3(1, 1, 1));
        w.shape(nullptr, w.make<Sphere>("glass", 1.0f),
                w.make<TransparentMaterial>("g", V3(1, 1, 1), 1.0f, index));
        w.shape(w.node<Translation>(nullptr, V3(0.5f, 0, -5)), w.make<Sphere>("target", 0.1f),
                w.make<DiffuseMaterial>("black", V3(0, 0, 0)));
        V3 c = trace(w, V3(0.5f, 0, 10), V3(0, 0, -1));
        EXPECT_EQ(c, index == 1.0f ? V3(0, 0, 0) : V3(1, 1, 1)) << "index " << index;
    }
}

// Leaving a dense body at a grazing angle: total internal reflection gives
// nothing; with index 1 the same ray leaves and sees the sky.
TEST(RayMaterialRenderer, TotalInternalReflection) {
    World w(4, 4, V3(1, 1, 1));
    RayHit h = hit_at(V3(1, 0, 0), V3(1, 0, 0), V3(0.1f, 0, 1));
    for (float index : {1.5f, 1.0f}) {
        TransparentMaterial glass("g", V3(1, 1, 1), 1.0f, index);
        RayMaterialRenderer r(w.scene.get(), h);
        glass.render(&r);
        expect_near(r.colour, index == 1.0f ? V3(1, 1, 1) : V3(0, 0, 0));
    }
}

// What a ray sees: a shape with neither material nor texture is black, not
// the background; cylinders, tori and teapots are invisible; fog is not
// applied.
TEST(RayColor, UnshadedShapesInvisibleShapesAndFog) {
    World w(4, 4, V3(0.25f, 0.5f, 0.75f));
    w.shape(nullptr, w.make<Cylinder>("cyl", 1.0f, 2.0f, true), w.make<DiffuseMaterial>("d", V3(1, 1, 1)));
    w.shape(nullptr, w.make<Torus>("torus", 0.5f, 2.0f), w.make<DiffuseMaterial>("d2", V3(1, 1, 1)));
    w.shape(nullptr, w.make<Teapot>("pot", 1.0f), w.make<DiffuseMaterial>("d3", V3(1, 1, 1)));
    w.scene->set_fog(new LinearFog(V3(1, 0, 0), 0.1f, 20.0f));
    EXPECT_EQ(trace(w, V3(0, 0, 10), V3(0, 0, -1)), V3(0.25f, 0.5f, 0.75f));
    EXPECT_EQ(trace(w, V3(1.5f, 0, 10), V3(0, 0, -1)), V3(0.25f, 0.5f, 0.75f));

    w.shape(w.node<Translation>(nullptr, V3(0, 0, -3)), w.make<Sphere>("bare", 1.0f), nullptr);
    w.light<PointLight>("l", 0, 1.0f, V3(1, 1, 1), V3(0, 0, 10));
    EXPECT_EQ(trace(w, V3(0, 0, 10), V3(0, 0, -1)), V3(0, 0, 0));
}

// A textured surface is diffuse in the texture's colour at the hit's u, v;
// the triangle's texture coordinates are interpolated.
TEST(RayTextureRenderer, TextureAtHitCoordinates) {
    World w;
    Texture* tex = quadrant_texture(w, false);
    w.light<PointLight>("l", 0, 1.0f, V3(1, 1, 1), V3(0, 0, 100));
    auto* sq = w.make<IndexedTriangleSet>(
        "sq", std::vector<V3>{V3(-1, -1, 0), V3(1, -1, 0), V3(1, 1, 0), V3(-1, 1, 0)},
        std::vector<V3>{}, std::vector<V2>{V2(0, 0), V2(1, 0), V2(1, 1), V2(0, 1)},
        std::vector<I3>{I3(0, 1, 2), I3(0, 2, 3)}, std::vector<I3>{},
        std::vector<I3>{I3(0, 1, 2), I3(0, 2, 3)}, false);
    w.shape(nullptr, sq, nullptr, tex);
    for (V2 uv : {V2(0.25f, 0.25f), V2(0.75f, 0.3f), V2(0.2f, 0.8f), V2(0.7f, 0.6f)}) {
        V3 c = trace(w, V3(2 * uv[0] - 1, 2 * uv[1] - 1, 5), V3(0, 0, -1));
        V3 expected = tex->get_color(uv[0], uv[1]);
        float cosine = 100 / cgmath::length(V3(2 * uv[0] - 1, 2 * uv[1] - 1, 100));
        expect_near(c, cosine * expected, 2e-3f);
    }
}

// A ray that misses everything shows the environment map, looked up by its
// direction with the sphere's mapping; without one, the background.
TEST(RayColor, EnvironmentOnMiss) {
    World w;
    Texture* env = quadrant_texture(w, true);
    w.scene->environment = env;
    struct Case {
        V3 direction;
        float u, v;
    } cases[] = {{V3(3, 0, 0), 0.0f, 0.5f},
                 {V3(0, -2, 0), 0.75f, 0.5f},
                 {V3(-1, 0, 1), 0.5f, 0.75f},
                 {V3(0, 0, 1), 0.0f, 1.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.direction);
        expect_near(trace(w, V3(0, 0, 0), c.direction), env->get_color(c.u, c.v), 1e-4f);
    }
    // A ray without a direction looks the map up at NaN: still a colour of it
    V3 none = trace(w, V3(0, 0, 0), V3(0, 0, 0));
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(std::isfinite(none[i]));
        EXPECT_GE(none[i], 0.0f);
        EXPECT_LE(none[i], 1.0f);
    }
    w.scene->environment = nullptr;
    EXPECT_EQ(trace(w, V3(0, 0, 0), V3(1, 0, 0)), w.scene->background);
}

// A white bump map tilts the normal by (0.2, 0.2, 0.2) without renormalising.
TEST(RayColor, BumpMapPerturbsNormal) {
    World w;
    std::string file = temp_path("bump.jpg");
    write_test_jpeg(file, 16, 16, 3, [](int, int, int) -> unsigned char { return 255; });
    Texture* bump = w.make<Texture>("bump", file, false);
    std::remove(file.c_str());
    w.light<DirectionalLight>("sun", 0, 1.0f, V3(1, 1, 1), V3(0, 0, -1));
    w.shape(nullptr, w.square(5, 0), w.make<DiffuseMaterial>("d", V3(0.5f, 0.5f, 0.5f)), nullptr, bump);
    expect_near(trace(w, V3(0, 0, 5), V3(0, 0, -1)), V3(0.6f, 0.6f, 0.6f));
}
