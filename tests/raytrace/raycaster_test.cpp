#include <gtest/gtest.h>

#include <cmath>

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
