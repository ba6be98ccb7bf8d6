// Turns the events of a scene description into the scene model: every named
// object registered in its catalog, and one Scene with its graph.
#pragma once

#include <memory>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "scene/camera.h"
#include "scene/geometry.h"
#include "scene/light.h"
#include "scene/material.h"
#include "scene/namedobject.h"
#include "scene/scene.h"
#include "scene/texture.h"
#include "sdl/sdlhandler.h"

// Ownership: the builder keeps everything it creates until take_scene() hands
// it all to the Scene, which the program keeps; deleting that scene releases
// the whole description. Failed lookups and misplaced elements throw
// std::runtime_error; a duplicate name or a texture file that cannot be read
// throws LoadError.
class SceneBuilder : public SDLHandler {
public:
    // `directory` is prepended to texture file names as it is: the scene
    // file's directory up to and including its last '/', or empty.
    SceneBuilder(SceneRenderer* renderer, unsigned width, unsigned height, std::string directory);
    ~SceneBuilder() override;
    SceneBuilder(const SceneBuilder&) = delete;
    SceneBuilder& operator=(const SceneBuilder&) = delete;

    // Catalog contents in ascending name order.
    std::vector<Camera*> get_cameras() const { return cameras.vec(); }
    std::vector<Light*> get_lights() const { return lights.vec(); }

    // The scene built (null before the Scene element), still owned here.
    Scene* get_scene() const { return scene; }
    // Hands over the scene together with every object built so far. The
    // catalogs keep pointing at those objects, which live as long as the scene.
    // Null when no Scene element was seen (everything then goes with the builder).
    std::unique_ptr<Scene> take_scene();

    // Registers a name; a name seen before throws LoadError.
    void check_name(const std::string& name);

    // Checks every file the scene names before it is opened: returns why a
    // path is refused, or an empty text. A refusal fails the build.
    void set_file_check(std::function<std::string(const std::string& path)> check) {
        file_check_ = std::move(check);
    }

    // Big triangle sets are built on up to this many threads (0, the
    // default: one per core).
    void set_threads(unsigned threads) { threads_ = threads; }

    void start_camera(const vec3& position, const vec3& direction, const vec3& up, float fovy,
                      const std::string& name) override;
    void start_directional_light(const vec3& direction, float intensity, const vec3& color,
                                 const std::string& name) override;
    void start_point_light(const vec3& position, float intensity, const vec3& color,
                           const std::string& name) override;
    void start_spot_light(const vec3& position, const vec3& direction, float angle,
                          float intensity, const vec3& color, const std::string& name) override;
    void start_sphere(float radius, const std::string& name) override;
    void start_cylinder(float radius, float height, bool capped, const std::string& name) override;
    void start_cone(float radius, float height, bool capped, const std::string& name) override;
    void start_torus(float inner_radius, float outer_radius, const std::string& name) override;
    void start_teapot(float size, const std::string& name) override;
    void start_indexed_triangle_set(const std::vector<vec3>& coordinates,
                                    const std::vector<vec3>& normals,
                                    const std::vector<vec2>& texture_coordinates,
                                    const std::vector<int3>& coordinate_indices,
                                    const std::vector<int3>& normal_indices,
                                    const std::vector<int3>& texture_coordinate_indices,
                                    bool smooth, const std::string& name) override;
    void take_indexed_triangle_set(std::vector<vec3>&& coordinates, std::vector<vec3>&& normals,
                                   std::vector<vec2>&& texture_coordinates,
                                   std::vector<int3>&& coordinate_indices,
                                   std::vector<int3>&& normal_indices,
                                   std::vector<int3>&& texture_coordinate_indices, bool smooth,
                                   const std::string& name) override;
    void start_texture(const std::string& src, const std::string& name, bool environment) override;
    void start_diffuse_material(const vec3& color, const std::string& name) override;
    void start_phong_material(const vec3& color, float shininess, const std::string& name) override;
    void start_transparent_material(const vec3& color, float density, float refraction,
                                    const std::string& name) override;
    void start_linear_combined_material(const std::string& material1, float weight1,
                                        const std::string& material2, float weight2,
                                        const std::string& name) override;
    void start_scene(const std::string& camera, const std::vector<std::string>& lights,
                     const vec3& background, const std::string& environment) override;
    void trace_all_shapes() override;
    void start_shape(const std::string& geometry, const std::string& material,
                     const std::string& texture, const std::string& bumpmap) override;
    void end_shape() override { climb(); }
    void start_rotate(const vec3& axis, float angle) override;
    void end_rotate() override { climb(); }
    void start_translate(const vec3& vector) override;
    void end_translate() override { climb(); }
    void start_scale(const vec3& scale) override;
    void end_scale() override { climb(); }

    std::set<std::string> names;  // one name space for every kind
    Catalog<Camera> cameras;
    Catalog<Light> lights;
    Catalog<Texture> textures;
    Catalog<Material> materials;
    Catalog<Geometry> geometry;
    Scene* scene = nullptr;
    SceneGraphNode* current = nullptr;  // parent of the next graph node
    SceneRenderer* renderer;
    unsigned width, height;
    std::string directory;
    int light_number = 16384;  // GL_LIGHT0; the next light's number

private:
    template <typename T>
    T* keep(std::unique_ptr<T> object);
    // Loads a texture file after the file check; failures throw LoadError.
    Texture* load_texture(const std::string& name, const std::string& path, bool environment);
    std::function<std::string(const std::string&)> file_check_;
    unsigned threads_ = 0;
    template <typename T>
    T* keep_node(std::unique_ptr<T> node);
    // The parent for a new graph node; rejects graph elements before the scene.
    SceneGraphNode* parent_for(const char* element) const;
    void climb();

    std::unique_ptr<Scene> owned_scene;
    std::vector<std::unique_ptr<NamedObject>> objects;
    std::vector<std::unique_ptr<SceneGraphNode>> nodes;
};
