// The interactive viewer: the loaded scene with its current renderer, moved
// with keys and mouse and switched from pop-up menus. GLUT calls into one
// Viewer through the callbacks installed here.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "scene/camera.h"
#include "scene/light.h"
#include "scene/mesh.h"
#include "scene/scene.h"
#include "viewer/settings.h"

class GLRayTracer;

class Viewer {
public:
    // Menu values.
    enum RenderModeEntry { OPENGL = 0, RAY_TRACE = 1, DISTRI_RAY = 2, DISTRI_RAY_CAP = 3 };
    enum FogEntry { FOG_NONE = 0, FOG_LINEAR = 9729, FOG_EXP = 2048, FOG_EXP2 = 2049 };
    enum NormalsEntry { NORMALS_NONE = 0, NORMALS_FLAT = 1, NORMALS_SMOOTH = 2 };
    enum MainEntry { BACK_FACE_CULLING = 0, LIGHT_SOURCES = 1, AXIS = 2 };

    // The renderer for a render mode argument: "ray" the local ray tracer,
    // anything else but the distributed modes the OpenGL preview. The
    // distributed modes ask the render farm at settings.host.
    static std::unique_ptr<SceneRenderer> make_renderer(const std::string& mode,
                                                        const ViewerSettings& settings);

    // `renderer` is the scene's renderer; the viewer owns both. The cameras
    // and lights index the Cameras and Lights menus.
    Viewer(ViewerSettings settings, std::unique_ptr<Scene> scene,
           std::unique_ptr<SceneRenderer> renderer, std::vector<Camera*> cameras,
           std::vector<Light*> lights);
    ~Viewer();
    Viewer(const Viewer&) = delete;
    Viewer& operator=(const Viewer&) = delete;

    // Once the window exists: viewport hook and the renderer's set-up.
    void start();
    // Cleans up the renderer and lets go of the OpenGL context, so that the
    // window can be destroyed without leaving anything behind. Idempotent.
    void finish();

    void display();
    void reshape(int w, int h);
    // Returns true for Escape: the viewer has finished and the loop must end.
    // S saves the picture (see save_picture).
    bool keyboard(unsigned char key);
    void special(int key);
    void mouse(int button, int state, int x, int y);
    void motion(int x, int y);

    void render_mode_menu(int value);
    void fog_menu(int value);
    void lights_menu(int index);
    void cameras_menu(int index);
    void normals_menu(int value);
    void main_menu(int value);

    // Moves a ray-traced view on towards the full frame (see GLRayTracer);
    // true while there is more to do. The window calls it from a timer.
    bool tick();
    // Writes the window's picture as a PNG beside the scene file (its name
    // with "_view1.png", "_view2.png", ... the first not taken) and says where
    // on standard output. Returns the file's path, empty on failure.
    std::string save_picture();

    Scene* scene() const { return scene_.get(); }
    SceneRenderer* renderer() const { return renderer_.get(); }
    const std::vector<Camera*>& cameras() const { return cameras_; }
    const std::vector<Light*>& lights() const { return lights_; }
    bool culling() const { return culling_; }
    bool light_sources() const { return light_sources_; }

private:
    void use_renderer(std::unique_ptr<SceneRenderer> renderer);
    GLRayTracer* ray_tracer() const;
    // Around every change of what the ray tracer sees: the tracing in the
    // background stops before, and a moved view is followed after.
    void view_changing();
    void view_changed();
    // Carries the culling and light marker choices over to a preview renderer.
    void apply_choices();

    ViewerSettings settings;
    std::unique_ptr<Scene> scene_;
    std::unique_ptr<SceneRenderer> renderer_;
    std::vector<Camera*> cameras_;
    std::vector<Light*> lights_;
    // Every triangle set of the graph with the smoothing its description asked for
    std::vector<std::pair<IndexedTriangleSet*, bool>> triangle_sets;
    int lastx = 0, lasty = 0, lastbutton = -1;
    bool culling_ = false;
    bool light_sources_ = false;
    bool finished = false;
    bool ticking_ = false;  // a refinement timer is set
};

// Registers the display, reshape, keyboard, special-key, mouse, motion,
// passive-motion and close callbacks of the current window, all calling
// `viewer`, and builds the pop-up menus on the middle button. Escape leaves
// the GLUT main loop.
void install_callbacks(Viewer* viewer);
