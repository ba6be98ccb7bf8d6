// Draws small scenes with the OpenGL preview into a real window (the test runs
// under a private X server) and checks pixels read back from it.
#include <GL/freeglut.h>
#include <GL/glu.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tests/common/glmain.h"
#include "opengl/glraytracer.h"
#include "opengl/openglrendering.h"
#include "scene/camera.h"
#include "scene/lightsources.h"
#include "scene/materials.h"
#include "scene/mesh.h"
#include "scene/objects.h"
#include "scene/scene.h"
#include "scene/shape.h"
#include "scene/texture.h"
#include "scene/transformations.h"
#include "tests/scene/testjpeg.h"
#include "tests/xvfb/readback.h"

using V2 = cgmath::Vec<2, float>;
using V3 = cgmath::Vec<3, float>;
using I3 = cgmath::Vec<3, int>;

namespace {

const int W = 160, H = 120;

const RGB kBackground{0, 0, 255};

// A scene seen from (0, 0, 5) towards the origin, blue background, lit by one
// white directional light travelling along -z (from behind the camera).
class Preview : public ::testing::Test {
protected:
    void SetUp() override {
        auto cam = std::make_unique<Camera>("cam", V3(0, 0, 5), V3(0, 0, -1), V3(0, 1, 0), 45.0f,
                                            float(W) / H);
        auto sun = std::make_unique<DirectionalLight>("sun", GL_LIGHT0, 1.0f, V3(1, 1, 1),
                                                      V3(0, 0, -1));
        light = sun.get();
        scene = std::make_unique<Scene>(cam.get(), std::vector<const Light*>{sun.get()},
                                        V3(0, 0, 1), W, H, &renderer);
        scene->own(std::move(cam));
        scene->own(std::move(sun));
        scene->viewport = gl_viewport;
    }

    void TearDown() override {
        scene->clean_up();
        // Leave no light or fog behind for the next test
        for (int i = 0; i < 8; ++i) glDisable(GL_LIGHT0 + i);
        glDisable(GL_FOG);
    }

    template <typename T>
    T* own(std::unique_ptr<T> object) {
        T* p = object.get();
        scene->own(std::move(object));
        return p;
    }

    const Material* diffuse(V3 colour) {
        return own(std::make_unique<DiffuseMaterial>("m" + std::to_string(count++), colour));
    }

    Shape* shape(const Geometry* g, const Material* m, const Texture* t = nullptr,
                 SceneGraphNode* parent = nullptr) {
        return own(std::make_unique<Shape>(parent ? parent : scene.get(), g, m, t, nullptr));
    }

    // Builds the display list and draws one frame.
    void draw() {
        scene->initialise();
        scene->render();
        glFinish();
    }

    RGB pixel(int x, int y) { return read_pixel(x, y); }
    RGB at(V3 p) { return read_projected(p); }

    RGB centre() { return pixel(W / 2, H / 2); }

