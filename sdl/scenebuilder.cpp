/*
 * Receives parse events and turns each into a scene object, stored in a per-kind catalog under a
 * name that is checked against one name set shared by every kind. Cameras, lights, geometry,
 * textures and materials are owned in `objects` and graph nodes in `nodes` until take_scene moves
 * both into the Scene. `current` tracks where the graph grows: start_scene makes the scene the
 * parent, each Shape or transform becomes the parent of what nests inside it, and its end event
 * climbs back. A name can only be looked up once an earlier element has defined it, so document
 * order matters.
 */
#include "sdl/scenebuilder.h"

#include <stdexcept>
#include <utility>

#include "scene/lightsources.h"
#include "scene/loaderror.h"
#include "scene/materials.h"
#include "scene/mesh.h"
#include "scene/objects.h"
#include "scene/shape.h"
#include "scene/transformations.h"

// `directory` is kept as given and later joined to texture names by plain concatenation, with no
// separator added.
SceneBuilder::SceneBuilder(SceneRenderer* renderer, unsigned width, unsigned height,
                           std::string directory)
    : renderer(renderer), width(width), height(height), directory(std::move(directory)) {}

SceneBuilder::~SceneBuilder() = default;

// With no Scene element, nothing is handed over: the objects stay in the builder and are destroyed
// with it, which is why load_scene drops its camera and light pointers in that case.
std::unique_ptr<Scene> SceneBuilder::take_scene() {
    if (!owned_scene) return nullptr;
    // The vectors are cleared after the moves so the builder keeps no emptied owners; the
    // catalogs' raw pointers stay valid because the scene now owns their targets.
    for (auto& node : nodes) owned_scene->own(std::move(node));
    for (auto& object : objects) owned_scene->own(std::move(object));
    nodes.clear();
    objects.clear();
    return std::move(owned_scene);
}

void SceneBuilder::check_name(const std::string& name) {
    // Every kind shares `names`, so a camera and a material both called "a" clash. The check runs
    // before anything is built, so a duplicate never creates an object.
    if (!names.insert(name).second) throw LoadError("Detected a duplicate name: " + name);
}

Texture* SceneBuilder::load_texture(const std::string& name, const std::string& path,
                                    bool environment) {
    // The check runs before the Texture is constructed, so a refused path is never opened; a
    // refusal "outside the folder" becomes: Can't open texture file "x": outside the folder.
    if (file_check_) {
        std::string refusal = file_check_(path);
        if (!refusal.empty())
            throw LoadError("Can't open texture file \"" + path + "\": " + refusal);
    }
    return keep(std::make_unique<Texture>(name, path, environment));
}

namespace {

// The object a name refers to. An unknown name gives the catalog's message
// and a line saying which element and attribute used it.
template <typename T>
T* find(const Catalog<T>& catalog, const std::string& name, const char* kind, const char* element,
        const char* attribute) {
    // An unknown name fails with two lines, for example: Name not found: cam2, then Element
    // "Scene", attribute "camera": no camera named "cam2" is defined before it.
    auto it = catalog.find(name);
    if (it != catalog.end()) return it->second;
    throw std::runtime_error("Name not found: " + name + "\nElement \"" + element +
                             "\", attribute \"" + attribute + "\": no " + kind + " named \"" +
                             name + "\" is defined before it.");
}

}  // namespace

template <typename T>
T* SceneBuilder::keep(std::unique_ptr<T> object) {
    // The raw pointer is what the catalogs store; the unique_ptr in `objects` keeps the object
    // alive until take_scene or the builder's destruction.
    T* raw = object.get();
    objects.push_back(std::move(object));
    return raw;
}

template <typename T>
T* SceneBuilder::keep_node(std::unique_ptr<T> node) {
    // Making the new node current is what nests the elements inside it under it; the matching end
    // event climbs back to this node's parent.
    T* raw = node.get();
    nodes.push_back(std::move(node));
    current = raw;
    return raw;
}

// Cameras and lights

void SceneBuilder::start_camera(const vec3& position, const vec3& direction, const vec3& up,
                                float fovy, const std::string& name) {
    check_name(name);
    // Aspect ratio from the output size, e.g. 800 x 600 gives 1.3333.
    float aspect = static_cast<float>(width) / static_cast<float>(height);
    cameras[name] = keep(std::make_unique<Camera>(name, position, direction, up, fovy, aspect));
}

