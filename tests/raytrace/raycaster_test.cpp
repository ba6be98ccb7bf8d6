#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "raytrace/raycaster.h"
#include "tests/raytrace/world.h"

namespace {

void expect_near(const V3& a, const V3& b, float eps = 1e-5f) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], eps) << "component " << i;
}

RayHit intersect(const Geometry& g, V3 origin, V3 direction) {
    RayIntersector in(Ray{origin, direction});
    g.display(&in);
    return in.h;
}

RayHit cast(World& w, V3 origin, V3 direction) {
    RayCaster caster(Ray{origin, direction}, true);
    w.scene->execute(&caster);
    return caster.h;
}

}  // namespace

// Sphere roots: the near root from outside, the far root from inside, nothing
// at or behind the origin.
TEST(RayIntersector, SphereRoots) {
    Sphere sphere("s", 1.0f);
    struct Case {
        V3 origin, direction;
        bool hit;
        float t;
        bool outside;
    } cases[] = {
        {V3(0, 0, 5), V3(0, 0, -2), true, 2.0f, true},     // t1, direction not unit
        {V3(0, 0, 0), V3(0, 0, 2), true, 0.5f, false},     // from the centre: R / |d|
        {V3(0, 0, 1), V3(0, 0, -1), true, 2.0f, false},    // on the surface, going in: t1 = 0
        {V3(0, 0, 1), V3(0, 0, 1), false, 0, false},       // on the surface, going out
        {V3(0, 0, -5), V3(0, 0, -1), false, 0, false},     // sphere behind the origin
        {V3(0, 2, 5), V3(0, 0, -1), false, 0, false},      // passes beside it
        {V3(0, 0, 5), V3(0, 0, 0), false, 0, false},       // no direction
    };
    for (const Case& c : cases) {
        RayHit h = intersect(sphere, c.origin, c.direction);
        SCOPED_TRACE(::testing::Message() << "origin " << c.origin << " direction " << c.direction);
        ASSERT_EQ(h.hit, c.hit);
        if (!c.hit) continue;
        EXPECT_FLOAT_EQ(h.t, c.t);
        EXPECT_EQ(h.outside, c.outside);
        EXPECT_FLOAT_EQ(h.distance, c.t * cgmath::length(c.direction));
        expect_near(h.point, c.origin + c.t * c.direction);
        expect_near(h.normal, h.point);  // unit sphere: normal = point
    }
}

TEST(RayIntersector, SphereTextureCoordinates) {
    Sphere sphere("s", 2.0f);
    RayHit px = intersect(sphere, V3(5, 0, 0), V3(-1, 0, 0));
    EXPECT_FLOAT_EQ(px.u, 0.0f);
    EXPECT_NEAR(px.v, 0.5f, 1e-6f);
    RayHit below = intersect(sphere, V3(5, -1e-3f, 0), V3(-1, 0, 0));
    EXPECT_GT(below.u, 0.9999f);
    EXPECT_LE(below.u, 1.0f);
    RayHit py = intersect(sphere, V3(0, 5, 0), V3(0, -1, 0));
    EXPECT_NEAR(py.u, 0.25f, 1e-6f);
    RayHit pole = intersect(sphere, V3(0, 0, 5), V3(0, 0, -1));
    EXPECT_NEAR(pole.v, 1.0f, 1e-6f);
    RayHit south = intersect(sphere, V3(0, 0, -5), V3(0, 0, 1));
    EXPECT_NEAR(south.v, 0.0f, 1e-6f);
}

// Cone of radius 1 and height 2: lateral surface with the gradient's normal,
// the base disc only in front of the ray.
TEST(RayIntersector, Cone) {
    Cone cone("c", 1.0f, 2.0f, true);

    // Horizontally at half height: the side at radius 0.5, normal (-2, 0, 1) / sqrt 5
    RayHit side = intersect(cone, V3(-5, 0, 1), V3(1, 0, 0));
    ASSERT_TRUE(side.hit);
    EXPECT_TRUE(side.outside);
    EXPECT_FLOAT_EQ(side.t, 4.5f);
    expect_near(side.normal, (1 / std::sqrt(5.0f)) * V3(-2, 0, 1));
    EXPECT_FLOAT_EQ(side.v, 0.5f);
    EXPECT_NEAR(side.u, 0.5f, 1e-6f);  // normal towards -x

    // Up the axis from below: the disc comes first
    RayHit up = intersect(cone, V3(0.2f, 0, -5), V3(0, 0, 1));
    ASSERT_TRUE(up.hit);
    EXPECT_FLOAT_EQ(up.t, 5.0f);
    expect_near(up.normal, V3(0, 0, -1));

    // From inside down through the base
    RayHit down = intersect(cone, V3(0.2f, 0, 0.5f), V3(0, 0, -1));
    ASSERT_TRUE(down.hit);
    EXPECT_FLOAT_EQ(down.t, 0.5f);

    // The disc behind the origin is not hit
    EXPECT_FALSE(intersect(cone, V3(0.2f, 0, -1), V3(0, 0, -1)).hit);
    // Above the apex the double cone's upper nappe does not count
    EXPECT_FALSE(intersect(cone, V3(-5, 0, 3), V3(1, 0, 0)).hit);
}

