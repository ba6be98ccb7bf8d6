/*
 * Implements SDLHandler by printing one line to standard output for each start and end event, in
 * the order the parser delivers them. The small wrapper structs F, V, L and S exist only to pick
 * an operator<< that formats a float, a vector, a list of vectors or a list of names. The helpers
 * vec() and list() deduce the template arguments for them. Every event line ends with std::endl,
 * so each line is flushed as its event arrives.
 */
#include "sdl/sdlprinter.h"

#include <iostream>

namespace {

// Floats print as doubles with the stream's default settings: 1 for 1.0.
struct F {
    float f;
};
std::ostream& operator<<(std::ostream& os, F x) { return os << static_cast<double>(x.f); }

// A vector as (x,y,z) or (x,y), without blanks.
template <std::size_t N, typename T>
struct V {
    // Holds a reference, not a copy, so a V must be printed within the full expression that built
    // it while the vector is still alive.
    const cgmath::Vec<N, T>& v;
};
template <std::size_t N, typename T>
std::ostream& operator<<(std::ostream& os, V<N, T> x) {
    os << '(';
    for (std::size_t i = 0; i < N; ++i) {
        if (i) os << ',';
        // Float components go through F, while integer components, such as the indices of an int3,
        // print directly: (0.5,1,0) and (0,1,2).
        if constexpr (std::is_floating_point_v<T>)
            os << F{x.v[i]};
        else
            os << x.v[i];
    }
    return os << ')';
}
// Deduces N and T from the argument, so the print statements can write vec(position) without
// naming the template arguments.
template <std::size_t N, typename T>
V<N, T> vec(const cgmath::Vec<N, T>& v) {
    return V<N, T>{v};
}

// Lists: every element followed by one blank; an empty list prints nothing.
template <std::size_t N, typename T>
struct L {
    // Holds a reference, like V, so it must be printed within the expression that made it.
    const std::vector<cgmath::Vec<N, T>>& l;
};
template <std::size_t N, typename T>
std::ostream& operator<<(std::ostream& os, L<N, T> x) {
    // Each vector, including the last, is followed by a blank. A caller that adds its own " "
    // after a non-empty list therefore leaves two blanks before the next field.
    for (const auto& v : x.l) os << vec(v) << ' ';
    return os;
}
template <std::size_t N, typename T>
L<N, T> list(const std::vector<cgmath::Vec<N, T>>& l) {
    return L<N, T>{l};
}

// Prints names, such as a scene's light names, each followed by a blank; an empty vector prints
// nothing.
struct S {
    const std::vector<std::string>& l;
};
std::ostream& operator<<(std::ostream& os, S x) {
    for (const auto& s : x.l) os << s << ' ';
    return os;
}

// Every line goes through this function, so sending the trace elsewhere means changing only this
// one function.
std::ostream& out() { return std::cout; }

}  // namespace

void SDLPrinter::start_sdl() { out() << "Start SDL" << std::endl; }
void SDLPrinter::end_sdl() { out() << "End SDL" << std::endl; }

void SDLPrinter::start_cameras() { out() << "Start Cameras" << std::endl; }
void SDLPrinter::end_cameras() { out() << "End Cameras" << std::endl; }
void SDLPrinter::start_camera(const vec3& position, const vec3& direction, const vec3& up,
                              float fovy, const std::string& name) {
    // The name comes first, then position, direction, up and fovy in parameter order, e.g. "Start
    // Camera main (0,0,5) (0,0,-1) (0,1,0) 45".
    out() << "Start Camera " << name << " " << vec(position) << " " << vec(direction) << " "
          << vec(up) << " " << F{fovy} << std::endl;
}
void SDLPrinter::end_camera() { out() << "End Camera" << std::endl; }

