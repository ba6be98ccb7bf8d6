// Cylinders, tori and teapots in the ray tracer: each against answers worked
// out by hand, and the scene's switch that lets rays see them.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include "raytrace/cylinderhit.h"
#include "raytrace/raycaster.h"
#include "raytrace/teapothit.h"
#include "raytrace/torushit.h"
#include "raytrace/rayshading.h"
#include "tests/raytrace/world.h"

namespace {

void expect_near(const V3& a, const V3& b, float eps) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], eps) << "component " << i;
}

RayHit intersect(const Geometry& g, V3 origin, V3 direction) {
    RayIntersector in(Ray{origin, direction});
    in.all_shapes = true;
    g.display(&in);
    return in.h;
}

struct Case {
    const char* what;
    V3 origin, direction;
    bool hit;
    float t;
    bool outside;
    V3 normal;
};

void check(const Geometry& g, const Case& c, float eps = 1e-5f) {
    SCOPED_TRACE(c.what);
    RayHit h = intersect(g, c.origin, c.direction);
    ASSERT_EQ(h.hit, c.hit);
    if (!c.hit) return;
    EXPECT_NEAR(h.t, c.t, eps);
    EXPECT_EQ(h.outside, c.outside);
    EXPECT_NEAR(h.distance, c.t * cgmath::length(c.direction), eps * cgmath::length(c.direction));
    expect_near(h.point, c.origin + c.t * c.direction, eps);
    expect_near(h.normal, c.normal, eps);
}

// Distance of p from the surface of a torus: how far from the tube's radius
// its distance to the core circle is.
double off_torus(const V3& p, double R, double r) {
    double rho = std::hypot(double(p[0]), double(p[1]));
    return std::fabs(std::hypot(rho - R, double(p[2])) - r);
}

}  // namespace

// Radius 1 around z from z = 0 to 2, as gluCylinder draws it, the discs at
// both ends when capped.
TEST(Shapes, Cylinder) {
    Cylinder capped("can", 1.0f, 2.0f, true), open("tube", 1.0f, 2.0f, false);
    const Case both[] = {
        {"side from outside", V3(5, 0, 1), V3(-2, 0, 0), true, 2.0f, true, V3(1, 0, 0)},
        {"side from the axis", V3(0, 0, 1), V3(0, 1, 0), true, 1.0f, false, V3(0, 1, 0)},
        {"slanted onto the side", V3(0, -3, 0.5f), V3(0, 1, 0.25f), true, 2.0f, true,
         V3(0, -1, 0)},
        {"above the top", V3(5, 0, 2.5f), V3(-1, 0, 0), false, 0, false, V3()},
        {"beside it", V3(5, 1.5f, 1), V3(-1, 0, 0), false, 0, false, V3()},
        {"behind the origin", V3(5, 0, 1), V3(1, 0, 0), false, 0, false, V3()},
        {"no direction", V3(5, 0, 1), V3(0, 0, 0), false, 0, false, V3()},
    };
    for (const Case& c : both) {
        check(capped, c);
        check(open, c);
    }
    // Along the axis: the discs of the capped one, straight through the open one
    check(capped, {"top disc", V3(0.5f, 0, 5), V3(0, 0, -1), true, 3.0f, true, V3(0, 0, 1)});
    check(capped, {"bottom disc", V3(0.5f, 0, -4), V3(0, 0, 1), true, 4.0f, true, V3(0, 0, -1)});
    check(capped, {"bottom disc from inside", V3(0, 0, 1), V3(0, 0, -1), true, 1.0f, false,
                   V3(0, 0, -1)});
    check(open, {"through the open ends", V3(0.5f, 0, 5), V3(0, 0, -1), false, 0, false, V3()});
    check(open, {"into the open top onto the far wall", V3(0, 0, 3), V3(1, 0, -2), true, 1.0f,
                 false, V3(1, 0, 0)});
    // A negative height reaches down from z = 0
    Cylinder down("down", 1.0f, -2.0f, true);
    check(down, {"side below", V3(5, 0, -1), V3(-1, 0, 0), true, 4.0f, true, V3(1, 0, 0)});
    check(down, {"disc at z = 0", V3(0, 0, 5), V3(0, 0, -1), true, 5.0f, true, V3(0, 0, 1)});

    // Texture coordinates: round the axis from +x, up the side; across the discs
    RayHit side = intersect(capped, V3(0, 5, 1.5f), V3(0, -1, 0));
    EXPECT_NEAR(side.u, 0.25f, 1e-5f);
    EXPECT_NEAR(side.v, 0.75f, 1e-5f);
    RayHit top = intersect(capped, V3(0.5f, -0.5f, 5), V3(0, 0, -1));
    EXPECT_NEAR(top.u, 0.75f, 1e-5f);
    EXPECT_NEAR(top.v, 0.25f, 1e-5f);

    BBox box = cylinder_bounds(down);
    expect_near(box.min, V3(-1, -1, -2), 0);
    expect_near(box.max, V3(1, 1, 0), 0);
}

