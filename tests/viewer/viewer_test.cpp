// The viewer's reactions to menus, keys and the mouse, driven directly on a
// Viewer in a real window (the test runs under a private X server).
#include <GL/freeglut.h>
#include <gtest/gtest.h>

#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/common/glmain.h"
#include "opengl/gldistri.h"
#include "opengl/glraytracer.h"
#include "opengl/openglrendering.h"
#include "scene/camera.h"
#include "scene/fog.h"
#include "sdl/scenebuilder.h"
#include "sdl/sdlparser.h"
#include "tests/net/loopback.h"
#include "tests/xvfb/readback.h"
#include "viewer/callbacks.h"

using V3 = cgmath::Vec<3, float>;

namespace {

const int W = 160, H = 120;

// Camera a looks straight at a red ball; camera b looks down from above onto
// the empty middle. A tent of two faces stands to the right (normals
// computed flat); the sun shines along -z, a weak green bulb hangs above.
const char* kScene = R"(<?xml version="1.0"?>
<Sdl>
  <Cameras>
    <Camera name="a" position="-1.2 0 6" direction="0 0 -1" up="0 1 0" fovy="45"/>
    <Camera name="b" position="0 6 0.01" direction="0 -1 0" up="0 0 -1" fovy="45"/>
  </Cameras>
  <Lights>
    <PointLight name="bulb" position="0 1.8 1" intensity="0.3" color="0 1 0"/>
    <DirectionalLight name="sun" direction="0 0 -1"/>
  </Lights>
  <Geometry>
    <Sphere name="ball" radius="0.8"/>
    <IndexedTriangleSet name="tent" smooth="false"
        coordinates="-1 -1 0, 0 -1 1, 1 -1 0, -1 1 0, 0 1 1, 1 1 0"
        coordinateIndices="0 1 4, 0 4 3, 1 2 5, 1 5 4"/>
  </Geometry>
  <Materials>
    <DiffuseMaterial name="red" color="1 0 0"/>
    <DiffuseMaterial name="grey" color="0.5 0.5 0.5"/>
  </Materials>
  <Scene camera="a" lights="sun, bulb" background="0 0 1">
    <Translate vector="-1.2 0 0"><Shape geometry="ball" material="red"/></Translate>
    <Translate vector="1.2 0 0"><Shape geometry="tent" material="grey"/></Translate>
  </Scene>
</Sdl>
)";

const RGB kBackground{0, 0, 255};

class ViewerTest : public ::testing::Test {
protected:
    void SetUp() override {
        file = testing::TempDir() + "viewer_test.sdl";
        std::ofstream(file) << kScene;
        settings.scene_file = file;
        settings.width = W;
        settings.height = H;
        settings.timeout = 1;  // a render server that never answers is given up
        auto renderer = Viewer::make_renderer("", settings);
        SDLParser parser;
        SceneBuilder builder(renderer.get(), W, H, "");
        parser.add_handler(&builder);
        parser.parse(file);
        auto cameras = builder.get_cameras();
        auto lights = builder.get_lights();
        viewer = std::make_unique<Viewer>(settings, builder.take_scene(), std::move(renderer),
                                          cameras, lights);
        viewer->start();
        viewer->reshape(W, H);
    }

    void TearDown() override {
        viewer->scene()->clean_up();
        for (int i = 0; i < 8; ++i) glDisable(GL_LIGHT0 + i);
        glDisable(GL_FOG);
        std::remove(file.c_str());
    }

    RGB draw_and_read(V3 p) {
        viewer->display();
        glFinish();
        return read_projected(p);
    }
    RGB centre() {
        viewer->display();
        glFinish();
        return read_pixel(W / 2, H / 2);
    }
    OpenGLRenderer* preview() { return dynamic_cast<OpenGLRenderer*>(viewer->renderer()); }

    std::string file;
    ViewerSettings settings;
    std::unique_ptr<Viewer> viewer;
};