void SceneBuilder::start_directional_light(const vec3& direction, float intensity,
                                           const vec3& color, const std::string& name) {
    check_name(name);
    // Lights are numbered in document order from the starting value, so three lights get 16384,
    // 16385 and 16386 whichever kinds they are.
    lights[name] = keep(
        std::make_unique<DirectionalLight>(name, light_number++, intensity, color, direction));
}

void SceneBuilder::start_point_light(const vec3& position, float intensity, const vec3& color,
                                     const std::string& name) {
    check_name(name);
    lights[name] =
        keep(std::make_unique<PointLight>(name, light_number++, intensity, color, position));
}

void SceneBuilder::start_spot_light(const vec3& position, const vec3& direction, float angle,
                                    float intensity, const vec3& color, const std::string& name) {
    check_name(name);
    lights[name] = keep(std::make_unique<SpotLight>(name, light_number++, intensity, color,
                                                    position, direction, angle));
}

// Geometry

void SceneBuilder::start_sphere(float radius, const std::string& name) {
    check_name(name);
    geometry[name] = keep(std::make_unique<Sphere>(name, radius));
}

void SceneBuilder::start_cylinder(float radius, float height, bool capped,
                                  const std::string& name) {
    check_name(name);
    geometry[name] = keep(std::make_unique<Cylinder>(name, radius, height, capped));
}

void SceneBuilder::start_cone(float radius, float height, bool capped, const std::string& name) {
    check_name(name);
    geometry[name] = keep(std::make_unique<Cone>(name, radius, height, capped));
}

void SceneBuilder::start_torus(float inner_radius, float outer_radius, const std::string& name) {
    check_name(name);
    geometry[name] = keep(std::make_unique<Torus>(name, inner_radius, outer_radius));
}

void SceneBuilder::start_teapot(float size, const std::string& name) {
    check_name(name);
    geometry[name] = keep(std::make_unique<Teapot>(name, size));
}

void SceneBuilder::start_indexed_triangle_set(
    const std::vector<vec3>& coordinates, const std::vector<vec3>& normals,
    const std::vector<vec2>& texture_coordinates, const std::vector<int3>& coordinate_indices,
    const std::vector<int3>& normal_indices, const std::vector<int3>& texture_coordinate_indices,
    bool smooth, const std::string& name) {
    // The name is registered before the set is built, so a set whose indices are rejected still
    // leaves its name taken, though the parse fails there anyway.
    check_name(name);
    // The set checks its indices and throws for any outside its lists
    geometry[name] = keep(std::make_unique<IndexedTriangleSet>(
        name, coordinates, normals, texture_coordinates, coordinate_indices, normal_indices,
        texture_coordinate_indices, smooth, threads_));
}

void SceneBuilder::take_indexed_triangle_set(
    std::vector<vec3>&& coordinates, std::vector<vec3>&& normals,
    std::vector<vec2>&& texture_coordinates, std::vector<int3>&& coordinate_indices,
    std::vector<int3>&& normal_indices, std::vector<int3>&& texture_coordinate_indices,
    bool smooth, const std::string& name) {
    // Same as start_indexed_triangle_set, but the lists are moved into the set, so a large mesh is
    // not copied a second time.
    check_name(name);
    geometry[name] = keep(std::make_unique<IndexedTriangleSet>(
        name, std::move(coordinates), std::move(normals), std::move(texture_coordinates),
        std::move(coordinate_indices), std::move(normal_indices),
        std::move(texture_coordinate_indices), smooth, threads_));
}

// Textures and materials

void SceneBuilder::start_texture(const std::string& src, const std::string& name,
                                 bool environment) {
    check_name(name);
    // Plain concatenation: with directory "scenes/" and src "wood.png" the path is
    // "scenes/wood.png"; with an empty directory the src is used as written.
    textures[name] = load_texture(name, directory + src, environment);
}

void SceneBuilder::start_diffuse_material(const vec3& color, const std::string& name) {
    check_name(name);
    materials[name] = keep(std::make_unique<DiffuseMaterial>(name, color));
}

void SceneBuilder::start_phong_material(const vec3& color, float shininess,
                                        const std::string& name) {
    check_name(name);
    materials[name] = keep(std::make_unique<PhongMaterial>(name, color, shininess));
}

