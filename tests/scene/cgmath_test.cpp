/*
 * Tests cgmath vectors, quaternions and the rotate helpers. It covers building vectors from
 * pointers or values, arithmetic, dot and cross products, negation of zero components, quaternions
 * from an axis and angle, and the turning direction and invariants of rotate_v and rotate.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "scene/cgmath.h"

using cgmath::Vec;
using V3 = Vec<3, float>;

namespace {

void expect_near(const V3& a, const V3& b, float eps = 1e-5f) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], eps) << "component " << i;
}

}  // namespace

TEST(Vec, ConstructsFromPointersAndValues) {
    float x = 1, y = 2, z = 3;
    // The pointer constructor reads the values pointed to; the int case below shows this works for
    // other element types too.
    V3 a(&x, &y, &z);
    EXPECT_EQ(a, V3(1, 2, 3));
    int i = 4, j = 5, k = 6;
    EXPECT_EQ((Vec<3, int>(&i, &j, &k)), (Vec<3, int>(4, 5, 6)));
    V3 zero(1, 2, 3);
    zero.zero();
    EXPECT_EQ(zero, V3(0, 0, 0));
}

TEST(Vec, ArithmeticAndCross) {
    EXPECT_EQ(V3(1, 2, 3) + V3(1, 1, 1), V3(2, 3, 4));
    EXPECT_EQ(V3(1, 2, 3) - V3(1, 1, 1), V3(0, 1, 2));
    EXPECT_EQ(2.0f * V3(1, 2, 3), V3(2, 4, 6));
    EXPECT_FLOAT_EQ(V3(1, 2, 3).dot(V3(4, 5, 6)), 32.0f);
    EXPECT_EQ(cgmath::Vec_Cross(V3(1, 0, 0), V3(0, 1, 0)), V3(0, 0, 1));
    // Negation flips the sign bit of zeros too.
    V3 n = -V3(0, 1, 0);
    // -0 compares equal to 0, so only signbit can show that negation gives -0.
    EXPECT_TRUE(std::signbit(n[0]));
}

TEST(Quat, AxisLengthDoesNotMatter) {
    cgmath::Quat<float> a, b;
    // An axis of length 5 gives the same quaternion as a unit axis, so set does not depend on the
    // axis length.
    a.set(V3(0, 0, 5), 1.0f);
    b.set(V3(0, 0, 1), 1.0f);
    EXPECT_NEAR(a.x, b.x, 1e-6f);
    EXPECT_NEAR(a.y, b.y, 1e-6f);
    EXPECT_NEAR(a.z, b.z, 1e-6f);
    EXPECT_NEAR(a.w, b.w, 1e-6f);
}

TEST(Rotate, TurnsClockwiseAboutAxis) {
    const float pi = 3.14159265f;
    // (1, 0, 0) turned π/2 about +z ends at (0, -1, 0), a clockwise turn seen from +z.
    expect_near(rotate_v(V3(1, 0, 0), V3(0, 0, 1), pi / 2), V3(0, -1, 0));
    V3 d = rotate_v(V3(0, 0, -1), V3(0, 1, 0), 0.1f);
    EXPECT_GT(d[0], 0.0f);
    expect_near(rotate_v(V3(1, 2, 3), V3(0, 1, 1), 0.0f), V3(1, 2, 3));
    expect_near(rotate_v(V3(1, 2, 3), V3(0, 1, 1), 2 * pi), V3(1, 2, 3));
    // Length is kept, a vector along the axis stays put.
    EXPECT_NEAR(cgmath::length(rotate_v(V3(1, 2, 3), V3(3, -1, 2), 0.7f)),
                cgmath::length(V3(1, 2, 3)), 1e-5f);
    // (0, 2, 2) lies along the axis (0, 1, 1), so it does not move.
    expect_near(rotate_v(V3(0, 2, 2), V3(0, 1, 1), 1.3f), V3(0, 2, 2));
    expect_near(rotate(V3(4, 5, 6), V3(4, 5, 6), V3(1, 0, 0), 2.0f), V3(4, 5, 6));
    // The offset from (1, 0, 0) is (1, 0, 0). Turning it π/2 gives (0, -1, 0), and adding back (1,
    // 0, 0) gives (1, -1, 0).
    expect_near(rotate(V3(2, 0, 0), V3(1, 0, 0), V3(0, 0, 1), pi / 2), V3(1, -1, 0));
}
