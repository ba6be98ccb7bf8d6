/*
 * Tests the camera and the lights. A camera is built from a name, an eye position, a viewing
 * direction, an up vector, fovy and aspect, and its look_at is checked. Each navigation move is
 * applied to a fresh copy of one front camera, and the test checks which way the eye and look_at
 * shift. It also checks which moves keep the eye to look_at distance, and how vertical orbiting
 * flips up. Lights are shown through a logging renderer to check which callback each kind reaches.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "scene/camera.h"
#include "scene/lightsources.h"

using V3 = cgmath::Vec<3, float>;

namespace {

// Checks each component on its own, so a failure names the component that is off.
void expect_near(const V3& a, const V3& b, float eps = 1e-5f) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], eps) << "component " << i;
}

// The eye is 10 units up +z, looking along -z, so look_at lands on the origin at distance 10.
Camera front_camera() { return Camera("c", V3(0, 0, 10), V3(0, 0, -1), V3(0, 1, 0), 45, 1.5f); }

}  // namespace

TEST(Camera, LookAtIsTheViewingLinePointNearestTheOrigin) {
    expect_near(Camera("c", V3(0, 0, 10), V3(0, 0, -1), V3(0, 1, 0), 45, 1).look_at, V3(0, 0, 0));
    // Scaling the direction by 5 gives the same look_at, so only the line's direction matters, not
    // its length.
    expect_near(Camera("c", V3(0, 0, 10), V3(0, 0, -5), V3(0, 1, 0), 45, 1).look_at, V3(0, 0, 0));
    // A line that misses the origin: the foot of the perpendicular
    expect_near(Camera("c", V3(2, 3, 10), V3(0, 0, -4), V3(0, 1, 0), 45, 1).look_at, V3(2, 3, 0));
    Camera c = front_camera();
    EXPECT_EQ(c.name, "c");
    EXPECT_EQ(c.fovy, 45);
    EXPECT_EQ(c.aspect, 1.5f);
    EXPECT_EQ(c.up, V3(0, 1, 0));
}

// Direction of each move for a camera at (0, 0, 10) looking at the origin.
TEST(Camera, NavigationDirections) {
    // Each expected entry is -1, 0 or 1, the sign of the change in that component.
    struct Case {
        const char* what;
        std::function<void(Camera&)> move;
        V3 position, look_at;  // expected signs of the change, per component
    };
    const float a = 0.1f;
    const Case cases[] = {
        {"yaw turns towards +x", [&](Camera& c) { c.yaw(a); }, V3(0, 0, 0), V3(1, 0, 0)},
        {"pitch turns towards -y", [&](Camera& c) { c.pitch(a); }, V3(0, 0, 0), V3(0, -1, 0)},
        {"strafe moves right", [&](Camera& c) { c.strafe(2); }, V3(1, 0, 0), V3(1, 0, 0)},
        {"forward moves in", [&](Camera& c) { c.forward(2); }, V3(0, 0, -1), V3(0, 0, -1)},
        {"orbit_h moves the eye to -x", [&](Camera& c) { c.orbit_h(a); }, V3(-1, 0, 0), V3(0, 0, 0)},
        {"zoom halves the distance", [&](Camera& c) { c.zoom(0.5f); }, V3(0, 0, -1), V3(0, 0, 0)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Camera c = front_camera();
        V3 p0 = c.position, t0 = c.look_at;
        k.move(c);
        V3 dp = c.position - p0, dt = c.look_at - t0;
        for (int i = 0; i < 2; ++i) {  // x and y: sign of the change
            // Changes below 1e-6 count as 0, so rounding noise from a rotation reads as no move.
            // Yaw, for example, leaves the eye in place.
            auto sign = [](float v) { return std::fabs(v) < 1e-6f ? 0.0f : (v > 0 ? 1.0f : -1.0f); };
            EXPECT_EQ(sign(dp[i]), k.position[i]) << "position " << i;
            EXPECT_EQ(sign(dt[i]), k.look_at[i]) << "look_at " << i;
        }
    }
}

TEST(Camera, MovesKeepDistancesAndOffsets) {
    Camera c = front_camera();
    c.forward(3);
    // forward and strafe move the eye and look_at together, so the offset stays (0, 0, -10).
    expect_near(c.look_at - c.position, V3(0, 0, -10));
    c.strafe(-2);
    expect_near(c.look_at - c.position, V3(0, 0, -10));
    c.orbit_h(0.7f);
    EXPECT_NEAR(cgmath::length(c.look_at - c.position), 10, 1e-4);
    // zoom(0) keeps the distance at 10, zoom(0.5) halves it to 5, and zoom(1) puts the eye onto
    // look_at.
    c.zoom(0);
    EXPECT_NEAR(cgmath::length(c.look_at - c.position), 10, 1e-4);
    c.zoom(0.5f);
    EXPECT_NEAR(cgmath::length(c.look_at - c.position), 5, 1e-4);
    c.zoom(1);
    expect_near(c.position, c.look_at);
}

TEST(Camera, OrbitOverThePoleFlipsUp) {
    Camera c = front_camera();
    // A small step far from the pole keeps up
    c.orbit_v(0.1f);
    EXPECT_EQ(c.up, V3(0, 1, 0));
    EXPECT_NEAR(cgmath::length(c.look_at - c.position), 10, 1e-4);

    // Keep orbiting: each crossing of the up axis negates up, and the eye goes
    // all the way round instead of sticking at the pole.
    Camera d = front_camera();
    int flips = 0;
    V3 up = d.up;
    // 63 x 0.1 = 6.3 rad, just past 2π ≈ 6.283. The eye crosses the top pole and the bottom pole
    // once each, so up changes twice.
    for (int i = 0; i < 63; ++i) {  // 63 x 0.1 rad: just over a full turn
        d.orbit_v(0.1f);
        if (d.up != up) ++flips, up = d.up;
    }
    EXPECT_EQ(flips, 2);
    EXPECT_NEAR(cgmath::length(d.look_at - d.position), 10, 1e-3);
    // The eye ends about 0.017 rad past its start, so z = 10 cos(0.017) ≈ 9.9986.
    EXPECT_NEAR(d.position[2], 10, 0.1);
}

namespace {

// Each callback appends "kind:name " to one string, so the string records both which calls were
// made and their order.
struct LightLog : LightRenderer {
    std::string calls;
    void render_directional_light(const DirectionalLight* l) override { calls += "dir:" + l->name + " "; }
    void render_pointlight(const PointLight* l) override { calls += "point:" + l->name + " "; }
    void render_spotlight(const SpotLight* l) override { calls += "spot:" + l->name + " "; }
    void disable_light(int id) override { calls += "off:" + std::to_string(id) + " "; }
};

}  // namespace

TEST(Light, DispatchesByKindAndDisablesItsOwnSlot) {
    DirectionalLight d("d", 16384, 1, V3(1, 1, 1), V3(0, -1, 0));
    PointLight p("p", 16385, 0.5f, V3(1, 0, 0), V3(1, 2, 3));
    SpotLight s("s", 16386, 2, V3(0, 1, 0), V3(0, 5, 0), V3(0, -1, 0), 30);
    LightLog log;
    const Light* lights[] = {&d, &p, &s};
    // Each light is called through a base Light pointer, so display must pick the render method
    // that matches its kind.
    for (const Light* l : lights) l->display(&log);
    // disable reports the light's own id, here 16386 from the constructor.
    s.disable(&log);
    EXPECT_EQ(log.calls, "dir:d point:p spot:s off:16386 ");
    EXPECT_EQ(p.intensity, 0.5f);
    EXPECT_EQ(s.angle, 30);
}