void SceneBuilder::start_transparent_material(const vec3& color, float density, float refraction,
                                              const std::string& name) {
    check_name(name);
    materials[name] =
        keep(std::make_unique<TransparentMaterial>(name, color, density, refraction));
}

void SceneBuilder::start_linear_combined_material(const std::string& material1, float weight1,
                                                  const std::string& material2, float weight2,
                                                  const std::string& name) {
    check_name(name);
    const char* e = "LinearCombinedMaterial";
    // Both parts must be defined earlier in the document; material1 is looked up first, so when
    // both are missing it is the one reported.
    const Material* m1 = find(materials, material1, "material", e, "material1");
    const Material* m2 = find(materials, material2, "material", e, "material2");
    materials[name] =
        keep(std::make_unique<LinearCombinedMaterial>(name, m1, weight1, m2, weight2));
}

// Scene graph

void SceneBuilder::start_scene(const std::string& camera,
                               const std::vector<std::string>& light_names,
                               const vec3& background, const std::string& environment) {
    // A second Scene element throws at once, before its lights or camera are looked up.
    if (scene) throw std::runtime_error("A scene description has one Scene element; found a second");
    std::vector<const Light*> scene_lights;
    // Lights are resolved in the listed order and before the camera, so the first unknown light is
    // reported even when the camera is unknown too; an empty list gives a scene without lights.
    for (const std::string& name : light_names)
        scene_lights.push_back(find(lights, name, "light", "Scene", "lights"));
    Camera* cam = find(cameras, camera, "camera", "Scene", "camera");

    owned_scene =
        std::make_unique<Scene>(cam, scene_lights, background, width, height, renderer);
    // The builder keeps ownership in `owned_scene`; `scene` is the non-owning handle the other
    // methods test, and `current` makes the scene the root parent of the graph.
    scene = owned_scene.get();
    current = scene;
    if (!environment.empty())
        scene->environment = load_texture("environment", directory + environment, true);
}

void SceneBuilder::trace_all_shapes() {
    // Before start_scene there is no scene, and the call does nothing.
    if (scene) scene->trace_all_shapes = true;
}

SceneGraphNode* SceneBuilder::parent_for(const char* element) const {
    // `current` is null until start_scene, so any Shape, Rotate, Translate or Scale before the
    // Scene element fails here with the element's name.
    if (!current) {
        throw std::runtime_error(std::string("Element \"") + element +
                                 "\" before the Scene element: scene graph elements belong inside it");
    }
    return current;
}

void SceneBuilder::start_shape(const std::string& geometry_name, const std::string& material,
                               const std::string& texture, const std::string& bumpmap) {
    // The parent is checked first, so a Shape before the Scene reports its position before any
    // problem with its attributes.
    SceneGraphNode* parent = parent_for("Shape");
    // Either a material or a texture is enough; only a Shape with neither is refused.
    if (material.empty() && texture.empty())
        throw std::runtime_error(
            "Shape heeft ofwel texture ofwel material nodig\n"
            "A Shape needs a material or a texture: give it the attribute \"material\" or "
            "\"texture\".");
    const char* e = "Shape";
    // Lookups run geometry, material, texture, bumpmap; an empty optional name is not looked up
    // and yields null.
    const Geometry* g = find(geometry, geometry_name, "geometry", e, "geometry");
    const Material* m = material.empty() ? nullptr : find(materials, material, "material", e, "material");
    const Texture* t = texture.empty() ? nullptr : find(textures, texture, "texture", e, "texture");
    const Texture* b = bumpmap.empty() ? nullptr : find(textures, bumpmap, "texture", e, "bumpmap");
    keep_node(std::make_unique<Shape>(parent, g, m, t, b));
}

// Each transform takes the current node as parent and becomes current itself, so its nested
// elements are transformed by it.
void SceneBuilder::start_rotate(const vec3& axis, float angle) {
    keep_node(std::make_unique<Rotation>(parent_for("Rotate"), axis, angle));
}

void SceneBuilder::start_translate(const vec3& vector) {
    keep_node(std::make_unique<Translation>(parent_for("Translate"), vector));
}

void SceneBuilder::start_scale(const vec3& scale) {
    keep_node(std::make_unique<Scaling>(parent_for("Scale"), scale));
}

void SceneBuilder::climb() {
    // Does nothing while there is no current node.
    if (current) current = current->parent;
}