void SDLPrinter::start_lights() { out() << "Start Lights" << std::endl; }
void SDLPrinter::end_lights() { out() << "End Lights" << std::endl; }
void SDLPrinter::start_directional_light(const vec3& direction, float intensity,
                                         const vec3& color, const std::string& name) {
    // The fields come in parameter order (name, direction, intensity, colour), e.g. "Start
    // Directional Light sun (0,-1,0) 1 (1,1,1)".
    out() << "Start Directional Light " << name << " " << vec(direction) << " " << F{intensity}
          << " " << vec(color) << std::endl;
}
void SDLPrinter::end_directional_light() { out() << "End Directional Light" << std::endl; }
void SDLPrinter::start_point_light(const vec3& position, float intensity, const vec3& color,
                                   const std::string& name) {
    out() << "Start Point Light " << name << " " << vec(position) << " " << F{intensity} << " "
          << vec(color) << std::endl;
}
void SDLPrinter::end_point_light() { out() << "End Point Light" << std::endl; }
void SDLPrinter::start_spot_light(const vec3& position, const vec3& direction, float angle,
                                  float intensity, const vec3& color, const std::string& name) {
    // The angle is printed before the intensity, matching the parameter order rather than the
    // order used by the other light types.
    out() << "Start Spot Light " << name << " " << vec(position) << " " << vec(direction) << " "
          << F{angle} << " " << F{intensity} << " " << vec(color) << std::endl;
}
void SDLPrinter::end_spot_light() { out() << "End Spot Light" << std::endl; }

void SDLPrinter::start_geometry() { out() << "Start Geometry" << std::endl; }
void SDLPrinter::end_geometry() { out() << "End Geometry" << std::endl; }
void SDLPrinter::start_sphere(float radius, const std::string& name) {
    out() << "Start Sphere " << name << " " << F{radius} << std::endl;
}
void SDLPrinter::end_sphere() { out() << "End Sphere" << std::endl; }
void SDLPrinter::start_cylinder(float radius, float height, bool capped,
                                const std::string& name) {
    // The flag prints as 1 or 0 because boolalpha is never set, e.g. "Start Cylinder c 1 2 1" for
    // radius 1, height 2, capped.
    out() << "Start Cylinder " << name << " " << F{radius} << " " << F{height} << " " << capped
          << std::endl;
}
void SDLPrinter::end_cylinder() { out() << "End Cylinder" << std::endl; }
void SDLPrinter::start_cone(float radius, float height, bool capped, const std::string& name) {
    // Same layout as the cylinder, with capped shown as 1 or 0.
    out() << "Start Cone " << name << " " << F{radius} << " " << F{height} << " " << capped
          << std::endl;
}
void SDLPrinter::end_cone() { out() << "End Cone" << std::endl; }
void SDLPrinter::start_torus(float inner_radius, float outer_radius, const std::string& name) {
    out() << "Start Torus " << name << " " << F{inner_radius} << " " << F{outer_radius}
          << std::endl;
}
void SDLPrinter::end_torus() { out() << "End Torus" << std::endl; }
void SDLPrinter::start_teapot(float size, const std::string& name) {
    out() << "Start Teapot " << name << " " << F{size} << std::endl;
}
void SDLPrinter::end_teapot() { out() << "End Teapot" << std::endl; }

// Four lines: the name, then each list of vectors followed by its indices.
// The smooth flag is not shown.
void SDLPrinter::start_indexed_triangle_set(const std::vector<vec3>& coordinates,
                                            const std::vector<vec3>& normals,
                                            const std::vector<vec2>& texture_coordinates,
                                            const std::vector<int3>& coordinate_indices,
                                            const std::vector<int3>& normal_indices,
                                            const std::vector<int3>& texture_coordinate_indices,
                                            bool /*smooth*/, const std::string& name) {
    // A blank follows the name before the line break, so this line always ends in a space.
    out() << "Start Triangle Set " << name << " " << std::endl;
    // The vectors and then their indices, with one extra blank between them, e.g. coordinates
    // (0,0,0) (1,0,0) (0,1,0) and one index triple give "(0,0,0) (1,0,0) (0,1,0)  (0,1,2) ". With
    // both lists empty, only the single separating blank remains after the label.
    out() << "\tcoords:   " << list(coordinates) << " " << list(coordinate_indices) << std::endl;
    out() << "\tnormals:  " << list(normals) << " " << list(normal_indices) << std::endl;
    out() << "\ttextures: " << list(texture_coordinates) << " "
          << list(texture_coordinate_indices) << std::endl;
}
void SDLPrinter::end_indexed_triangle_set() { out() << "End Triangle Set" << std::endl; }

