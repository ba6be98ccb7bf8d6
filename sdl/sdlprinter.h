// Handler that writes a readable trace of the scene description events to
// standard output, one line per event, for inspecting a document.
#pragma once

#include "sdl/sdlhandler.h"

// SDLPrinter overrides each SDLHandler callback it declares. The callbacks come in start and end
// pairs, one pair per element kind, and only the start call carries the element's attributes.
class SDLPrinter : public SDLHandler {
public:
    // The outermost pair. The remaining pairs are grouped by section: cameras, lights, geometry,
    // textures, materials and the scene.
    void start_sdl() override;
    void end_sdl() override;

    void start_cameras() override;
    void end_cameras() override;
    // A camera is given by a position, a viewing direction, an up vector and fovy as a float, plus
    // the name other elements use to refer to it.
    void start_camera(const vec3& position, const vec3& direction, const vec3& up, float fovy,
                      const std::string& name) override;
    void end_camera() override;

    void start_lights() override;
    void end_lights() override;
    // Every light carries an intensity as a float and a colour as a vec3. The point light adds a
    // position, and the spot light adds a position, a direction and an angle.
    void start_directional_light(const vec3& direction, float intensity, const vec3& color,
                                 const std::string& name) override;
    void end_directional_light() override;
    void start_point_light(const vec3& position, float intensity, const vec3& color,
                           const std::string& name) override;
    void end_point_light() override;
    void start_spot_light(const vec3& position, const vec3& direction, float angle,
                          float intensity, const vec3& color, const std::string& name) override;
    void end_spot_light() override;

    void start_geometry() override;
    void end_geometry() override;
    void start_sphere(float radius, const std::string& name) override;
    void end_sphere() override;
    void start_cylinder(float radius, float height, bool capped,
                        const std::string& name) override;
    void end_cylinder() override;
    void start_cone(float radius, float height, bool capped, const std::string& name) override;
    void end_cone() override;
    void start_torus(float inner_radius, float outer_radius, const std::string& name) override;
    void end_torus() override;
    void start_teapot(float size, const std::string& name) override;
    void end_teapot() override;
    // Each triangle is a triple of indices. The three index lists select separately from
    // coordinates, normals and texture coordinates, so one corner may take entries from different
    // positions in each array. The smooth flag comes beside them.
    void start_indexed_triangle_set(const std::vector<vec3>& coordinates,
                                    const std::vector<vec3>& normals,
                                    const std::vector<vec2>& texture_coordinates,
                                    const std::vector<int3>& coordinate_indices,
                                    const std::vector<int3>& normal_indices,
                                    const std::vector<int3>& texture_coordinate_indices,
                                    bool smooth, const std::string& name) override;
    void end_indexed_triangle_set() override;

    void start_textures() override;
    void end_textures() override;
    // A texture names its source through src. The environment flag marks a texture that
    // start_scene can name as its environment.
    void start_texture(const std::string& src, const std::string& name,
                       bool environment) override;
    void end_texture() override;

    void start_materials() override;
    void end_materials() override;
    // A diffuse material takes a colour and a Phong material a colour and shininess. A linear
    // combined material names two materials declared elsewhere and gives a weight to each.
    void start_diffuse_material(const vec3& color, const std::string& name) override;
    void end_diffuse_material() override;
    void start_phong_material(const vec3& color, float shininess,
                              const std::string& name) override;
    void end_phong_material() override;
    // Transparent materials keep the default silent operations.
    void start_linear_combined_material(const std::string& material1, float weight1,
                                        const std::string& material2, float weight2,
                                        const std::string& name) override;
    void end_linear_combined_material() override;

    // The scene names its camera and lights and gives a background colour and an environment name.
    // A shape inside it refers to a geometry, a material, a texture and a bump map by name.
    void start_scene(const std::string& camera, const std::vector<std::string>& lights,
                     const vec3& background, const std::string& environment) override;
    void end_scene() override;
    void start_shape(const std::string& geometry, const std::string& material,
                     const std::string& texture, const std::string& bumpmap) override;
    void end_shape() override;
    // Rotate, translate and scale each come as a start and end pair, with shapes and further
    // transforms arriving between the two calls.
    void start_rotate(const vec3& axis, float angle) override;
    void end_rotate() override;
    void start_translate(const vec3& vector) override;
    void end_translate() override;
    void start_scale(const vec3& scale) override;
    void end_scale() override;
};