// Tube radius 0.5 round the circle of radius 2 about z, as glutSolidTorus
// (inner radius, outer radius) draws it.
TEST(Shapes, TorusAgainstHandWorkedHits) {
    Torus torus("ring", 0.5f, 2.0f);
    const Case cases[] = {
        {"outer equator", V3(5, 0, 0), V3(-1, 0, 0), true, 2.5f, true, V3(1, 0, 0)},
        {"direction not unit", V3(5, 0, 0), V3(-4, 0, 0), true, 0.625f, true, V3(1, 0, 0)},
        {"inner equator from the centre", V3(0, 0, 0), V3(0, 1, 0), true, 1.5f, true,
         V3(0, -1, 0)},
        {"top of the tube", V3(2, 0, 4), V3(0, 0, -1), true, 3.5f, true, V3(0, 0, 1)},
        {"slanted onto the far side", V3(0, -2, 4), V3(0, 1, -1), true, 4 - 0.35355339f, true,
         V3(0, -0.70710678f, 0.70710678f)},
        {"from inside the tube", V3(0, 2, 0), V3(0, 0, 1), true, 0.5f, false, V3(0, 0, 1)},
        {"down the hole", V3(0, 0, 5), V3(0, 0, -1), false, 0, false, V3()},
        {"above it", V3(5, 0, 0.6f), V3(-1, 0, 0), false, 0, false, V3()},
        {"behind the origin", V3(5, 0, 0), V3(1, 0, 0), false, 0, false, V3()},
        {"no direction", V3(5, 0, 0), V3(0, 0, 0), false, 0, false, V3()},
    };
    for (const Case& c : cases) check(torus, c);

    // Round the axis from +x; round the tube from the outer equator
    RayHit top = intersect(torus, V3(0, 2, 4), V3(0, 0, -1));
    EXPECT_NEAR(top.u, 0.25f, 1e-5f);
    EXPECT_NEAR(top.v, 0.25f, 1e-5f);

    // Round no circle, the tube is a sphere
    Torus ball("ball", 1.0f, 0.0f);
    check(ball, {"degenerate to a sphere", V3(0, 3, 0), V3(0, -1, 0), true, 2.0f, true,
                 V3(0, 1, 0)});

    BBox box = torus_bounds(torus);
    expect_near(box.min, V3(-2.5f, -2.5f, -0.5f), 0);
    expect_near(box.max, V3(2.5f, 2.5f, 0.5f), 0);
}