void SDLPrinter::start_textures() { out() << "Start Textures" << std::endl; }
void SDLPrinter::end_textures() { out() << "End Textures" << std::endl; }
void SDLPrinter::start_texture(const std::string& src, const std::string& name,
                               bool /*environment*/) {
    // Unlike most events, the source is printed before the name, and the environment flag is
    // ignored.
    out() << "Start Texture " << src << " " << name << std::endl;
}
void SDLPrinter::end_texture() { out() << "End Texture" << std::endl; }

void SDLPrinter::start_materials() { out() << "Start Materials" << std::endl; }
void SDLPrinter::end_materials() { out() << "End Materials" << std::endl; }
void SDLPrinter::start_diffuse_material(const vec3& color, const std::string& name) {
    out() << "Start Diffuse Material " << name << " " << vec(color) << std::endl;
}
void SDLPrinter::end_diffuse_material() { out() << "End Diffuse Material" << std::endl; }
void SDLPrinter::start_phong_material(const vec3& color, float shininess,
                                      const std::string& name) {
    out() << "Start Phong Material " << name << " " << vec(color) << " " << F{shininess}
          << std::endl;
}
void SDLPrinter::end_phong_material() { out() << "End Phong Material" << std::endl; }
void SDLPrinter::start_linear_combined_material(const std::string& material1, float weight1,
                                                const std::string& material2, float weight2,
                                                const std::string& name) {
    // The name comes first, then each material followed by its weight, e.g. "Start Linear Combined
    // Material mix red 0.3 blue 0.7".
    out() << "Start Linear Combined Material " << name << " " << material1 << " " << F{weight1}
          << " " << material2 << " " << F{weight2} << std::endl;
}
void SDLPrinter::end_linear_combined_material() {
    out() << "End Linear Combined Materials" << std::endl;
}

// The environment name and the bump map are not shown.
void SDLPrinter::start_scene(const std::string& camera, const std::vector<std::string>& lights,
                             const vec3& background, const std::string& /*environment*/) {
    // With no lights, S prints nothing and the two surrounding blanks meet, e.g. "Start Scene cam
    // (0,0,0)".
    out() << "Start Scene " << camera << " " << S{lights} << " " << vec(background) << std::endl;
}
void SDLPrinter::end_scene() { out() << "End Scene" << std::endl; }
void SDLPrinter::start_shape(const std::string& geometry, const std::string& material,
                             const std::string& texture, const std::string& /*bumpmap*/) {
    // The three names are separated by single blanks, so an empty texture name still leaves a
    // trailing blank and keeps the fields in fixed positions.
    out() << "Start Shape " << geometry << " " << material << " " << texture << std::endl;
}
void SDLPrinter::end_shape() { out() << "End Shape" << std::endl; }
void SDLPrinter::start_rotate(const vec3& axis, float angle) {
    // The axis is printed before the angle, e.g. "Start Rotate (0,1,0) 90".
    out() << "Start Rotate " << vec(axis) << " " << F{angle} << std::endl;
}
void SDLPrinter::end_rotate() { out() << "End Rotate" << std::endl; }
void SDLPrinter::start_translate(const vec3& vector) {
    out() << "Start Translate " << vec(vector) << std::endl;
}
void SDLPrinter::end_translate() { out() << "End Translate" << std::endl; }
void SDLPrinter::start_scale(const vec3& scale) {
    out() << "Start Scale " << vec(scale) << std::endl;
}
void SDLPrinter::end_scale() { out() << "End Scale" << std::endl; }
