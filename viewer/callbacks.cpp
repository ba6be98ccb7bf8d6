/*
 * Runs the scene viewer: a Viewer owns the scene, its current renderer and the file's cameras and
 * lights, and the GLUT callbacks at the end forward every window event to the single installed
 * viewer. Each change to the view is bracketed by view_changing and view_changed, so a GLRayTracer
 * is held before the change and told about it afterwards; a GLUT timer then calls tick until
 * refinement ends. The culling and light-marker choices are kept on the Viewer and copied into
 * each new OpenGL renderer. The expected order is construction, then start, then
 * install_callbacks; finish runs only once and later events are ignored.
 */
#include "viewer/callbacks.h"

#include <GL/freeglut.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <vector>

#include "net/protocol.h"
#include "opengl/gldistri.h"
#include "opengl/glcontext.h"
#include "opengl/glraytracer.h"
#include "opengl/openglrendering.h"
#include "render/imageio.h"
#include "scene/fog.h"
#include "scene/geometry.h"
#include "scene/shape.h"

namespace {

// The viewer whose window the GLUT callbacks serve; null until
// install_callbacks, so that a viewer driven directly (in tests) never has
// timers set for it.
Viewer* viewer = nullptr;

// Refinement of the ray-traced view, every few milliseconds while it runs
constexpr unsigned TICK_MS = 30;
// Declared ahead because view_changed schedules it before its definition.
void on_tick(int);

// Collects the triangle sets that the graph's shapes draw, each once.
class TriangleSetCollector : public SceneGraphVisitor, public GeometryRenderer {
public:
    // Each set appears once, in the order first met; a geometry shared by several shapes is caught
    // by the std::find check.
    std::vector<IndexedTriangleSet*> sets;

    void start_translation(const Translation*) override {}
    void end_translation(const Translation*) override {}
    void start_rotation(const Rotation*) override {}
    void end_rotation(const Rotation*) override {}
    void start_scaling(const Scaling*) override {}
    void end_scaling(const Scaling*) override {}
    // The geometry draws itself through this collector, so only render_indexed_triangle_set
    // records anything; shapes with no geometry are skipped.
    void init_shape(const Shape* shape) override {
        if (shape->geometry) shape->geometry->display(this);
    }
    void start_shape(const Shape*) override {}

    void render_sphere(const Sphere*) override {}
    void render_cylinder(const Cylinder*) override {}
    void render_cone(const Cone*) override {}
    void render_torus(const Torus*) override {}
    void render_teapot(const Teapot*) override {}
    void render_indexed_triangle_set(IndexedTriangleSet* set) override {
        if (std::find(sets.begin(), sets.end(), set) == sets.end()) sets.push_back(set);
    }
};

}  // namespace

// Only the exact strings "ray", "distri" and "districap" choose a tracer; anything else, including
// "Ray" and the empty string, gives the OpenGL preview.
std::unique_ptr<SceneRenderer> Viewer::make_renderer(const std::string& mode,
                                                     const ViewerSettings& settings) {
    if (mode == "ray") return std::make_unique<GLRayTracer>(settings.subsampling);
    if (mode == "distri" || mode == "districap") {
        // A server that goes away must not end the viewer on a write
        ignore_sigpipe();
        // Both distributed renderers get the same timeout from the settings, so a server that
        // accepts a connection but never answers is given up.
        unsigned timeout = settings.timeout;
        if (mode == "distri") {
            auto r = std::make_unique<GLDistriRayTracer>(settings.subsampling,
                                                         settings.scene_file, settings.host);
            r->set_timeout(timeout);
            return r;
        }
        auto r = std::make_unique<GLDistriRayCaptor>(settings.subsampling, settings.scene_file,
                                                     settings.host);
        r->set_timeout(timeout);
        return r;
    }
    return std::make_unique<OpenGLRenderer>();
}