    OpenGLRenderer renderer;
    std::unique_ptr<Scene> scene;
    Light* light = nullptr;
    int count = 0;
};

TEST_F(Preview, LitSphereOnBackground) {
    shape(own(std::make_unique<Sphere>("ball", 1.0f)), diffuse(V3(1, 0, 0)));
    draw();
    for (auto c : {pixel(0, 0), pixel(W - 1, 0), pixel(0, H - 1), pixel(W - 1, H - 1)})
        EXPECT_TRUE(near(c, kBackground)) << c;
    // Facing the light: full diffuse red plus ambient
    RGB mid = centre();
    EXPECT_GT(mid.r, 240) << mid;
    EXPECT_LT(mid.g, 10) << mid;
    EXPECT_LT(mid.b, 10) << mid;
}

TEST_F(Preview, TransformationsMoveTheShape) {
    // Translated to the right, the sphere leaves the centre to the background
    auto* t = own(std::make_unique<Translation>(scene.get(), V3(1.5f, 0, 0)));
    auto* s = own(std::make_unique<Scaling>(t, V3(0.5f, 0.5f, 0.5f)));
    shape(own(std::make_unique<Sphere>("ball", 1.0f)), diffuse(V3(1, 0, 0)), nullptr, s);
    draw();
    EXPECT_TRUE(near(centre(), kBackground)) << centre();
    EXPECT_GT(at(V3(1.5f, 0, 0)).r, 200) << at(V3(1.5f, 0, 0));
    EXPECT_TRUE(near(at(V3(1.5f, 0.7f, 0)), kBackground)) << "scaled to radius 0.5";
}

TEST_F(Preview, MaterialWinsOverTexture) {
    std::string file = testing::TempDir() + "green.jpg";
    ASSERT_TRUE(write_test_jpeg(file, 8, 8, 3, [](int, int, int c) { return c == 1 ? 255 : 0; }));
    auto* tex = own(std::make_unique<Texture>("tex", file, false));
    shape(own(std::make_unique<Sphere>("ball", 1.0f)), diffuse(V3(1, 0, 0)), tex);
    draw();
    RGB mid = centre();
    EXPECT_GT(mid.r, 240) << mid;
    EXPECT_LT(mid.g, 10) << mid;
    std::remove(file.c_str());
}

TEST_F(Preview, CombinedMaterialsAddUp) {
    auto* red = diffuse(V3(1, 0, 0));
    auto* blue = diffuse(V3(0, 0, 1));
    auto* mix = own(std::make_unique<LinearCombinedMaterial>("mix", red, 0.5f, blue, 0.5f));
    shape(own(std::make_unique<Sphere>("ball", 1.0f)), mix);
    draw();
    RGB mid = centre();
    // Half of each, plus ambient 0.2 x half
    EXPECT_NEAR(mid.r, 153, 10) << mid;
    EXPECT_NEAR(mid.b, 153, 10) << mid;
}

TEST_F(Preview, TexturedTriangleSetShowsItsImage) {
    // A square of two triangles with texture coordinates 0..1; the image is
    // red on the left half and green on the right, or grey levels.
    struct Case {
        int components;
        RGB left, right;
    };
    for (const Case& c : {Case{3, {255, 0, 0}, {0, 255, 0}}, Case{1, {64, 64, 64}, {192, 192, 192}}}) {
        SCOPED_TRACE(c.components);
        TearDown();
        SetUp();
        std::string file = testing::TempDir() + "halves.jpg";
        ASSERT_TRUE(write_test_jpeg(file, 64, 64, c.components, [&](int x, int, int k) {
            const RGB& p = x < 32 ? c.left : c.right;
            int v[3] = {p.r, p.g, p.b};
            return static_cast<unsigned char>(v[k]);
        }));
        auto* tex = own(std::make_unique<Texture>("tex", file, false));
        std::remove(file.c_str());
        // The stored image is mirrored left to right, so u runs from right to left
        auto* square = own(std::make_unique<IndexedTriangleSet>(
            "square", std::vector<V3>{V3(-1, -1, 0), V3(1, -1, 0), V3(1, 1, 0), V3(-1, 1, 0)},
            std::vector<V3>{}, std::vector<V2>{V2(1, 0), V2(0, 0), V2(0, 1), V2(1, 1)},
            std::vector<I3>{I3(0, 1, 2), I3(0, 2, 3)}, std::vector<I3>{},
            std::vector<I3>{I3(0, 1, 2), I3(0, 2, 3)}, false));
        shape(square, nullptr, tex);
        draw();
        RGB left = at(V3(-0.5f, 0, 0)), right = at(V3(0.5f, 0, 0));
        EXPECT_TRUE(near(left, c.left, 24)) << left;
        EXPECT_TRUE(near(right, c.right, 24)) << right;
    }
}

TEST_F(Preview, BackFaceCullingHidesTheInsideOfAnOpenCylinder) {
    // Seen along its axis, every face of the tube turns away from the eye
    shape(own(std::make_unique<Cylinder>("tube", 1.0f, 2.0f, false)), diffuse(V3(1, 0, 0)));
    draw();
    V3 wall(0.0f, 0.9f, 1.0f);  // between the near and the far rim on screen
    EXPECT_FALSE(near(at(wall), kBackground)) << at(wall);
    renderer.culling = true;
    scene->render();
    glFinish();
    EXPECT_TRUE(near(at(wall), kBackground)) << at(wall);
    renderer.culling = false;
}

TEST_F(Preview, FogHidesFarShapes) {
    shape(own(std::make_unique<Sphere>("ball", 1.0f)), diffuse(V3(1, 0, 0)));
    draw();
    EXPECT_GT(centre().r, 240);
    // Fog in the background colour, complete beyond 2 units from the eye
    scene->set_fog(new LinearFog(scene->background, 0.1f, 2.0f));
    glFinish();
    EXPECT_TRUE(near(centre(), kBackground)) << centre();
    scene->set_fog(new NoFog());
    glFinish();
    EXPECT_GT(centre().r, 240);
}

TEST_F(Preview, ToggledLightIsSwitchedOff) {
    shape(own(std::make_unique<Sphere>("ball", 1.0f)), diffuse(V3(1, 0, 0)));
    draw();
    EXPECT_GT(centre().r, 240);
    scene->toggle_light(const_cast<Light*>(light));
    scene->render();
    glFinish();
    EXPECT_NEAR(centre().r, 51, 6) << "ambient only";
    scene->toggle_light(const_cast<Light*>(light));
    scene->render();
    glFinish();
    EXPECT_GT(centre().r, 240);
}

TEST_F(Preview, AxisMarksTheLookAtPoint) {
    draw();
    EXPECT_TRUE(near(centre(), kBackground));
    scene->show_axis = true;
    scene->render();
    glFinish();
    EXPECT_TRUE(near(centre(), RGB{255, 255, 255})) << centre();
}

TEST_F(Preview, LightMarkers) {
    // A point light up left and a spot light at the centre shining to +x with
    // a 45 degree cut-off; markers as big as a unit.
    auto* point = own(std::make_unique<PointLight>("bulb", GL_LIGHT1, 1.0f, V3(0, 1, 0),
                                                   V3(-1.5f, 1, 0)));
    auto* spot = own(std::make_unique<SpotLight>("spot", GL_LIGHT2, 1.0f, V3(1, 1, 0),
                                                 V3(0, 0, 0), V3(1, 0, 0), 45.0f));
    scene->lights.insert(point);
    scene->lights.insert(spot);
    renderer.light_renderer()->marker_size = 1.0f;
    draw();
    EXPECT_TRUE(near(at(V3(-1.5f, 1, 0)), kBackground)) << "no markers unless asked";

    renderer.light_renderer()->show_light_sources = true;
    scene->render();
    glFinish();
    EXPECT_TRUE(near(at(V3(-1.5f, 1, 0)), RGB{0, 255, 0})) << at(V3(-1.5f, 1, 0));
    // Cone: apex at the light, opening along +x with half-angle 45 degrees
    EXPECT_FALSE(near(at(V3(0.6f, 0.3f, 0)), kBackground)) << "inside the cone";
    EXPECT_FALSE(near(at(V3(0.95f, 0.0f, 0)), kBackground)) << "base disk";
    EXPECT_TRUE(near(at(V3(0.4f, 0.6f, 0)), kBackground)) << "outside the half-angle";
    EXPECT_TRUE(near(at(V3(-0.3f, 0.0f, 0)), kBackground)) << "behind the apex";
    EXPECT_TRUE(near(at(V3(1.6f, 0.0f, 0)), kBackground)) << "beyond the base";
    renderer.light_renderer()->show_light_sources = false;
}

TEST_F(Preview, RegenPicksUpChangedNormalsAndResizeSetsAspect) {
    // A square whose corner normals are computed: flat ones face the light
    auto* square = own(std::make_unique<IndexedTriangleSet>(
        "square", std::vector<V3>{V3(-1, -1, 0), V3(1, -1, 0), V3(1, 1, 0), V3(-1, 1, 0)},
        std::vector<V3>{}, std::vector<V2>{}, std::vector<I3>{I3(0, 1, 2), I3(0, 2, 3)},
        std::vector<I3>{}, std::vector<I3>{}, false));
    shape(square, diffuse(V3(1, 0, 0)));
    draw();
    EXPECT_GT(centre().r, 240);
    // Tilted normals darken the picture once the list is rebuilt
    for (auto& n : square->normals) n = cgmath::normalize(V3(1, 0, 0.2f));
    scene->render();
    glFinish();
    EXPECT_GT(centre().r, 240) << "the list keeps the old normals until regen";
    scene->regen();
    scene->render();
    glFinish();
    EXPECT_LT(centre().r, 120) << centre();

    scene->resize(W / 2, H);
    EXPECT_FLOAT_EQ(scene->camera->aspect, 80.0f / 120.0f);
    GLint view[4];
    glGetIntegerv(GL_VIEWPORT, view);
    EXPECT_EQ(view[2], W / 2);
    scene->resize(W, H);
}

// The drawn window equals the frame buffer clamped to 0..1, row 0 at the bottom.
void expect_window_shows_frame(GLRayTracer& rt, Scene* scene) {
    unsigned w = scene->width, h = scene->height;
    ASSERT_EQ(rt.image_width(), w);
    ASSERT_EQ(rt.image_height(), h);
    std::vector<unsigned char> shown(static_cast<std::size_t>(w) * h * 3);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, shown.data());
    int bad = 0, over = 0;
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x) {
            V3 c = rt.get_pixel(scene, x, y);
            for (int k = 0; k < 3; ++k) {
                float v = std::min(std::max(c[k], 0.0f), 1.0f);
                over += c[k] > 1.0f;
                int got = shown[(static_cast<std::size_t>(y) * w + x) * 3 + k];
                if (std::abs(got - int(v * 255)) > 1 && bad++ < 5)
                    ADD_FAILURE() << "pixel " << x << "," << y << " component " << k << ": shown "
                                  << got << ", traced " << c[k];
            }
        }
    EXPECT_EQ(bad, 0);
    EXPECT_GT(over, 0) << "the scene should have colours above 1";
}