// Where single precision fails: rays that graze the tube, rays from inside
// it, and rays from far away. Every hit lies on the surface with the normal
// of the surface there, and no ray passes a crossing: along a missing ray,
// or before the hit, the points sampled stay on one side of the surface.
TEST(Shapes, TorusHitsAreOnTheSurfaceAndNoneIsMissed) {
    const double R = 2, r = 0.5;
    Torus torus("ring", float(r), float(R));
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-1, 1);
    int hits = 0, misses = 0;
    for (int k = 0; k < 3000; ++k) {
        V3 o, d;
        if (k % 3 == 0) {  // from inside the tube
            float phi = 3.14159f * u(rng);
            o = V3((2 + 0.4f * u(rng)) * std::cos(phi), (2 + 0.4f * u(rng)) * std::sin(phi),
                   0.3f * u(rng));
            d = V3(u(rng), u(rng), u(rng));
        } else {  // from outside, near or far, aimed close to the top of the tube
            float far = k % 3 == 1 ? 10.0f : 10000.0f;
            V3 target(2 + 0.6f * u(rng), 0.6f * u(rng), 0.5f + 0.02f * u(rng));
            o = V3(far * u(rng), far * u(rng), far * (1.5f + u(rng)));
            d = target - o;
        }
        RayHit h = intersect(torus, o, d);
        double len = cgmath::length(d);
        auto at = [&](double t) {
            return V3(float(o[0] + t * d[0]), float(o[1] + t * d[1]), float(o[2] + t * d[2]));
        };
        auto side = [&](double t) {
            V3 p = at(t);
            double rho = std::hypot(double(p[0]), double(p[1]));
            return std::hypot(rho - R, double(p[2])) < r;
        };
        // Sample up to the hit (or across the whole torus); a change of side
        // there is a crossing that the ray passed
        const bool far = cgmath::length(o) > 100;
        double start = far || k % 3 == 1 ? (cgmath::length(o) - 3) / len : 0;
        double end = h.hit ? h.t : (cgmath::length(o) + 3) / len;
        const double margin = (far ? 5e-3 : 1e-4) / len;
        bool first = side(start + margin);
        bool passed = false;
        for (int i = 1; i < 2000; ++i) {
            double t = start + (end - start) * i / 2000;
            if (t > end - margin) break;
            if (side(t) != first) passed = true;
        }
        EXPECT_FALSE(passed) << "ray " << k << (h.hit ? " hit beyond a crossing" : " missed");
        if (!h.hit) {
            ++misses;
            continue;
        }
        ++hits;
        EXPECT_LT(off_torus(h.point, R, r), far ? 2e-3 : 1e-5) << "ray " << k;
        V3 p = h.point;
        double rho = std::hypot(double(p[0]), double(p[1]));
        V3 core(float(R * p[0] / rho), float(R * p[1] / rho), 0);
        expect_near(h.normal, cgmath::normalize(p - core), far ? 5e-3f : 1e-4f);
        EXPECT_EQ(h.outside, h.normal.dot(d) < 0);
    }
    EXPECT_GT(hits, 1500);
    EXPECT_GT(misses, 200);
}