TEST_F(ViewerTest, StartsWithThePreview) {
    ASSERT_NE(preview(), nullptr);
    ASSERT_EQ(viewer->cameras().size(), 2u);
    EXPECT_EQ(viewer->cameras()[0]->name, "a");
    EXPECT_EQ(viewer->lights()[0]->name, "bulb");
    RGB c = centre();
    EXPECT_GT(c.r, 200) << c;
    EXPECT_TRUE(near(read_pixel(0, 0), kBackground)) << read_pixel(0, 0);
}

TEST_F(ViewerTest, MainEntriesToggleTheirSetting) {
    // Culling and light markers belong to the preview and survive a switch
    viewer->main_menu(Viewer::BACK_FACE_CULLING);
    EXPECT_TRUE(preview()->culling);
    viewer->main_menu(Viewer::LIGHT_SOURCES);
    EXPECT_TRUE(preview()->light_renderer()->show_light_sources);
    RGB bulb = draw_and_read(V3(0, 1.8f, 1));
    EXPECT_GT(bulb.g, 60) << "marker of the green bulb: " << bulb;
    EXPECT_LT(bulb.b, 60) << bulb;

    viewer->render_mode_menu(Viewer::RAY_TRACE);
    viewer->render_mode_menu(Viewer::OPENGL);
    ASSERT_NE(preview(), nullptr);
    EXPECT_TRUE(preview()->culling);
    EXPECT_TRUE(preview()->light_renderer()->show_light_sources);
    viewer->main_menu(Viewer::BACK_FACE_CULLING);
    viewer->main_menu(Viewer::LIGHT_SOURCES);
    EXPECT_FALSE(preview()->culling);
    EXPECT_FALSE(preview()->light_renderer()->show_light_sources);
    EXPECT_TRUE(near(draw_and_read(V3(0, 1.8f, 1)), kBackground));

    // Camera b looks at the empty origin, where the look-at marker appears
    viewer->cameras_menu(1);
    EXPECT_TRUE(near(centre(), kBackground));
    viewer->main_menu(Viewer::AXIS);
    EXPECT_TRUE(viewer->scene()->show_axis);
    EXPECT_TRUE(near(centre(), RGB{255, 255, 255}, 20)) << centre();
    viewer->main_menu(Viewer::AXIS);
    EXPECT_FALSE(viewer->scene()->show_axis);
}

TEST_F(ViewerTest, LightsEntrySwitchesALightOffAndOnAgain) {
    RGB lit = centre();
    viewer->lights_menu(1);  // sun
    RGB dark = centre();
    EXPECT_LT(dark.r, lit.r - 100) << lit << " then " << dark;
    viewer->lights_menu(1);
    EXPECT_TRUE(near(centre(), lit, 2)) << centre();
    EXPECT_THROW(viewer->lights_menu(2), std::out_of_range);
}

TEST_F(ViewerTest, CamerasEntryShowsThatCamera) {
    EXPECT_GT(centre().r, 200);
    viewer->reshape(W, H / 2);
    viewer->cameras_menu(1);
    EXPECT_EQ(viewer->scene()->camera, viewer->cameras()[1]);
    EXPECT_FLOAT_EQ(viewer->scene()->camera->aspect, 2.0f * W / H);
    viewer->reshape(W, H);
    EXPECT_TRUE(near(centre(), kBackground)) << centre();
    viewer->cameras_menu(0);
    EXPECT_GT(centre().r, 200);
    EXPECT_THROW(viewer->cameras_menu(-1), std::out_of_range);
}

