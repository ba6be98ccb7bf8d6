// Observer interface through which the scene description parser reports a
// document: a start operation when an element opens (with its attribute values
// converted) and an end operation when it closes. Every operation does nothing
// by default, so a handler overrides only what it needs.
#pragma once

#include <string>
#include <vector>

#include "scene/cgmath.h"

class SDLHandler {
public:
    using vec2 = cgmath::Vec<2, float>;
    using vec3 = cgmath::Vec<3, float>;
    using int3 = cgmath::Vec<3, int>;

    virtual ~SDLHandler() = default;

    virtual void start_sdl() {}
    virtual void end_sdl() {}

    virtual void start_cameras() {}
    virtual void end_cameras() {}
    virtual void start_camera(const vec3& /*position*/, const vec3& /*direction*/,
                              const vec3& /*up*/, float /*fovy*/, const std::string& /*name*/) {}
    virtual void end_camera() {}

    virtual void start_lights() {}
    virtual void end_lights() {}
    virtual void start_directional_light(const vec3& /*direction*/, float /*intensity*/,
                                         const vec3& /*color*/, const std::string& /*name*/) {}
    virtual void end_directional_light() {}
    virtual void start_point_light(const vec3& /*position*/, float /*intensity*/,
                                   const vec3& /*color*/, const std::string& /*name*/) {}
    virtual void end_point_light() {}
    virtual void start_spot_light(const vec3& /*position*/, const vec3& /*direction*/,
                                  float /*angle*/, float /*intensity*/, const vec3& /*color*/,
                                  const std::string& /*name*/) {}
    virtual void end_spot_light() {}

    virtual void start_geometry() {}
    virtual void end_geometry() {}
    virtual void start_sphere(float /*radius*/, const std::string& /*name*/) {}
    virtual void end_sphere() {}
    virtual void start_cylinder(float /*radius*/, float /*height*/, bool /*capped*/,
                                const std::string& /*name*/) {}
    virtual void end_cylinder() {}
    virtual void start_cone(float /*radius*/, float /*height*/, bool /*capped*/,
                            const std::string& /*name*/) {}
    virtual void end_cone() {}
    virtual void start_torus(float /*inner_radius*/, float /*outer_radius*/,
                             const std::string& /*name*/) {}
    virtual void end_torus() {}
    virtual void start_teapot(float /*size*/, const std::string& /*name*/) {}
    virtual void end_teapot() {}
    virtual void start_indexed_triangle_set(const std::vector<vec3>& /*coordinates*/,
                                            const std::vector<vec3>& /*normals*/,
                                            const std::vector<vec2>& /*texture_coordinates*/,
                                            const std::vector<int3>& /*coordinate_indices*/,
                                            const std::vector<int3>& /*normal_indices*/,
                                            const std::vector<int3>& /*texture_coordinate_indices*/,
                                            bool /*smooth*/, const std::string& /*name*/) {}
    // The same event for a handler that may keep the lists: the parser
    // delivers it this way to the last handler registered, which can move them
    // instead of copying a big mesh. By default it is start_indexed_triangle_set.
    virtual void take_indexed_triangle_set(std::vector<vec3>&& coordinates,
                                           std::vector<vec3>&& normals,
                                           std::vector<vec2>&& texture_coordinates,
                                           std::vector<int3>&& coordinate_indices,
                                           std::vector<int3>&& normal_indices,
                                           std::vector<int3>&& texture_coordinate_indices,
                                           bool smooth, const std::string& name) {
        start_indexed_triangle_set(coordinates, normals, texture_coordinates, coordinate_indices,
                                   normal_indices, texture_coordinate_indices, smooth, name);
    }
    virtual void end_indexed_triangle_set() {}

    virtual void start_textures() {}
    virtual void end_textures() {}
    virtual void start_texture(const std::string& /*src*/, const std::string& /*name*/,
                               bool /*environment*/) {}
    virtual void end_texture() {}

    virtual void start_materials() {}
    virtual void end_materials() {}
    virtual void start_diffuse_material(const vec3& /*color*/, const std::string& /*name*/) {}
    virtual void end_diffuse_material() {}
    virtual void start_phong_material(const vec3& /*color*/, float /*shininess*/,
                                      const std::string& /*name*/) {}
    virtual void end_phong_material() {}
    virtual void start_transparent_material(const vec3& /*color*/, float /*density*/,
                                            float /*refraction*/, const std::string& /*name*/) {}
    virtual void end_transparent_material() {}
    virtual void start_linear_combined_material(const std::string& /*material1*/,
                                                float /*weight1*/,
                                                const std::string& /*material2*/,
                                                float /*weight2*/, const std::string& /*name*/) {}
    virtual void end_linear_combined_material() {}

    virtual void start_scene(const std::string& /*camera*/,
                             const std::vector<std::string>& /*lights*/,
                             const vec3& /*background*/, const std::string& /*environment*/) {}
    virtual void end_scene() {}
    // Right after start_scene when the Scene element asks the ray tracer to
    // show cylinders, tori and teapots too (traceAllShapes="true").
    virtual void trace_all_shapes() {}
    virtual void start_shape(const std::string& /*geometry*/, const std::string& /*material*/,
                             const std::string& /*texture*/, const std::string& /*bumpmap*/) {}
    virtual void end_shape() {}
    virtual void start_rotate(const vec3& /*axis*/, float /*angle*/) {}
    virtual void end_rotate() {}
    virtual void start_translate(const vec3& /*vector*/) {}
    virtual void end_translate() {}
    virtual void start_scale(const vec3& /*scale*/) {}
    virtual void end_scale() {}
};