TEST(RayIntersector, CylinderTorusTeapotInvisible) {
    Cylinder cyl("cyl", 1, 2, true);
    Torus torus("torus", 0.5f, 1.0f);
    Teapot pot("pot", 1);
    for (const Geometry* g : {static_cast<const Geometry*>(&cyl), static_cast<const Geometry*>(&torus),
                              static_cast<const Geometry*>(&pot)})
        EXPECT_FALSE(intersect(*g, V3(0, 0, 5), V3(0, 0, -1)).hit) << g->name;
}

// A unit sphere scaled by 2, 3 units from its centre: world distance 1.
TEST(RayCaster, ScalingKeepsWorldDistance) {
    World w;
    auto* s = w.make<Sphere>("s", 1.0f);
    auto* scale = w.node<Scaling>(nullptr, V3(2, 2, 2));
    w.shape(scale, s, nullptr);
    RayHit h = cast(w, V3(3, 0, 0), V3(-1, 0, 0));
    ASSERT_TRUE(h.hit);
    EXPECT_FLOAT_EQ(h.distance, 1.0f);
    EXPECT_FLOAT_EQ(h.t, 1.0f);
    expect_near(h.point, V3(2, 0, 0));
    expect_near(h.normal, V3(1, 0, 0));
    expect_near(h.origin, V3(3, 0, 0));
    expect_near(h.direction, V3(-1, 0, 0));
}

// Normals of a scaled body stay perpendicular to its surface: on the
// ellipsoid x^2 + y^2 / 4 + z^2 = 1 at (0.6, 1.6, 0) the normal is along the
// gradient (x, y / 4, z).
TEST(RayCaster, ScaledNormalIsPerpendicular) {
    World w;
    auto* s = w.make<Sphere>("s", 1.0f);
    w.shape(w.node<Scaling>(nullptr, V3(1, 2, 1)), s, nullptr);
    RayHit h = cast(w, V3(0.6f, 10, 0), V3(0, -1, 0));
    ASSERT_TRUE(h.hit);
    expect_near(h.point, V3(0.6f, 1.6f, 0));
    expect_near(h.normal, cgmath::normalize(V3(0.6f, 0.4f, 0)));
    EXPECT_NEAR(cgmath::length(h.normal), 1.0f, 1e-6f);
}

// A counter-clockwise quarter turn about +y carries +z to +x.
TEST(RayCaster, RotationAndTranslation) {
    World w;
    auto* s = w.make<Sphere>("s", 0.5f);
    auto* rot = w.node<Rotation>(nullptr, V3(0, 1, 0), 90.0f);
    w.shape(w.node<Translation>(rot, V3(0, 0, 2)), s, nullptr);
    RayHit h = cast(w, V3(5, 0, 0), V3(-1, 0, 0));
    ASSERT_TRUE(h.hit);
    EXPECT_NEAR(h.t, 2.5f, 1e-4f);
    expect_near(h.point, V3(2.5f, 0, 0), 1e-4f);
    expect_near(h.normal, V3(1, 0, 0), 1e-4f);
    EXPECT_FALSE(cast(w, V3(0, 0, 5), V3(0, 0, -1)).hit);
}

// The nearest shape wins whatever the order; at equal distance the first.
TEST(RayCaster, NearestAndTies) {
    World w;
    auto* s = w.make<Sphere>("s", 1.0f);
    Shape* far = w.shape(w.node<Translation>(nullptr, V3(0, 0, -4)), s, nullptr);
    Shape* near = w.shape(w.node<Translation>(nullptr, V3(0, 0, 0)), s, nullptr);
    Shape* twin = w.shape(nullptr, s, nullptr);
    RayHit h = cast(w, V3(0, 0, 5), V3(0, 0, -1));
    ASSERT_TRUE(h.hit);
    EXPECT_EQ(h.shape, near);
    EXPECT_NE(h.shape, twin);
    EXPECT_NE(h.shape, far);
    EXPECT_FLOAT_EQ(h.t, 4.0f);
}