TEST_F(Preview, RayTracedFrameIsDrawnClampedAndRetracedAfterResize) {
    // A light three times too bright gives colours above 1 in the middle
    light = own(std::make_unique<DirectionalLight>("bright", GL_LIGHT1, 3.0f, V3(1, 1, 1),
                                                   V3(0, 0, -1)));
    scene->lights.insert(light);
    shape(own(std::make_unique<Sphere>("ball", 1.0f)), diffuse(V3(1, 0.5f, 0)));
    GLRayTracer rt(1);
    scene->renderer = &rt;
    scene->initialise();
    EXPECT_TRUE(rt.stale());
    // Preview state such as fog must not touch the pixels (set_fog redraws)
    scene->set_fog(new LinearFog(V3(0, 1, 0), 0.1f, 1.0f));
    EXPECT_FALSE(rt.stale());
    glFinish();
    expect_window_shows_frame(rt, scene.get());
    EXPECT_TRUE(near(pixel(0, 0), kBackground)) << pixel(0, 0);
    EXPECT_TRUE(near(centre(), RGB{255, 255, 0}, 1)) << centre();

    // The same size again keeps the frame; a new size traces it anew
    scene->resize(W, H);
    EXPECT_FALSE(rt.stale());
    scene->resize(W / 2, H / 2);
    EXPECT_TRUE(rt.stale());
    scene->render();
    glFinish();
    EXPECT_FALSE(rt.stale());
    expect_window_shows_frame(rt, scene.get());
    EXPECT_TRUE(near(pixel(W / 4, H / 4), RGB{255, 255, 0}, 1)) << pixel(W / 4, H / 4);
    scene->resize(W, H);
    scene->clean_up();
    scene->renderer = &renderer;
}

