/*
 * Tests the scene module through logging subclasses. Each one overrides the virtual hooks of a
 * visitor or renderer and appends one string per call, so a test can compare the exact order of
 * calls with an expected list. The graph test builds a small tree of transformations and shapes
 * and checks how execute and prepare walk it. Other tests check light ordering, renderer
 * forwarding, fog replacement and light toggling, then what a scene releases, how material weights
 * combine and how geometry dispatches by kind.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "scene/camera.h"
#include "scene/lightsources.h"
#include "scene/materials.h"
#include "scene/objects.h"
#include "scene/scene.h"
#include "scene/shape.h"
#include "scene/transformations.h"

using V3 = cgmath::Vec<3, float>;

namespace {

// Records the visitor calls of a graph walk.
struct GraphLog : SceneGraphVisitor {
    std::vector<std::string> calls;
    void start_translation(const Translation*) override { calls.push_back("start_translation"); }
    void end_translation(const Translation*) override { calls.push_back("end_translation"); }
    void start_rotation(const Rotation*) override { calls.push_back("start_rotation"); }
    void end_rotation(const Rotation*) override { calls.push_back("end_rotation"); }
    void start_scaling(const Scaling*) override { calls.push_back("start_scaling"); }
    void end_scaling(const Scaling*) override { calls.push_back("end_scaling"); }
    // Logs the geometry's name so the order of shapes is visible. The name is read through
    // s->geometry, so every shape in a walked graph needs a geometry.
    void init_shape(const Shape* s) override { calls.push_back("init_shape " + s->geometry->name); }
    void start_shape(const Shape* s) override { calls.push_back("start_shape " + s->geometry->name); }
};

struct RendererLog : SceneRenderer {
    std::vector<std::string> calls;
    void initialise(Scene*) override { calls.push_back("initialise"); }
    void clean_up(Scene*) override { calls.push_back("clean_up"); }
    void regen(Scene*) override { calls.push_back("regen"); }
    // Records whether fog was set at render time, so the expected list shows which set_fog call
    // each render followed.
    void render(Scene* s) override { calls.push_back(s->fog ? "render fog" : "render"); }
    void resized(Scene* s) override {
        calls.push_back("resized " + std::to_string(s->width) + "x" + std::to_string(s->height));
    }
};

struct MaterialLog : MaterialRenderer {
    std::vector<std::string> calls;
    // std::to_string prints a float with six decimals, so a weight of 0.3f appears as "0.300000"
    // in the expected lists.
    void add(const Material* m, float w) { calls.push_back(m->name + " " + std::to_string(w)); }
    void render_diffuse(const DiffuseMaterial* m, float w) override { add(m, w); }
    void render_phong(const PhongMaterial* m, float w) override { add(m, w); }
    void render_transparent(const TransparentMaterial* m, float w) override { add(m, w); }
    void reset_all() override { calls.push_back("reset"); }
};

// Counts the live instances, to see what a scene releases.
struct Counted : NamedObject {
    // Shared by every test in the program; each test that uses it expects it back at zero once the
    // scene is gone.
    static int alive;
    explicit Counted(const std::string& n) : NamedObject(n) { ++alive; }
    ~Counted() override { --alive; }
};
int Counted::alive = 0;

struct CountedFog : NoFog {
    static int alive;
    CountedFog() { ++alive; }
    ~CountedFog() override { --alive; }
};
int CountedFog::alive = 0;

}  // namespace

TEST(SceneGraph, ExecuteBracketsSubtreesPrepareInitialisesShapes) {
    Sphere a("a", 1), b("b", 2), c("c", 3);
    // The scene is the root. Transformations built with &scene as parent hang under it, and a
    // shape takes the transformation given to it as its parent.
    Scene scene(nullptr, {}, V3(), 10, 10, nullptr);
    Translation t(&scene, V3(1, 2, 3));
    Shape sa(&t, &a, nullptr, nullptr, nullptr);
    Rotation r(&t, V3(0, 1, 0), 90);
    Shape sb(&r, &b, nullptr, nullptr, nullptr);
    Scaling s(&scene, V3(2, 2, 2));
    Shape sc(&s, &c, nullptr, nullptr, nullptr);
    EXPECT_EQ(sb.parent, &r);
    EXPECT_EQ(r.parent, &t);
    EXPECT_EQ(t.parent, &scene);
    EXPECT_EQ(scene.parent, nullptr);

    GraphLog exec;
    scene.execute(&exec);
    // execute brackets each transformation's subtree with start and end calls, visiting children
    // in creation order. Shape a comes before rotation r because it was attached to t first. A
    // shape gets only a start call.
    EXPECT_EQ(exec.calls, (std::vector<std::string>{
                              "start_translation", "start_shape a", "start_rotation",
                              "start_shape b", "end_rotation", "end_translation", "start_scaling",
                              "start_shape c", "end_scaling"}));
    GraphLog prep;
    // prepare reaches every shape in the same depth-first order but reports no transformation
    // calls.
    scene.prepare(&prep);
    EXPECT_EQ(prep.calls,
              (std::vector<std::string>{"init_shape a", "init_shape b", "init_shape c"}));
}

TEST(Scene, LightsFogRendererForwarding) {
    PointLight l1("l1", 16384, 1, V3(1, 1, 1), V3()), l2("l2", 16385, 1, V3(1, 1, 1), V3());
    Camera cam("cam", V3(0, 0, 10), V3(0, 0, -1), V3(0, 1, 0), 45, 1);
    RendererLog log;
    // l2 is passed twice and l1 after it, to check both de-duplication and ordering.
    Scene scene(&cam, {&l2, &l1, &l2}, V3(0.1f, 0.2f, 0.3f), 640, 480, &log);
    // Duplicates dropped; lights in the order of their numbers, not addresses.
    EXPECT_EQ(std::vector<const Light*>(scene.lights.begin(), scene.lights.end()),
              (std::vector<const Light*>{&l1, &l2}));
    EXPECT_FALSE(scene.show_axis);
    EXPECT_EQ(scene.fog, nullptr);

    // Each of these scene methods forwards exactly one call to the renderer, as the log below
    // shows.
    scene.initialise();
    scene.regen();
    scene.render();
    std::vector<unsigned> viewport;
    // resize hands the new size to this callback and to the renderer. The renderer's message reads
    // 320x200, so width and height are already updated when it is called.
    scene.viewport = [&](unsigned w, unsigned h) { viewport = {w, h}; };
    scene.resize(320, 200);
    EXPECT_EQ(viewport, (std::vector<unsigned>{320, 200}));

    // Every set_fog call is followed by a render, four in all here. Replacing a fog deletes the
    // previous one, which leaves one alive, and setting nullptr deletes the last one and renders
    // without fog.
    scene.set_fog(new CountedFog);
    scene.set_fog(new CountedFog);
    EXPECT_EQ(CountedFog::alive, 1);
    scene.set_fog(nullptr);
    EXPECT_EQ(CountedFog::alive, 0);
    scene.set_fog(new CountedFog);
    scene.clean_up();
    EXPECT_EQ(log.calls, (std::vector<std::string>{"initialise", "regen", "render",
                                                   "resized 320x200", "render fog", "render fog",
                                                   "render", "render fog", "clean_up"}));
    // The test expects black from a renderer that does not override get_pixel.
    EXPECT_EQ(scene.get_pixel(&log, 3, 4), V3(0, 0, 0));

    // Toggling a light takes it out of the active set and back
    scene.toggle_light(&l2);
    EXPECT_EQ(scene.lights.count(&l2), 0u);
    EXPECT_EQ(scene.disabled_lights.count(&l2), 1u);
    // Toggling a second time moves the light back and leaves the disabled set empty.
    scene.toggle_light(&l2);
    EXPECT_EQ(scene.lights.count(&l2), 1u);
    EXPECT_TRUE(scene.disabled_lights.empty());
}

TEST(Scene, ReleasesWhatItOwns) {
    {
        // Two Counted objects, a transformation and a fog are handed to the scene. Leaving the
        // block destroys the scene, and both counters must then be zero, so the scene deletes what
        // it owns and its fog.
        auto scene = std::make_unique<Scene>(nullptr, std::vector<const Light*>{}, V3(), 1, 1,
                                             nullptr);
        scene->own(std::make_unique<Counted>("a"));
        scene->own(std::make_unique<Counted>("b"));
        // The owned translation also names the scene as its parent.
        scene->own(std::make_unique<Translation>(scene.get(), V3()));
        scene->set_fog(new CountedFog);
        EXPECT_EQ(Counted::alive, 2);
    }
    EXPECT_EQ(Counted::alive, 0);
    EXPECT_EQ(CountedFog::alive, 0);
}

TEST(Material, WeightsMultiplyThroughCombinations) {
    DiffuseMaterial red("red", V3(1, 0, 0));
    PhongMaterial shiny("shiny", V3(1, 1, 1), 20);
    TransparentMaterial glass("glass", V3(1, 1, 1), 0.5f, 1.5f);
    LinearCombinedMaterial mix("mix", &red, 0.3f, &shiny, 0.7f);
    // The weights 0.5 and 2 do not sum to one; nothing normalises them.
    LinearCombinedMaterial outer("outer", &mix, 0.5f, &glass, 2);

    MaterialLog a;
    mix.render(&a);
    EXPECT_EQ(a.calls, (std::vector<std::string>{"reset", "red 0.300000", "shiny 0.700000"}));
    MaterialLog b;
    // Weights multiply down the tree: red gets 0.5 × 0.3 = 0.15, shiny 0.5 × 0.7 = 0.35, and glass
    // keeps 2. reset_all appears once, at the start, and not again for the nested mix.
    outer.render(&b);
    EXPECT_EQ(b.calls, (std::vector<std::string>{"reset", "red 0.150000", "shiny 0.350000",
                                                 "glass 2.000000"}));
    EXPECT_EQ(shiny.get_shininess(), 20);
    EXPECT_EQ(red.get_color(), V3(1, 0, 0));
}

namespace {

struct GeometryLog : GeometryRenderer {
    std::string calls;
    void render_sphere(const Sphere* g) override { calls += "sphere:" + g->name + " "; }
    void render_cylinder(const Cylinder* g) override { calls += "cylinder:" + g->name + " "; }
    void render_cone(const Cone* g) override { calls += "cone:" + g->name + " "; }
    void render_torus(const Torus* g) override { calls += "torus:" + g->name + " "; }
    void render_indexed_triangle_set(IndexedTriangleSet*) override { calls += "its "; }
    void render_teapot(const Teapot* g) override { calls += "teapot:" + g->name + " "; }
};

}  // namespace

TEST(Geometry, DispatchesByKind) {
    Sphere s("s", 1);
    Cylinder cy("cy", 1, 2, true);
    Cone co("co", 1, 2, false);
    Torus t("t", 0.5f, 1);
    Teapot p("p", 3);
    GeometryLog log;
    // display calls the renderer method for its own kind and passes itself.
    for (const Geometry* g : std::vector<const Geometry*>{&s, &cy, &co, &t, &p}) g->display(&log);
    EXPECT_EQ(log.calls, "sphere:s cylinder:cy cone:co torus:t teapot:p ");
    EXPECT_EQ(p.size, 3);
    // A renderer that never sets a mode is expected to start in FILLED mode.
    EXPECT_EQ(log.render_mode, GeometryRenderer::FILLED);
}
