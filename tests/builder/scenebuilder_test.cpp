/*
 * Tests for SceneBuilder, which builds a scene from a series of start_ and end_ calls, one per
 * document element. Definitions go into per-kind catalogs (cameras, lights, geometry, materials,
 * textures) that share one name space. The scene graph hangs under a single Scene, with `current`
 * tracking the open node. Lookup and placement errors are checked as runtime_error messages, while
 * duplicate names and unreadable textures are checked as LoadError. Tests share texture_dir() for
 * their image files and define_basics() for a typical set of definitions.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "scene/lightsources.h"
#include "scene/materials.h"
#include "scene/mesh.h"
#include "scene/objects.h"
#include "scene/shape.h"
#include "scene/transformations.h"
#include "scene/loaderror.h"
#include "sdl/scenebuilder.h"
#include "tests/scene/scratchdir.h"
#include "tests/scene/testjpeg.h"

using V3 = cgmath::Vec<3, float>;
using V2 = cgmath::Vec<2, float>;
using I3 = cgmath::Vec<3, int>;

namespace {

// A scratch directory (with trailing '/') holding two small textures.
const std::string& texture_dir() {
    // Function-local statics are set up once, on the first call, so the files are written once and
    // every test shares the same folder until the process exits.
    static ScratchDir scratch("zol_builder_test");
    static std::string dir = [] {
        std::string path = scratch.path + "/";
        // Judging by the later checks, the arguments are width, height, component count and a
        // per-sample value, so wood is 300 x 200 with three components and sky is 64 x 32 with
        // one.
        write_test_jpeg(path + "wood.jpg", 300, 200, 3, [](int x, int, int c) { return c ? x : 50; });
        write_test_jpeg(path + "sky.jpg", 64, 32, 1, [](int, int y, int) { return y * 4; });
        // Holds a few bytes of text that are not JPEG data, so the file opens but cannot be
        // decoded; the last test relies on this.
        std::ofstream(path + "broken.jpg") << "GIF89a";
        return path;
    }();
    return dir;
}

// Cameras, lights, geometry and materials of a typical document.
void define_basics(SceneBuilder& b) {
    b.start_camera(V3(0, 0, 10), V3(0, 0, -1), V3(0, 1, 0), 45, "main");
    b.start_camera(V3(5, 0, 0), V3(-1, 0, 0), V3(0, 1, 0), 60, "side");
    // Lights are declared in the order lamp, sun, beam, and this order fixes their light numbers
    // in the first test.
    b.start_point_light(V3(0, 5, 0), 1, V3(1, 1, 1), "lamp");
    b.start_directional_light(V3(0, -1, 0), 0.5f, V3(1, 1, 0.5f), "sun");
    b.start_spot_light(V3(0, 5, 5), V3(0, -1, -1), 20, 2, V3(1, 0, 0), "beam");
    b.start_sphere(1, "ball");
    // Three corners and one triangle, with every other list left empty.
    b.start_indexed_triangle_set({V3(0, 0, 0), V3(1, 0, 0), V3(0, 1, 0)}, {}, {}, {I3(0, 1, 2)},
                                 {}, {}, false, "tri");
    b.start_diffuse_material(V3(1, 0, 0), "red");
}

// Runs f and returns the runtime_error's text, or "(no error)" when f returns normally, so a case
// that throws nothing fails with a readable difference; other exception types propagate.
std::string runtime_error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(no error)";
}

}  // namespace

TEST(SceneBuilder, CatalogsLightNumbersAndAspect) {
    // The 640 x 480 size given here, not any camera argument, sets every camera's aspect, 640 /
    // 480 ≈ 1.333.
    SceneBuilder b(nullptr, 640, 480, "");
    define_basics(b);
    b.start_phong_material(V3(1, 1, 1), 30, "shiny");
    // Both parts must already be defined; the weights are 0.25 for red and 0.75 for shiny.
    b.start_linear_combined_material("red", 0.25f, "shiny", 0.75f, "mix");

    std::vector<std::string> camera_names, light_names;
    for (Camera* c : b.get_cameras()) {
        camera_names.push_back(c->name);
        EXPECT_FLOAT_EQ(c->aspect, 640.0f / 480.0f);
    }
    // The id is joined to the name so that one comparison checks both the listing order and the
    // numbering.
    for (Light* l : b.get_lights()) light_names.push_back(l->name + "=" + std::to_string(l->light_id));
    EXPECT_EQ(camera_names, (std::vector<std::string>{"main", "side"}));
    // Numbered in declaration order from GL_LIGHT0, listed by name
    EXPECT_EQ(light_names, (std::vector<std::string>{"beam=16386", "lamp=16384", "sun=16385"}));
    // light_number holds the next free number: three lights starting at 16384 leave it at 16387.
    EXPECT_EQ(b.light_number, 16387);

    auto* mix = dynamic_cast<LinearCombinedMaterial*>(b.materials.lookup("mix"));
    ASSERT_NE(mix, nullptr);
    EXPECT_EQ(mix->material1, b.materials.lookup("red"));
    EXPECT_EQ(mix->material2, b.materials.lookup("shiny"));
    EXPECT_EQ(mix->weight2, 0.75f);
    auto* beam = dynamic_cast<SpotLight*>(b.lights.lookup("beam"));
    ASSERT_NE(beam, nullptr);
    EXPECT_EQ(beam->angle, 20);
    EXPECT_EQ(beam->intensity, 2);
    // start_scene was never called, so there is no scene to return or to take.
    EXPECT_EQ(b.get_scene(), nullptr);
    EXPECT_EQ(b.take_scene(), nullptr);
}

TEST(SceneBuilder, SceneGraphFollowsTheNesting) {
    SceneBuilder b(nullptr, 100, 50, "");
    define_basics(b);
    // "sun" is listed twice but is counted once, giving two lights; beam is left out because it is
    // not listed.
    b.start_scene("main", {"sun", "lamp", "sun"}, V3(0.1f, 0.2f, 0.3f), "");
    Scene* scene = b.get_scene();
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(scene->camera, b.cameras.lookup("main"));
    EXPECT_EQ(scene->lights.size(), 2u);
    EXPECT_EQ(scene->lights.count(b.lights.lookup("beam")), 0u);
    EXPECT_EQ(scene->background, V3(0.1f, 0.2f, 0.3f));
    // The width and height come from the builder's constructor, 100 x 50.
    EXPECT_EQ(scene->width, 100u);
    EXPECT_EQ(scene->height, 50u);
    // An empty last argument gives no environment texture.
    EXPECT_EQ(scene->environment, nullptr);

    // Each start_ opens a node under the current one and its end_ goes back to the parent, giving
    // Translation{Rotation{ball}, Scaling{tri}} followed by a ball directly under the scene.
    b.start_translate(V3(1, 0, 0));
    b.start_rotate(V3(0, 0, 1), 90);
    b.start_shape("ball", "red", "", "");
    b.end_shape();
    b.end_rotate();
    b.start_scale(V3(2, 2, 2));
    b.start_shape("tri", "red", "", "");
    b.end_shape();
    b.end_scale();
    b.end_translate();
    b.start_shape("ball", "red", "", "");
    b.end_shape();
    b.end_scene();

    ASSERT_EQ(scene->children.size(), 2u);
    auto* t = dynamic_cast<Translation*>(scene->children[0]);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->offset, V3(1, 0, 0));
    ASSERT_EQ(t->children.size(), 2u);
    auto* r = dynamic_cast<Rotation*>(t->children[0]);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->angle, 90);
    ASSERT_EQ(r->children.size(), 1u);
    auto* ball = dynamic_cast<Shape*>(r->children[0]);
    ASSERT_NE(ball, nullptr);
    // The parent links are checked up the chain, from the shape to the scene.
    EXPECT_EQ(ball->parent, r);
    EXPECT_EQ(r->parent, t);
    EXPECT_EQ(t->parent, scene);
    EXPECT_EQ(ball->geometry, b.geometry.lookup("ball"));
    EXPECT_EQ(ball->material, b.materials.lookup("red"));
    EXPECT_EQ(ball->texture, nullptr);
    auto* s = dynamic_cast<Scaling*>(t->children[1]);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->factors, V3(2, 2, 2));
    EXPECT_NE(dynamic_cast<Shape*>(s->children.at(0)), nullptr);
    EXPECT_NE(dynamic_cast<Shape*>(scene->children[1]), nullptr);
    // After balanced ends, including end_scene, `current` is back at the scene itself.
    EXPECT_EQ(b.current, scene);
}

TEST(SceneBuilder, TexturesComeFromTheDirectory) {
    // Loading a texture prints a line naming its file; the capture keeps that line for the check
    // after the shapes.
    testing::internal::CaptureStdout();
    SceneBuilder b(nullptr, 64, 64, texture_dir());
    define_basics(b);
    b.start_texture("wood.jpg", "wood", false);
    b.start_texture("sky.jpg", "bumps", false);
    // The environment image is named by file, resolved in the texture folder, and not by a catalog
    // name.
    b.start_scene("main", {}, V3(), "sky.jpg");
    // No material is given, only a texture and a bump map; the bump map ends up in texture2.
    b.start_shape("ball", "", "wood", "bumps");
    b.end_shape();
    b.start_shape("tri", "red", "", "");
    b.end_shape();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("for " + texture_dir() + "wood.jpg"), std::string::npos) << out;

    Texture* wood = b.textures.lookup("wood");
    // The 300 x 200 file is expected to be stored as 256 x 128.
    EXPECT_EQ(wood->width, 256);
    EXPECT_EQ(wood->height, 128);
    EXPECT_FALSE(wood->environment);
    // The environment texture stays out of the catalog and the name space
    const Texture* env = b.get_scene()->environment;
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(env->name, "environment");
    EXPECT_TRUE(env->environment);
    EXPECT_EQ(env->components, 1);
    EXPECT_EQ(b.textures.count("environment"), 0u);
    EXPECT_EQ(b.names.count("environment"), 0u);

    auto* textured = dynamic_cast<Shape*>(b.get_scene()->children.at(0));
    ASSERT_NE(textured, nullptr);
    // A shape given only a texture keeps a null material.
    EXPECT_EQ(textured->material, nullptr);
    EXPECT_EQ(textured->texture, wood);
    EXPECT_EQ(textured->texture2, b.textures.lookup("bumps"));
}

TEST(SceneBuilder, TakenSceneOwnsEverything) {
    // Declared outside the block so that it outlives the builder.
    std::unique_ptr<Scene> scene;
    std::vector<Camera*> cameras;
    {
        SceneBuilder b(nullptr, 64, 64, "");
        define_basics(b);
        b.start_scene("main", {"lamp"}, V3(), "");
        b.start_shape("tri", "red", "", "");
        b.end_shape();
        // take_scene hands the scene over, and a second call returns nullptr.
        scene = b.take_scene();
        // These are plain pointers copied from the builder; the checks below use them after the
        // builder is gone, and rely on the scene now owning the cameras.
        cameras = b.get_cameras();
        EXPECT_EQ(b.take_scene(), nullptr);
    }
    // Everything outlives the builder; the sanitizer build checks that the
    // scene's deletion releases it all.
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(cameras.size(), 2u);
    EXPECT_EQ(cameras[1]->name, "side");
    auto* shape = dynamic_cast<Shape*>(scene->children.at(0));
    ASSERT_NE(shape, nullptr);
    EXPECT_EQ(shape->geometry->name, "tri");
    EXPECT_EQ(scene->camera->name, "main");
    // Deleting the scene must release everything it took over from the builder.
    scene.reset();

    // A builder whose scene is never taken releases it all itself
    SceneBuilder b(nullptr, 64, 64, "");
    define_basics(b);
    b.start_scene("main", {}, V3(), "");
}

TEST(SceneBuilder, LookupAndPlacementErrors) {
    // A label for failure output, the calls made on a fresh builder, and the exact text expected
    // from the runtime_error.
    struct Case {
        const char* what;
        std::function<void(SceneBuilder&)> events;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"camera defined later",
         [](SceneBuilder& b) { b.start_scene("later", {}, V3(), ""); },
         "Name not found: later\n"
         "Element \"Scene\", attribute \"camera\": no camera named \"later\" is defined before it."},
        {"unknown light",
         [](SceneBuilder& b) {
             define_basics(b);
             b.start_scene("main", {"lamp", "torch"}, V3(), "");
         },
         "Name not found: torch\n"
         "Element \"Scene\", attribute \"lights\": no light named \"torch\" is defined before it."},
        {"light named as camera",
         [](SceneBuilder& b) {
             define_basics(b);
             // "lamp" exists but is a light; lookups go by kind, so asking for it as a camera
             // fails.
             b.start_scene("lamp", {}, V3(), "");
         },
         "Name not found: lamp\n"
         "Element \"Scene\", attribute \"camera\": no camera named \"lamp\" is defined before it."},
        {"unknown material1",
         [](SceneBuilder& b) {
             define_basics(b);
             b.start_linear_combined_material("blue", 1, "red", 1, "mix");
         },
         "Name not found: blue\n"
         "Element \"LinearCombinedMaterial\", attribute \"material1\": no material named \"blue\" is defined before it."},
        {"unknown material2",
         [](SceneBuilder& b) {
             define_basics(b);
             b.start_linear_combined_material("red", 1, "green", 1, "mix");
         },
         "Name not found: green\n"
         "Element \"LinearCombinedMaterial\", attribute \"material2\": no material named \"green\" is defined before it."},
        {"shape without material and texture",
         [](SceneBuilder& b) {
             define_basics(b);
             b.start_scene("main", {}, V3(), "");
             // Leaving both material and texture empty is an error; either one alone is enough.
             b.start_shape("ball", "", "", "");
         },
         "Shape heeft ofwel texture ofwel material nodig\n"
         "A Shape needs a material or a texture: give it the attribute \"material\" or "
         "\"texture\"."},
        {"unknown geometry",
         [](SceneBuilder& b) {
             define_basics(b);
             b.start_scene("main", {}, V3(), "");
             b.start_shape("cube", "red", "", "");
         },
         "Name not found: cube\n"
         "Element \"Shape\", attribute \"geometry\": no geometry named \"cube\" is defined before it."},
        {"material used as geometry",
         [](SceneBuilder& b) {
             define_basics(b);
             b.start_scene("main", {}, V3(), "");
             // "red" is a material, so the geometry lookup does not find it.
             b.start_shape("red", "red", "", "");
         },
         "Name not found: red\n"
         "Element \"Shape\", attribute \"geometry\": no geometry named \"red\" is defined before it."},
        {"unknown texture",
         [](SceneBuilder& b) {
             define_basics(b);
             b.start_scene("main", {}, V3(), "");
             b.start_shape("ball", "", "marble", "");
         },
         "Name not found: marble\n"
         "Element \"Shape\", attribute \"texture\": no texture named \"marble\" is defined before it."},
        {"unknown bump map",
         [](SceneBuilder& b) {
             define_basics(b);
             b.start_scene("main", {}, V3(), "");
             b.start_shape("ball", "red", "", "dents");
         },
         "Name not found: dents\n"
         "Element \"Shape\", attribute \"bumpmap\": no texture named \"dents\" is defined before it."},
        {"shape before the scene",
         [](SceneBuilder& b) {
             define_basics(b);
             // Without start_scene there is no place for the shape; the three transform cases
             // below fail the same way, even with no definitions at all.
             b.start_shape("ball", "red", "", "");
         },
         "Element \"Shape\" before the Scene element: scene graph elements belong inside it"},
        {"rotate before the scene",
         [](SceneBuilder& b) { b.start_rotate(V3(1, 0, 0), 1); },
         "Element \"Rotate\" before the Scene element: scene graph elements belong inside it"},
        {"translate before the scene",
         [](SceneBuilder& b) { b.start_translate(V3(1, 0, 0)); },
         "Element \"Translate\" before the Scene element: scene graph elements belong inside it"},
        {"scale before the scene",
         [](SceneBuilder& b) { b.start_scale(V3(1, 1, 1)); },
         "Element \"Scale\" before the Scene element: scene graph elements belong inside it"},
        {"second scene",
         [](SceneBuilder& b) {
             define_basics(b);
             b.start_scene("main", {}, V3(), "");
             b.end_scene();
             // Even after the first scene has ended, a second Scene is rejected.
             b.start_scene("side", {}, V3(), "");
         },
         "A scene description has one Scene element; found a second"},
        {"triangle index outside the coordinates",
         [](SceneBuilder& b) {
             // The second triangle, numbered 1 from zero, uses index 5 while only indices 0 to 2
             // exist; the check runs when the set is defined.
             b.start_indexed_triangle_set({V3(0, 0, 0), V3(1, 0, 0), V3(0, 1, 0)}, {}, {},
                                          {I3(0, 1, 2), I3(2, 1, 5)}, {}, {}, true, "mesh");
         },
         "IndexedTriangleSet \"mesh\": coordinate index 5 (triangle 1) is outside the 3 "
         "coordinates given"},
    };
    for (const Case& k : cases) {
        // Each case gets a fresh builder, so names from one case do not carry over to the next.
        SceneBuilder b(nullptr, 64, 64, "");
        // The case label is printed with a failed comparison to show which case broke.
        EXPECT_EQ(runtime_error_of([&] { k.events(b); }), k.message) << k.what;
    }
}

TEST(SceneBuilder, EmptyTriangleSetIsAccepted) {
    SceneBuilder b(nullptr, 64, 64, "");
    // Every list is empty, yet the set is still registered as geometry under its name.
    b.start_indexed_triangle_set({}, {}, {}, {}, {}, {}, false, "nothing");
    auto* set = dynamic_cast<IndexedTriangleSet*>(b.geometry.lookup("nothing"));
    ASSERT_NE(set, nullptr);
    // The ray starts at z = 1 and points along -z; with no triangles, hit must stay false.
    RayHit h(Ray{V3(0, 0, 1), V3(0, 0, -1)}, true);
    set->hit(h);
    EXPECT_FALSE(h.hit);
}

// What a LoadError thrown by f says; empty when none is thrown.
std::string load_error_of(const std::function<void()>& f) {
    // Returns the LoadError's text, or an empty string when f returns normally; other exception
    // types propagate.
    try {
        f();
    } catch (const LoadError& e) {
        return e.what();
    }
    return "";
}

// Failures that the document's reader cannot see are LoadErrors, which the
// programs report on standard error; loading stops and the process goes on.
TEST(SceneBuilder, DuplicateNamesAndBadTexturesThrowLoadError) {
    // One name space for every kind
    EXPECT_EQ(load_error_of([] {
                  // A geometry and a texture named "a" collide, because every kind shares one name
                  // space.
                  SceneBuilder b(nullptr, 64, 64, texture_dir());
                  b.start_sphere(1, "a");
                  b.start_texture("wood.jpg", "a", false);
              }),
              "Detected a duplicate name: a");
    EXPECT_EQ(load_error_of([] {
                  SceneBuilder b(nullptr, 64, 64, "");
                  define_basics(b);
                  // A material named "main" collides with the camera of that name.
                  b.start_diffuse_material(V3(), "main");
              }),
              "Detected a duplicate name: main");
    EXPECT_EQ(load_error_of([] {
                  SceneBuilder b(nullptr, 64, 64, texture_dir());
                  // The message gives the full path, the texture folder joined with the file name.
                  b.start_texture("nowhere.jpg", "t", false);
              }),
              "Can't open texture file \"" + texture_dir() + "nowhere.jpg\"");
    std::string broken = load_error_of([] {
        SceneBuilder b(nullptr, 64, 64, texture_dir());
        define_basics(b);
        // An unreadable environment image is reported through start_scene.
        b.start_scene("main", {}, V3(), "broken.jpg");
    });
    // rfind at position 0 checks for a prefix, since the decoder's own text follows the part
    // compared here.
    EXPECT_EQ(broken.rfind("Can't read texture file \"" + texture_dir() + "broken.jpg\": Not a JPEG file", 0),
              0u)
        << broken;
}
