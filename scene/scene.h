// The scene: root of the scene graph, with the camera, lights, background,
// image size, fog and renderer in use; and the interfaces of renderers and
// scene visitors.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "scene/cgmath.h"
#include "scene/fog.h"
#include "scene/namedobject.h"
#include "scene/scenegraphnode.h"

class Camera;
class Light;
class Scene;
class Texture;

// A way of turning the scene into an image, swapped at run time.
class SceneRenderer {
public:
    virtual ~SceneRenderer() = default;
    virtual void initialise(Scene* scene) = 0;
    virtual void clean_up(Scene* scene) = 0;
    virtual void regen(Scene* scene) = 0;
    virtual void render(Scene* scene) = 0;
    virtual void resized(Scene* scene) = 0;
    virtual cgmath::Vec<3, float> get_pixel(Scene* /*scene*/, unsigned int /*x*/,
                                            unsigned int /*y*/) {
        return cgmath::Vec<3, float>(0, 0, 0);
    }
};

class SceneVisitor {
public:
    virtual ~SceneVisitor() = default;
    virtual void visit(Scene* scene) = 0;
};

// The scene owns its fog and every object handed to it with `own` (the scene
// builder hands over all it built: cameras, lights, geometry, textures,
// materials and graph nodes), so deleting the scene releases a whole scene
// description. The renderer is not owned.
// Orders lights by their light number (creation order in a scene file), so
// that shading sums the lights in the same order in every process; the
// address only separates lights that share a number.
struct LightOrder {
    bool operator()(const Light* a, const Light* b) const;
};

class Scene : public SceneGraphNode {
public:
    using vec3 = cgmath::Vec<3, float>;

    Scene(Camera* camera, const std::vector<const Light*>& lights, const vec3& background,
          unsigned int width, unsigned int height, SceneRenderer* renderer);
    ~Scene() override;

    void start(SceneGraphVisitor* /*v*/) override {}
    void end(SceneGraphVisitor* /*v*/) override {}

    // Forward to the renderer with this scene (nothing when there is none).
    void initialise();
    void clean_up();
    void regen();
    void render();

    // New image size: the viewport hook, if installed, then the renderer.
    void resize(unsigned int w, unsigned int h);
    // Replaces (and deletes) the fog, then re-renders; null removes fog.
    void set_fog(Fog* fog);
    // Takes a light out of the active set, or puts it back.
    void toggle_light(Light* light);
    vec3 get_pixel(SceneRenderer* r, int x, int y) { return r->get_pixel(this, x, y); }
    void accept(SceneVisitor* v) { v->visit(this); }

    // Ownership of objects that the scene's graph, camera and lights refer to.
    void own(std::unique_ptr<NamedObject> object);
    void own(std::unique_ptr<SceneGraphNode> node);

    Camera* camera;                    // active camera
    std::set<const Light*, LightOrder> lights;  // active lights, duplicates dropped
    vec3 background;
    unsigned int width, height;
    std::unique_ptr<Fog> fog;          // null: no fog
    bool show_axis = false;            // draw the camera's look-at marker
    SceneRenderer* renderer;           // not owned
    const Texture* environment = nullptr;  // environment map, or null
    // Whether the ray tracer shows cylinders, tori and teapots too (the scene
    // file's traceAllShapes); without it rays pass through them and only the
    // preview draws them.
    bool trace_all_shapes = false;

    // Lights switched off by toggle_light, for renderers that must disable them.
    std::set<const Light*, LightOrder> disabled_lights;

    // Sets the drawing API's viewport on resize; installed by the viewer only,
    // so that the model stays free of OpenGL.
    std::function<void(unsigned int w, unsigned int h)> viewport;

private:
    std::vector<std::unique_ptr<NamedObject>> objects;
    std::vector<std::unique_ptr<SceneGraphNode>> nodes;
};