Viewer::Viewer(ViewerSettings settings, std::unique_ptr<Scene> scene,
               std::unique_ptr<SceneRenderer> renderer, std::vector<Camera*> cameras,
               std::vector<Light*> lights)
    : settings(std::move(settings)),
      scene_(std::move(scene)),
      renderer_(std::move(renderer)),
      cameras_(std::move(cameras)),
      lights_(std::move(lights)) {
    // The scene keeps a raw pointer to the renderer the viewer owns; it is set before prepare so
    // the scene is prepared with its renderer in place.
    scene_->renderer = renderer_.get();
    TriangleSetCollector collector;
    scene_->prepare(&collector);
    // Each set is stored with its smooth flag as the file describes it, so the "None" normals
    // entry can restore it later.
    for (IndexedTriangleSet* set : collector.sets) triangle_sets.emplace_back(set, set->smooth);
}

Viewer::~Viewer() = default;

// The viewport is set and the choices applied before initialise, so the first renderer starts with
// them.
void Viewer::start() {
    scene_->viewport = gl_viewport;
    apply_choices();
    scene_->initialise();
}

void Viewer::finish() {
    // A second call returns at once; both Escape and the window's close callback reach this.
    if (finished) return;
    finished = true;
    scene_->clean_up();
    release_current_context();
}

void Viewer::apply_choices() {
    // Only the OpenGL renderer has these flags; because the values live on the viewer, switching
    // to a tracer and back keeps them.
    if (auto* gl = dynamic_cast<OpenGLRenderer*>(renderer_.get())) {
        gl->culling = culling_;
        gl->light_renderer()->show_light_sources = light_sources_;
    }
}

// Window callbacks

void Viewer::display() {
    if (!finished) scene_->render();
}

// Negative sizes are clamped to 0 before the unsigned conversion.
void Viewer::reshape(int w, int h) {
    if (finished) return;
    view_changing();
    scene_->resize(static_cast<unsigned>(std::max(w, 0)), static_cast<unsigned>(std::max(h, 0)));
}

// True only for Escape (27), after the viewer has finished; the GLUT glue then leaves the main
// loop. Both s and S save and return false.
bool Viewer::keyboard(unsigned char key) {
    if (key == 's' || key == 'S') {
        save_picture();
        return false;
    }
    if (key != 27) return false;
    finish();
    return true;
}

std::string Viewer::save_picture() {
    // Returns the saved path, or an empty string when finished or when writing fails.
    if (finished) return "";
    const unsigned w = scene_->width, h = scene_->height;
    // The picture as the window shows it, drawn once more: the back buffer
    // keeps it after the swap (the front buffer of a window is not readable on
    // every X server). Rows go from the top in the file.
    display();
    glFinish();
    std::vector<unsigned char> rows(static_cast<std::size_t>(w) * h * 3);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, static_cast<GLsizei>(w), static_cast<GLsizei>(h), GL_RGB,
                 GL_UNSIGNED_BYTE, rows.data());
    // glReadPixels gives the bottom row first; with h = 120, read row 0 becomes row 119 of the
    // file.
    std::vector<unsigned char> top_first(rows.size());
    const std::size_t row = static_cast<std::size_t>(w) * 3;
    for (unsigned y = 0; y < h; ++y)
        std::copy(rows.begin() + y * row, rows.begin() + (y + 1) * row,
                  top_first.begin() + (h - 1 - y) * row);

    // Beside the scene file, under the first name not taken yet
    std::string base = settings.scene_file;
    std::size_t slash = base.rfind('/');
    std::size_t dot = base.rfind('.');
    // The extension is cut only when the dot follows the last slash, so "/tmp/viewer_test.sdl"
    // gives "/tmp/viewer_test", while a dot that appears only in a directory name is kept.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) base.erase(dot);
    std::string path;
    // Takes the lowest n whose file does not exist yet, so earlier pictures are never overwritten;
    // a second save in the test yields _view2.
    for (unsigned n = 1;; ++n) {
        path = base + "_view" + std::to_string(n) + ".png";
        if (access(path.c_str(), F_OK) != 0) break;
    }
    std::string error = write_png(path, top_first.data(), w, h);
    if (!error.empty()) {
        std::cerr << "Could not save the picture: " << error << std::endl;
        return "";
    }
    std::cout << "Saved the picture as " << path << std::endl;
    return path;
}