// The teapot of glutSolidTeapot(size): upright on +y, spout towards +x, its
// lid knob at y = 0.825 size and bottom at -0.75 size, the body's widest ring
// of radius size.
TEST(Shapes, TeapotPlaceSizeAndNormals) {
    const BBox& box = teapot_triangles().bvh->box;
    EXPECT_NEAR(box.min[1], -0.75f, 1e-6f);
    EXPECT_NEAR(box.max[1], 0.825f, 1e-6f);
    EXPECT_NEAR(box.min[2], -1.0f, 1e-6f);
    EXPECT_NEAR(box.max[2], 1.0f, 1e-6f);
    EXPECT_LT(box.min[0], -1.3f) << "the handle reaches beyond the body";
    EXPECT_GT(box.max[0], 1.5f) << "and so does the spout";

    for (float size : {1.0f, 2.5f}) {
        SCOPED_TRACE(size);
        Teapot pot("pot", size);
        float widest = -0.3f * size;  // where the body reaches its full radius
        const Case cases[] = {
            {"lid knob from above", V3(0, 5, 0), V3(0, -1, 0), true, 5 - 0.825f * size, true,
             V3(0, 1, 0)},
            {"bottom from below", V3(0, -5, 0), V3(0, 1, 0), true, 5 - 0.75f * size, true,
             V3(0, -1, 0)},
            {"front of the body", V3(0, widest, 5), V3(0, 0, -1), true, 5 - size, true,
             V3(0, 0, 1)},
            {"back of the body", V3(0, widest, -5), V3(0, 0, 1), true, 5 - size, true,
             V3(0, 0, -1)},
            {"above the lid", V3(5, 0.9f * size, 0), V3(-1, 0, 0), false, 0, false, V3()},
        };
        for (const Case& c : cases) check(pot, c, 2e-3f * size);
        BBox b = teapot_bounds(pot);
        expect_near(b.min, size * box.min, 0);
        expect_near(b.max, size * box.max, 0);
    }

    // Seen from outside, the first surface a ray meets faces it: every patch
    // is turned outwards. (The teapot is open between lid and rim and at the
    // spout's end, where a ray sees the inside: the rays here come level from
    // the sides below the spout's end, or straight down onto the lid, or up
    // onto the bottom.)
    Teapot pot("pot", 1.0f);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-1, 1);
    int hits = 0, inward = 0;
    for (int k = 0; k < 3000; ++k) {
        V3 o, d;
        if (k % 3 == 0) {
            float phi = 3.14159f * u(rng), y = -0.5f + 0.4f * u(rng);
            o = V3(4 * std::cos(phi), y, 4 * std::sin(phi));
            d = cgmath::normalize(V3(0.8f * u(rng), y, 0.6f * u(rng)) - o);
        } else {
            // Within the lid's radius of 0.65
            float y = k % 3 == 1 ? 4 : -4, phi = 3.14159f * u(rng), rho = 0.6f * std::fabs(u(rng));
            o = V3(rho * std::cos(phi), y, rho * std::sin(phi));
            d = V3(0, -y / 4, 0);
        }
        RayHit h = intersect(pot, o, d);
        if (!h.hit) continue;
        ++hits;
        if (h.normal.dot(d) > 0 || !h.outside) {
            ++inward;
            ADD_FAILURE() << "ray " << k << " meets an inward normal at " << h.point;
        }
    }
    EXPECT_EQ(inward, 0);
    EXPECT_GT(hits, 2500);
    // A mirrored teapot (negative size) turns its normals with it
    RayHit flipped = intersect(Teapot("pot", -1.0f), V3(0, -5, 0), V3(0, 1, 0));
    ASSERT_TRUE(flipped.hit);
    EXPECT_NEAR(flipped.t, 5 - 0.825f, 1e-3f);
    expect_near(flipped.normal, V3(0, -1, 0), 1e-3f);
}