namespace {

bool same(const V3& a, const V3& b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

// The shape the caster ends on and, with details, the floats of its hit, for
// `ray` cast by the walk or by the recorded program.
RayHit cast_by(Scene* scene, const Ray& ray, bool details, float below, const CastProgram* program,
               ShadowHint* hint = nullptr) {
    RayCaster caster(ray, details);
    caster.set_all_shapes(scene->trace_all_shapes);
    if (below >= 0) caster.set_shadow_range(below);
    caster.set_shadow_hint(hint);
    if (program) program->run(caster);
    else scene->execute(&caster);
    return caster.h;
}

}  // namespace

// A shape sees the world ray carried through its own transformations only:
// siblings walked before it, turned and moved, leave no rounding behind.
TEST(RayCaster, SiblingsLeaveNoRoundingBehind) {
    auto build = [](World& w, int siblings) {
        auto* ball = w.make<Sphere>("ball", 0.7f);
        for (int i = 0; i < siblings; ++i) {
            auto* r = w.node<Rotation>(nullptr, V3(1, 2, 3), 37.0f + i);
            w.shape(w.node<Translation>(r, V3(50.3f + i, 0.1f * i, -7.7f)), ball, nullptr);
        }
        auto* r = w.node<Rotation>(nullptr, V3(0.3f, 1, 0), 23.0f);
        w.shape(w.node<Scaling>(w.node<Translation>(r, V3(0.1f, 0.2f, 0.3f)), V3(1, 1.5f, 1)), ball,
                nullptr);
    };
    World alone, crowded;
    build(alone, 0);
    build(crowded, 200);
    const Ray ray{V3(0.37f, 3.1f, 9.3f), V3(-0.031f, -0.29f, -1)};
    RayHit a = cast_by(alone.scene.get(), ray, true, -1, nullptr);
    RayHit b = cast_by(crowded.scene.get(), ray, true, -1, nullptr);
    ASSERT_TRUE(a.hit);
    ASSERT_TRUE(b.hit);
    EXPECT_EQ(a.t, b.t);
    EXPECT_TRUE(same(a.point, b.point)) << a.point << " " << b.point;
    EXPECT_TRUE(same(a.normal, b.normal)) << a.normal << " " << b.normal;
}

// The recorded program ends with the walk's hit, float for float, on a scene
// with what can go wrong: equal spheres in the same place (the first stays),
// spheres only moved by chains of different lengths (tested four at once),
// nested turns and scalings, a cone, a mesh, a two-sided card of one packet
// (its faces meet each ray in rank order), a shape squashed flat (no finite
// bounds), a huge floor beside small shapes, rays from inside shapes, and
// shadow queries of every range (also when a hint left by earlier queries,
// or one out of range, names where to look first); with cylinders, tori and
// teapots invisible to rays, and seen.
TEST(CastProgram, SameHitAsTheWalk) {
    World w;
    auto* ball = w.make<Sphere>("ball", 0.5f);
    auto* cone = w.make<Cone>("cone", 0.6f, 1.2f, true);
    auto* tube = w.make<Cylinder>("tube", 1.0f, 2.0f, true);
    w.shape(nullptr, w.square(40, -2), nullptr);
    w.shape(nullptr, w.square(1, 0.25f), nullptr);
    w.shape(w.node<Rotation>(nullptr, V3(1, 0, 0.2f), 30.0f), w.square(2, 0.5f), nullptr);
    // A two-sided card: each face with its opposite twin, all in one packet
    w.shape(nullptr,
            w.make<IndexedTriangleSet>(
                "card", std::vector<V3>{V3(-3, -1.5f, 2.5f), V3(1, -1.5f, 2.5f), V3(1, 1.5f, 2.5f), V3(-3, 1.5f, 2.5f)},
                std::vector<V3>{}, std::vector<V2>{},
                std::vector<I3>{I3(0, 2, 1), I3(0, 1, 2), I3(0, 2, 3), I3(0, 3, 2)}, std::vector<I3>{},
                std::vector<I3>{}, false),
            nullptr);
    for (int i = 0; i < 3; ++i) w.shape(w.node<Translation>(nullptr, V3(1, 1, 0)), ball, nullptr);
    auto* bead = w.make<Sphere>("bead", 0.3f);
    for (int i = 0; i < 9; ++i) {
        SceneGraphNode* at = w.node<Translation>(nullptr, V3(-0.35f * i, 0.3f, 0.2f));
        for (int j = 0; j < i % 3; ++j) at = w.node<Translation>(at, V3(0.1f, -0.2f * j, 0.05f));
        w.shape(at, i % 2 ? ball : bead, nullptr);
    }
    for (int i = 0; i < 40; ++i) {
        auto* r = w.node<Rotation>(nullptr, V3(0.2f, 1, 0.1f * i), 9.0f * i);
        auto* t = w.node<Translation>(r, V3(0.3f * (i % 7) - 1, 0.25f * (i % 5) - 0.5f, -0.1f * i));
        auto* s = w.node<Scaling>(t, V3(1, 0.5f + 0.05f * i, 1));
        w.shape(s, i % 3 ? static_cast<const Geometry*>(ball) : cone, nullptr);
    }
    w.shape(w.node<Scaling>(nullptr, V3(1, 0, 1)), ball, nullptr);
    w.shape(nullptr, tube, nullptr);
    auto* ring = w.make<Torus>("ring", 0.3f, 1.2f);
    auto* pot = w.make<Teapot>("pot", 0.8f);
    w.shape(w.node<Rotation>(w.node<Translation>(nullptr, V3(-1, 0.5f, -1)), V3(1, 0.3f, 0), 60.0f),
            ring, nullptr);
    w.shape(w.node<Scaling>(w.node<Translation>(nullptr, V3(1.5f, -1, 0.5f)), V3(1, 1.4f, 1)), pot,
            nullptr);

    for (bool all : {false, true}) {
        SCOPED_TRACE(all ? "all shapes" : "without cylinders, tori and teapots");
        w.scene->trace_all_shapes = all;
        CastProgram program(w.scene.get());
        const V3 origins[] = {V3(0, 0, 10), V3(1, 1, 0), V3(-3, 2, -1), V3(0.5f, -0.2f, 0.1f)};
        int hits = 0, coincident = 0;
        for (const V3& o : origins) {
            ShadowHint hint{1 << 20, 7};
            for (int k = 0; k < 400; ++k) {
                V3 d(std::sin(0.37f * k) * 0.6f, std::cos(0.53f * k) * 0.6f, k % 2 ? -1.0f : 0.4f);
                const Ray ray{o, d};
                RayHit walk = cast_by(w.scene.get(), ray, true, -1, nullptr);
                RayHit fast = cast_by(w.scene.get(), ray, true, -1, &program);
                ASSERT_EQ(walk.hit, fast.hit) << "ray " << k;
                hits += walk.hit;
                if (!walk.hit) continue;
                ASSERT_EQ(walk.shape, fast.shape) << "ray " << k;
                EXPECT_EQ(walk.t, fast.t);
                EXPECT_TRUE(same(walk.point, fast.point) && same(walk.normal, fast.normal)) << "ray " << k;
                EXPECT_EQ(walk.u, fast.u);
                EXPECT_EQ(walk.v, fast.v);
                EXPECT_EQ(walk.coincident, fast.coincident) << "ray " << k;
                coincident += walk.coincident;
                // Widest first, so that the hint often names a blocker that
                // lies beyond the next range
                for (float below : {std::numeric_limits<float>::infinity(), 1.5f * walk.t, 0.9999f,
                                    std::nextafter(walk.t, 2 * walk.t), walk.t, 0.5f * walk.t}) {
                    RayHit a = cast_by(w.scene.get(), ray, false, below, nullptr);
                    RayHit b = cast_by(w.scene.get(), ray, false, below, &program);
                    RayHit c = cast_by(w.scene.get(), ray, false, below, &program, &hint);
                    auto blocks = [&](const RayHit& h) {
                        return h.hit && h.t >= 0 &&
                               (h.t < below || below == std::numeric_limits<float>::infinity());
                    };
                    EXPECT_EQ(blocks(a), blocks(b)) << "ray " << k << " below " << below;
                    EXPECT_EQ(blocks(a), blocks(c)) << "ray " << k << " below " << below << " hinted";
                }
            }
        }
        EXPECT_GT(hits, 800);
        EXPECT_GT(coincident, 20);
    }
}