TEST_F(ViewerTest, NormalsEntryRecomputesTriangleSetNormals) {
    // Near the ridge the smooth normal faces the sun, the flat one does not
    V3 near_ridge(1.2f - 0.1f, 0.0f, 0.9f);
    RGB flat = draw_and_read(near_ridge);
    viewer->normals_menu(Viewer::NORMALS_SMOOTH);
    RGB smooth = draw_and_read(near_ridge);
    EXPECT_GT(smooth.r, flat.r + 25) << flat << " then " << smooth;
    viewer->normals_menu(Viewer::NORMALS_FLAT);
    EXPECT_TRUE(near(draw_and_read(near_ridge), flat, 2));
    viewer->normals_menu(Viewer::NORMALS_SMOOTH);
    viewer->normals_menu(Viewer::NORMALS_NONE);  // as the file says: flat
    EXPECT_TRUE(near(draw_and_read(near_ridge), flat, 2));
}

TEST_F(ViewerTest, FogEntriesUseTheBackgroundColour) {
    RGB clear = centre();
    struct Case {
        int value;
        GLint mode;
    };
    for (const Case& c : {Case{Viewer::FOG_LINEAR, GL_LINEAR}, Case{Viewer::FOG_EXP, GL_EXP},
                          Case{Viewer::FOG_EXP2, GL_EXP2}}) {
        viewer->fog_menu(c.value);
        ASSERT_NE(viewer->scene()->fog, nullptr);
        EXPECT_EQ(viewer->scene()->fog->color, cgmath::Vec4f(0, 0, 1, 1));
        RGB fogged = centre();
        GLint mode = 0;
        glGetIntegerv(GL_FOG_MODE, &mode);
        EXPECT_EQ(mode, c.mode);
        EXPECT_LT(fogged.r, clear.r - 20) << c.value << ": " << fogged;
        EXPECT_GT(fogged.b, clear.b + 20) << c.value << ": " << fogged;
    }
    viewer->fog_menu(Viewer::FOG_NONE);
    EXPECT_NE(dynamic_cast<NoFog*>(viewer->scene()->fog.get()), nullptr);
    EXPECT_TRUE(near(centre(), clear, 2));
}

TEST_F(ViewerTest, RenderModeEntries) {
    // Only the exact argument "ray" asks for the ray tracer
    EXPECT_NE(dynamic_cast<GLRayTracer*>(Viewer::make_renderer("ray", settings).get()), nullptr);
    for (const char* mode : {"Ray", "", "opengl"})
        EXPECT_NE(dynamic_cast<OpenGLRenderer*>(Viewer::make_renderer(mode, settings).get()),
                  nullptr)
            << mode;

    RGB preview_centre = centre();
    viewer->render_mode_menu(Viewer::RAY_TRACE);
    auto* rt = dynamic_cast<GLRayTracer*>(viewer->renderer());
    ASSERT_NE(rt, nullptr);
    EXPECT_FALSE(rt->stale()) << "traced when chosen";
    EXPECT_EQ(rt->image_width(), unsigned(W));
    RGB traced = centre();
    EXPECT_GT(traced.r, 200) << traced;
    EXPECT_TRUE(near(read_pixel(0, 0), kBackground));

    // A new window size traces the frame again at that size
    viewer->reshape(W / 2, H / 2);
    viewer->display();
    EXPECT_EQ(rt->image_width(), unsigned(W / 2));
    EXPECT_FALSE(rt->stale());
    viewer->reshape(W, H);

    // The distributed modes with no server listening: the viewer says so and
    // stays open
    setenv("ZOL_PORT", std::to_string(closed_port()).c_str(), 1);
    for (int mode : {Viewer::DISTRI_RAY, Viewer::DISTRI_RAY_CAP}) {
        testing::internal::CaptureStderr();
        viewer->render_mode_menu(mode);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("Unable to connect."), std::string::npos) << err;
    }

    // Against a server that accepts the connection but never answers: each
    // gives up (the settings' timeout, ZOL_TIMEOUT) and says why
    Listener silent;
    ASSERT_TRUE(silent.ok());
    setenv("ZOL_PORT", std::to_string(silent.port()).c_str(), 1);
    for (int mode : {Viewer::DISTRI_RAY, Viewer::DISTRI_RAY_CAP}) {
        testing::internal::CaptureStderr();
        viewer->render_mode_menu(mode);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("the render server"), std::string::npos) << err;
        if (mode == Viewer::DISTRI_RAY) {
            auto* d = dynamic_cast<GLDistriRayTracer*>(viewer->renderer());
            ASSERT_NE(d, nullptr);
            EXPECT_EQ(d->image_width(), unsigned(W));
        } else {
            EXPECT_NE(dynamic_cast<GLDistriRayCaptor*>(viewer->renderer()), nullptr);
        }
    }
    unsetenv("ZOL_PORT");
    viewer->render_mode_menu(Viewer::OPENGL);
    ASSERT_NE(preview(), nullptr);
    EXPECT_TRUE(near(centre(), preview_centre, 2));
}