GLRayTracer* Viewer::ray_tracer() const { return dynamic_cast<GLRayTracer*>(renderer_.get()); }

// Called before a camera, light or size change; a tracer is held so it does not go on with the old
// view.
void Viewer::view_changing() {
    if (GLRayTracer* rt = ray_tracer()) rt->hold();
}

void Viewer::view_changed() {
    GLRayTracer* rt = ray_tracer();
    if (!rt || finished) return;
    rt->moved(scene_.get());
    // The timer is armed only for the installed viewer and only when no tick is pending; a viewer
    // driven directly must call tick itself.
    if (this == viewer && !ticking_) {
        ticking_ = true;
        glutTimerFunc(TICK_MS, on_tick, 0);
    }
}

// Returns whether refinement should continue; ticking_ follows that, so once it ends the next
// view_changed arms a new timer. A redisplay is posted only when the tracer's tick reports true.
bool Viewer::tick() {
    GLRayTracer* rt = ray_tracer();
    bool again = false;
    if (rt && !finished && rt->tick(scene_.get(), &again)) glutPostRedisplay();
    ticking_ = again;
    return again;
}

void Viewer::special(int key) {
    usleep(100);
    // Only these six keys count as moves; any other key, such as F1, leaves the camera as it is
    // but still posts a redisplay.
    const bool moves = key == GLUT_KEY_LEFT || key == GLUT_KEY_RIGHT || key == GLUT_KEY_UP ||
                       key == GLUT_KEY_DOWN || key == GLUT_KEY_PAGE_UP || key == GLUT_KEY_PAGE_DOWN;
    if (moves) view_changing();
    Camera* cam = scene_->camera;
    switch (key) {
        case GLUT_KEY_LEFT: cam->strafe(-0.02f); break;
        case GLUT_KEY_RIGHT: cam->strafe(0.02f); break;
        case GLUT_KEY_UP: cam->forward(0.02f); break;
        case GLUT_KEY_DOWN: cam->forward(-0.02f); break;
        case GLUT_KEY_PAGE_UP: cam->zoom(0.1f); break;
        case GLUT_KEY_PAGE_DOWN: cam->zoom(-0.1f); break;
        default: break;
    }
    if (moves) view_changed();
    glutPostRedisplay();
}

void Viewer::mouse(int button, int state, int x, int y) {
    // Releases are ignored; lastbutton keeps the released button.
    if (state == GLUT_UP) return;
    // Buttons 3 and 4 are the wheel: 3 zooms by 0.1, 4 by -0.1; they do not update the drag start.
    if (button == 3 || button == 4) {
        view_changing();
        scene_->camera->zoom(button == 3 ? 0.1f : -0.1f);  // the wheel
        view_changed();
    } else {
        lastx = x;
        lasty = y;
        lastbutton = button;
    }
    glutPostRedisplay();
}

void Viewer::motion(int x, int y) {
    Camera* cam = scene_->camera;
    // 0.01 per pixel: a left drag of 100 pixels to the right yaws by 1, and a right drag of 30
    // pixels down orbits vertically by 0.3. Other buttons move nothing but still update the last
    // position.
    if (lastbutton == GLUT_LEFT_BUTTON || lastbutton == GLUT_RIGHT_BUTTON) {
        view_changing();
        if (lastbutton == GLUT_LEFT_BUTTON) {
            cam->yaw((x - lastx) * 0.01f);
            cam->pitch((y - lasty) * 0.01f);
        } else {
            cam->orbit_h((x - lastx) * 0.01f);
            cam->orbit_v((y - lasty) * 0.01f);
        }
        view_changed();
    }
    lastx = x;
    lasty = y;
    glutPostRedisplay();
}