// Without the scene's switch rays pass through cylinders, tori and teapots;
// with it the walk and the hierarchy of shapes both find them, placed by the
// transformations above them.
TEST(Shapes, SceneSwitchShowsThemToRays) {
    World w;
    auto* can = w.make<Cylinder>("can", 1.0f, 2.0f, true);
    auto* ring = w.make<Torus>("ring", 0.5f, 2.0f);
    auto* pot = w.make<Teapot>("pot", 1.0f);
    w.shape(w.node<Translation>(nullptr, V3(-6, 0, 0)), can, nullptr);
    w.shape(w.node<Rotation>(nullptr, V3(1, 0, 0), 90.0f), ring, nullptr);
    w.shape(w.node<Scaling>(w.node<Translation>(nullptr, V3(6, 0, 0)), V3(2, 2, 2)), pot, nullptr);
    struct Aim {
        V3 origin, direction;
        const Geometry* shape;
        float t;
        V3 normal;
    } aims[] = {
        {V3(-6, 0, 10), V3(0, 0, -1), can, 8.0f, V3(0, 0, 1)},
        // Turned by 90 degrees about x, the torus lies in the plane y = 0
        {V3(0, 10, 0), V3(0, -1, 0), nullptr, 0, V3()},
        {V3(0, 0, 10), V3(0, 0, -1), ring, 7.5f, V3(0, 0, 1)},
        {V3(2, 10, 0), V3(0, -1, 0), ring, 9.5f, V3(0, 1, 0)},
        {V3(6, 10, 0), V3(0, -1, 0), pot, 10 - 1.65f, V3(0, 1, 0)},
    };
    for (bool all : {false, true}) {
        w.scene->trace_all_shapes = all;
        CastProgram program(w.scene.get());
        for (const Aim& a : aims) {
            for (const CastProgram* p : {static_cast<const CastProgram*>(nullptr),
                                         static_cast<const CastProgram*>(&program)}) {
                SCOPED_TRACE(::testing::Message() << "all " << all << " program " << !!p
                                                  << " origin " << a.origin);
                RayCaster caster(Ray{a.origin, a.direction}, true);
                cast_through(w.scene.get(), caster, Casting{p, Walk::fast});
                const RayHit& h = caster.result();
                ASSERT_EQ(h.hit, all && a.shape);
                if (!h.hit) continue;
                EXPECT_EQ(h.shape->geometry, a.shape);
                EXPECT_NEAR(h.t, a.t, 2e-3f);
                expect_near(h.normal, a.normal, 2e-3f);
            }
        }
    }
}

// Shading sees them as every other shape once the scene asks: a ray meets
// the shape's material, and the shape shades the floor below it from the
// light above. Without the switch the ray finds the background and the floor
// stays lit.
TEST(Shapes, ShadeAndCastShadowsWhenTheSceneAsks) {
    struct Kind {
        const char* what;
        std::function<const Geometry*(World&)> make;
        V3 floor_point;  // below the shape as seen from the light
    };
    const Kind kinds[] = {
        {"cylinder", [](World& w) { return w.make<Cylinder>("can", 1.0f, 1.0f, true); },
         V3(0, 0, 0)},
        // Under the tube, not the hole
        {"torus", [](World& w) { return w.make<Torus>("ring", 0.5f, 2.0f); }, V3(2, 0, 0)},
        {"teapot", [](World& w) { return w.make<Teapot>("pot", 1.0f); }, V3(0, 0, 0)},
    };
    for (const Kind& k : kinds) {
        for (bool all : {false, true}) {
            SCOPED_TRACE(::testing::Message() << k.what << (all ? " traced" : " not traced"));
            World w(4, 4, V3(0, 0, 1));
            w.scene->trace_all_shapes = all;
            w.light<PointLight>("lamp", 0, 1.0f, V3(1, 1, 1), V3(0, 0, 10));
            auto* red = w.make<DiffuseMaterial>("red", V3(1, 0, 0));
            w.shape(nullptr, w.square(5, 0), w.make<DiffuseMaterial>("white", V3(1, 1, 1)));
            w.shape(w.node<Translation>(nullptr, V3(0, 0, 2)), k.make(w), red);

            // Straight down onto the shape (the torus's tube)
            V3 top = k.floor_point + V3(0, 0, 10);
            RayColor rc(Ray{top, V3(0, 0, -1)}, 0);
            w.scene->accept(&rc);
            if (all) {
                EXPECT_GT(rc.colour[0], 0.5f) << rc.colour;
                EXPECT_EQ(rc.colour[2], 0.0f) << rc.colour;
            } else {
                EXPECT_GT(rc.colour[1], 0.5f) << "the white floor, lit: " << rc.colour;
            }

            // The floor point below, seen from the light
            RayHit floor(Ray{k.floor_point + V3(0, 1, 1), V3(0, -1, -1)}, true);
            floor.hit = true;
            floor.t = 1;
            floor.point = k.floor_point;
            floor.normal = V3(0, 0, 1);
            RayLight light(w.scene.get(), floor);
            (*w.scene->lights.begin())->display(&light);
            EXPECT_EQ(light.lit, !all);
        }
    }
}