// The ray tracer, once the scene asks for them, draws cylinders, tori and
// teapots where the preview does: the outlines of the two pictures agree
// within two pixels. The shapes are turned, moved and scaled so that a wrong
// axis, size or orientation (the teapot's spout on the other side, a torus
// about another axis, a cylinder reaching down) shows.
TEST_F(Preview, TracedShapesHaveThePreviewsOutlines) {
    auto* upright = own(std::make_unique<Rotation>(
        own(std::make_unique<Translation>(scene.get(), V3(-1.75f, -0.65f, 0))), V3(1, 0, 0), -70.0f));
    shape(own(std::make_unique<Cylinder>("can", 0.45f, 1.2f, true)), diffuse(V3(1, 0, 0)), nullptr,
          upright);
    auto* tilted = own(std::make_unique<Rotation>(
        own(std::make_unique<Translation>(scene.get(), V3(1.75f, 0.3f, 0))), V3(1, 0.3f, 0), 55.0f));
    shape(own(std::make_unique<Torus>("ring", 0.2f, 0.6f)), diffuse(V3(1, 1, 0)), nullptr, tilted);
    auto* turned = own(std::make_unique<Rotation>(
        own(std::make_unique<Scaling>(
            own(std::make_unique<Translation>(scene.get(), V3(0, -0.1f, 0))), V3(1, 1.2f, 1))),
        V3(0, 1, 0), 35.0f));
    shape(own(std::make_unique<Teapot>("pot", 0.8f)), diffuse(V3(0, 1, 0)), nullptr, turned);

    draw();
    std::vector<unsigned char> shown(W * H * 3);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, W, H, GL_RGB, GL_UNSIGNED_BYTE, shown.data());
    std::vector<bool> preview(W * H), traced(W * H);
    for (int i = 0; i < W * H; ++i)
        preview[i] = !near(RGB{shown[3 * i], shown[3 * i + 1], shown[3 * i + 2]}, kBackground);

    scene->trace_all_shapes = true;
    RayTracer rt(1);
    rt.set_threads(1);
    rt.initialise(scene.get());
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            traced[y * W + x] = rt.get_pixel(scene.get(), x, y) != scene->background;
    rt.clean_up(scene.get());

    // Every pixel where the two differ has, within two pixels, one where the
    // preview agrees with the traced picture there
    int covered = 0, differ = 0, unexplained = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            covered += traced[y * W + x];
            if (traced[y * W + x] == preview[y * W + x]) continue;
            ++differ;
            bool near_edge = false;
            for (int dy = -2; dy <= 2 && !near_edge; ++dy)
                for (int dx = -2; dx <= 2 && !near_edge; ++dx) {
                    int u = x + dx, v = y + dy;
                    if (u >= 0 && u < W && v >= 0 && v < H)
                        near_edge = preview[v * W + u] == traced[y * W + x];
                }
            if (!near_edge && unexplained++ < 5)
                ADD_FAILURE() << "pixel " << x << "," << y
                              << (traced[y * W + x] ? " traced only" : " preview only");
        }
    EXPECT_EQ(unexplained, 0);
    EXPECT_GT(covered, W * H / 8) << "the shapes should fill a good part of the picture";
    EXPECT_LT(differ, covered / 8) << "outlines only, not whole areas";

    // Without the switch the rays pass through them all
    scene->trace_all_shapes = false;
    rt.initialise(scene.get());
    EXPECT_EQ(rt.get_pixel(scene.get(), W / 2, H / 2), scene->background);
    rt.clean_up(scene.get());
}

}  // namespace

int main(int argc, char** argv) { return run_gl_tests(argc, argv, W, H, "opengl_tests"); }