// Menus

void Viewer::use_renderer(std::unique_ptr<SceneRenderer> renderer) {
    // The scene is cleaned up while it still points at the old renderer; the old renderer is
    // destroyed only when this function returns, after the scene has been given the new one.
    scene_->clean_up();
    scene_->renderer = renderer.get();
    std::swap(renderer_, renderer);
    apply_choices();
    scene_->initialise();
    scene_->regen();
    glutPostRedisplay();
    // The old renderer goes with `renderer` here
}

void Viewer::render_mode_menu(int value) {
    // Values outside OPENGL to DISTRI_RAY_CAP are ignored; inside that range the value picks the
    // mode string handed to make_renderer.
    static const char* const modes[] = {"", "ray", "distri", "districap"};
    if (value < OPENGL || value > DISTRI_RAY_CAP) return;
    use_renderer(make_renderer(modes[value], settings));
}

// The fog takes its colour from the scene background; unknown values leave the fog unchanged.
void Viewer::fog_menu(int value) {
    view_changing();
    const cgmath::Vec<3, float>& bg = scene_->background;
    switch (value) {
        case FOG_NONE: scene_->set_fog(new NoFog()); break;
        case FOG_LINEAR: scene_->set_fog(new LinearFog(bg, 0.1f, 20.0f)); break;
        case FOG_EXP: scene_->set_fog(new ExponentialFog(bg, 0.1f, ExponentialFog::EXP)); break;
        case FOG_EXP2: scene_->set_fog(new ExponentialFog(bg, 0.1f, ExponentialFog::EXP2)); break;
        default: break;
    }
}

void Viewer::lights_menu(int index) {
    // at() throws std::out_of_range for a bad index before anything changes.
    Light* light = lights_.at(static_cast<std::size_t>(index));
    view_changing();
    scene_->toggle_light(light);
    view_changed();
    glutPostRedisplay();
}

void Viewer::cameras_menu(int index) {
    // A bad index throws std::out_of_range before the camera changes.
    Camera* camera = cameras_.at(static_cast<std::size_t>(index));
    view_changing();
    scene_->camera = camera;
    // Cameras not shown before still have the aspect of the first window size
    if (scene_->height > 0)
        scene_->camera->aspect = static_cast<float>(scene_->width) / static_cast<float>(scene_->height);
    view_changed();
    glutPostRedisplay();
}

// NORMALS_NONE puts back each set's flag from the file, NORMALS_FLAT sets false and NORMALS_SMOOTH
// true; regen rebuilds the scene with them.
void Viewer::normals_menu(int value) {
    if (value < NORMALS_NONE || value > NORMALS_SMOOTH) return;
    view_changing();
    for (auto& [set, described] : triangle_sets)
        set->set_smooth(value == NORMALS_NONE ? described : value == NORMALS_SMOOTH);
    scene_->regen();
    glutPostRedisplay();
}

void Viewer::main_menu(int value) {
    view_changing();
    switch (value) {
        // Unknown values return before apply_choices and regen.
        case BACK_FACE_CULLING: culling_ = !culling_; break;
        case LIGHT_SOURCES: light_sources_ = !light_sources_; break;
        case AXIS: scene_->show_axis = !scene_->show_axis; break;
        default: return;
    }
    apply_choices();
    scene_->regen();
    glutPostRedisplay();
}

// GLUT glue: plain functions calling the one viewer