// Runs the refinement as the window's timer would, for at most a few seconds
// of ticks; true when it finished.
bool refine_to_the_end(Viewer& viewer) {
    for (int i = 0; i < 3000; ++i) {
        if (!viewer.tick()) return true;
        usleep(2000);
    }
    return false;
}

// The full frame of the viewer's scene as it is now, traced apart.
std::vector<float> traced_apart(Scene* scene) {
    RayTracer reference(1);
    reference.set_threads(1);
    reference.regen(scene);
    return reference.frame();
}

// In ray mode a camera move shows a reduced frame at once, made of pixels of
// the full frame, and the full frame follows once the camera rests; a move
// while it is traced starts it again for the new view.
TEST_F(ViewerTest, RayModeFollowsAMovingCamera) {
    viewer->render_mode_menu(Viewer::RAY_TRACE);
    auto* rt = dynamic_cast<GLRayTracer*>(viewer->renderer());
    ASSERT_NE(rt, nullptr);
    Scene* scene = viewer->scene();
    std::vector<float> before = rt->frame();
    EXPECT_EQ(before, traced_apart(scene));

    viewer->special(GLUT_KEY_PAGE_UP);
    EXPECT_FALSE(rt->refined());
    std::vector<float> full = traced_apart(scene);
    ASSERT_NE(full, before) << "the move changes the view";
    // The reduced frame: each block shows the full frame's pixel at its
    // lower left corner, clamped to 8 bits
    viewer->display();
    glFinish();
    std::vector<unsigned char> window(W * H * 3);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, W, H, GL_RGB, GL_UNSIGNED_BYTE, window.data());
    const unsigned step = GLRayTracer::PREVIEW_STEP;
    int wrong = 0, unlike_full = 0;
    for (unsigned y = 0; y < unsigned(H); ++y)
        for (unsigned x = 0; x < unsigned(W); ++x)
            for (unsigned c = 0; c < 3; ++c) {
                auto byte = [](float v) {
                    return static_cast<unsigned char>((v > 0 ? (v < 1 ? v : 1) : 0) * 255);
                };
                unsigned char shown = window[(y * W + x) * 3 + c];
                wrong += shown != byte(full[((y / step * step) * W + x / step * step) * 3 + c]);
                unlike_full += shown != byte(full[(y * W + x) * 3 + c]);
            }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(unlike_full, 0) << "the reduced frame shows, not the full one";

    ASSERT_TRUE(refine_to_the_end(*viewer));
    EXPECT_TRUE(rt->refined());
    EXPECT_EQ(rt->frame(), full);

    // Moved again while the full frame is on its way: that trace stops, and
    // the next full frame is the new view's
    viewer->special(GLUT_KEY_LEFT);
    for (int i = 0; i < 3000 && viewer->tick() && rt->refined(); ++i) usleep(2000);
    usleep(GLRayTracer::REST.count() * 1000 + 50000);
    viewer->tick();  // the full trace starts
    viewer->mouse(GLUT_LEFT_BUTTON, GLUT_DOWN, 10, 20);
    viewer->motion(30, 25);
    viewer->mouse(GLUT_LEFT_BUTTON, GLUT_UP, 30, 25);
    EXPECT_FALSE(rt->refined());
    ASSERT_TRUE(refine_to_the_end(*viewer));
    EXPECT_EQ(rt->frame(), traced_apart(scene));

    // Switching a light is followed the same way
    viewer->lights_menu(1);
    ASSERT_TRUE(refine_to_the_end(*viewer));
    EXPECT_EQ(rt->frame(), traced_apart(scene));
    viewer->lights_menu(1);
    ASSERT_TRUE(refine_to_the_end(*viewer));
}

