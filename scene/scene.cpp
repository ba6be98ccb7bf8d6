/*
 * A scene forwards initialise, clean-up, regeneration, rendering and resize notices to its
 * renderer, and each call does nothing when there is none. It owns the objects and nodes passed to
 * own(), and it keeps enabled and disabled lights apart.
 */
#include "scene/scene.h"

#include <functional>
#include <utility>

#include "scene/light.h"

// Lights are ordered by light_id. Equal ids fall back to std::less on the pointers, which gives a
// total order, so distinct lights sharing an id are both kept.
bool LightOrder::operator()(const Light* a, const Light* b) const {
    if (a->light_id != b->light_id) return a->light_id < b->light_id;
    return std::less<const Light*>()(a, b);
}

Scene::Scene(Camera* camera, const std::vector<const Light*>& lights, const vec3& background,
             unsigned int width, unsigned int height, SceneRenderer* renderer)
    : SceneGraphNode(nullptr),
      camera(camera),
      lights(lights.begin(), lights.end()),
      background(background),
      width(width),
      height(height),
      renderer(renderer) {}

// Nodes go before the named objects they refer to; nothing is dereferenced on
// the way, the order only keeps the tear-down easy to follow.
Scene::~Scene() {
    nodes.clear();
    objects.clear();
}

void Scene::initialise() {
    if (renderer) renderer->initialise(this);
}

void Scene::clean_up() {
    if (renderer) renderer->clean_up(this);
}

void Scene::regen() {
    if (renderer) renderer->regen(this);
}

void Scene::render() {
    if (renderer) renderer->render(this);
}

void Scene::resize(unsigned int w, unsigned int h) {
    width = w;
    height = h;
    if (viewport) viewport(w, h);
    if (renderer) renderer->resized(this);
}

void Scene::set_fog(Fog* f) {
    // The scene takes ownership of f and deletes the previous fog, then redraws at once.
    fog.reset(f);
    if (renderer) renderer->render(this);
}

void Scene::toggle_light(Light* light) {
    // An unknown light is enabled, not disabled.
    if (lights.erase(light)) {
        disabled_lights.insert(light);
    } else {
        disabled_lights.erase(light);
        lights.insert(light);
    }
}

void Scene::own(std::unique_ptr<NamedObject> object) { objects.push_back(std::move(object)); }

void Scene::own(std::unique_ptr<SceneGraphNode> node) { nodes.push_back(std::move(node)); }