namespace {

// The timer re-arms itself for as long as tick asks for another round.
void on_tick(int) {
    if (viewer && viewer->tick()) glutTimerFunc(TICK_MS, on_tick, 0);
}

void on_display() { viewer->display(); }
void on_reshape(int w, int h) { viewer->reshape(w, h); }
void on_keyboard(unsigned char key, int, int) {
    if (viewer->keyboard(key)) glutLeaveMainLoop();
}
void on_special(int key, int, int) { viewer->special(key); }
void on_mouse(int button, int state, int x, int y) { viewer->mouse(button, state, x, y); }
void on_motion(int x, int y) { viewer->motion(x, y); }
void on_passive_motion(int, int) {}
// The window is going (closed by the window system, or at the end of the loop)
void on_close() { viewer->finish(); }

void on_render_mode(int value) { viewer->render_mode_menu(value); }
void on_fog(int value) { viewer->fog_menu(value); }
void on_lights(int value) { viewer->lights_menu(value); }
void on_cameras(int value) { viewer->cameras_menu(value); }
void on_normals(int value) { viewer->normals_menu(value); }
void on_main(int value) { viewer->main_menu(value); }

// The lights and cameras menus use list indices as entry values, which lights_menu and
// cameras_menu use as indices. The menu sits on the middle button, which is why a middle drag
// moves nothing.
void build_menus() {
    int render_mode = glutCreateMenu(on_render_mode);
    glutAddMenuEntry("OpenGL", Viewer::OPENGL);
    glutAddMenuEntry("Ray Trace", Viewer::RAY_TRACE);
    glutAddMenuEntry("DistriRay", Viewer::DISTRI_RAY);
    glutAddMenuEntry("DistriRayCap", Viewer::DISTRI_RAY_CAP);

    int fog = glutCreateMenu(on_fog);
    glutAddMenuEntry("None", Viewer::FOG_NONE);
    glutAddMenuEntry("Linear", Viewer::FOG_LINEAR);
    glutAddMenuEntry("Exponential", Viewer::FOG_EXP);
    glutAddMenuEntry("Square exp.", Viewer::FOG_EXP2);

    int lights = glutCreateMenu(on_lights);
    for (std::size_t i = 0; i < viewer->lights().size(); ++i)
        glutAddMenuEntry(viewer->lights()[i]->name.c_str(), static_cast<int>(i));

    int cameras = glutCreateMenu(on_cameras);
    for (std::size_t i = 0; i < viewer->cameras().size(); ++i)
        glutAddMenuEntry(viewer->cameras()[i]->name.c_str(), static_cast<int>(i));

    int normals = glutCreateMenu(on_normals);
    glutAddMenuEntry("None", Viewer::NORMALS_NONE);
    glutAddMenuEntry("Flat", Viewer::NORMALS_FLAT);
    glutAddMenuEntry("Smooth", Viewer::NORMALS_SMOOTH);

    glutCreateMenu(on_main);
    glutAddSubMenu("Render Mode", render_mode);
    glutAddSubMenu("Fog", fog);
    glutAddSubMenu("Lights", lights);
    glutAddSubMenu("Cameras", cameras);
    glutAddSubMenu("ITS Normals", normals);
    glutAddMenuEntry("Back-face Culling", Viewer::BACK_FACE_CULLING);
    glutAddMenuEntry("Light Sources", Viewer::LIGHT_SOURCES);
    glutAddMenuEntry("Axis", Viewer::AXIS);
    glutAttachMenu(GLUT_MIDDLE_BUTTON);
}

}  // namespace

// Must be called with a viewer that already exists; setting the global first lets view_changed
// start the timer and lets build_menus read this viewer's lights and cameras.
void install_callbacks(Viewer* v) {
    viewer = v;
    glutDisplayFunc(on_display);
    glutSpecialFunc(on_special);
    glutKeyboardFunc(on_keyboard);
    glutReshapeFunc(on_reshape);
    glutMotionFunc(on_motion);
    glutMouseFunc(on_mouse);
    glutPassiveMotionFunc(on_passive_motion);
    glutCloseFunc(on_close);
    build_menus();
}