// S writes what the window shows beside the scene file, never over an
// earlier picture.
TEST_F(ViewerTest, SaveKeyWritesThePicture) {
    const std::string first = file.substr(0, file.rfind('.')) + "_view1.png";
    const std::string second = file.substr(0, file.rfind('.')) + "_view2.png";
    std::remove(first.c_str());
    std::remove(second.c_str());
    RGB shown = centre();
    RGB corner = read_pixel(0, 0);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(viewer->keyboard('s'));
    EXPECT_EQ(viewer->save_picture(), second);
    std::string said = testing::internal::GetCapturedStdout();
    EXPECT_EQ(said, "Saved the picture as " + first + "\nSaved the picture as " + second + "\n");

    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, first.c_str()));
    image.format = PNG_FORMAT_RGB;
    std::vector<unsigned char> rgb(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
    ASSERT_EQ(image.width, unsigned(W));
    ASSERT_EQ(image.height, unsigned(H));
    // Top row first in the file
    auto at = [&](int x, int y) {
        const unsigned char* p = &rgb[((H - 1 - y) * W + x) * 3];
        return RGB{p[0], p[1], p[2]};
    };
    EXPECT_TRUE(near(at(W / 2, H / 2), shown, 0)) << at(W / 2, H / 2) << " " << shown;
    EXPECT_TRUE(near(at(0, 0), corner, 0)) << at(0, 0) << " " << corner;
    std::remove(first.c_str());
    std::remove(second.c_str());
}

TEST_F(ViewerTest, KeysAndMouseMoveTheCamera) {
    Camera* cam = viewer->scene()->camera;
    Camera ref = *cam;
    viewer->special(GLUT_KEY_PAGE_UP);
    ref.zoom(0.1f);
    EXPECT_EQ(cam->position, ref.position);
    viewer->special(GLUT_KEY_LEFT);
    ref.strafe(-0.02f);
    viewer->special(GLUT_KEY_UP);
    ref.forward(0.02f);
    viewer->special(GLUT_KEY_F1);  // not a move
    EXPECT_EQ(cam->position, ref.position);
    EXPECT_EQ(cam->look_at, ref.look_at);

    // Left drag of 100 pixels to the right yaws by 1
    viewer->mouse(GLUT_LEFT_BUTTON, GLUT_DOWN, 10, 20);
    viewer->motion(110, 20);
    ref.yaw(100 * 0.01f);
    ref.pitch(0 * 0.01f);
    EXPECT_EQ(cam->look_at, ref.look_at);
    viewer->mouse(GLUT_LEFT_BUTTON, GLUT_UP, 110, 20);
    // Right drag orbits
    viewer->mouse(GLUT_RIGHT_BUTTON, GLUT_DOWN, 0, 0);
    viewer->motion(0, 30);
    ref.orbit_h(0 * 0.01f);
    ref.orbit_v(30 * 0.01f);
    EXPECT_EQ(cam->position, ref.position);
    // Middle drag moves nothing; the wheel zooms
    viewer->mouse(GLUT_MIDDLE_BUTTON, GLUT_DOWN, 0, 0);
    viewer->motion(50, 50);
    viewer->mouse(4, GLUT_DOWN, 0, 0);
    ref.zoom(-0.1f);
    EXPECT_EQ(cam->position, ref.position);
    EXPECT_EQ(cam->look_at, ref.look_at);

    EXPECT_FALSE(viewer->keyboard('q'));
}

}  // namespace

int main(int argc, char** argv) { return run_gl_tests(argc, argv, W, H, "viewer_tests"); }
