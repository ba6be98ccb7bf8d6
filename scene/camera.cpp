#include "scene/camera.h"

using vec3 = cgmath::Vec<3, float>;

namespace {

// v scaled to unit length (multiplication by the reciprocal length).
vec3 unit(const vec3& v) { return (1.0f / std::sqrt(v.dot(v))) * v; }

}  // namespace

Camera::Camera(const std::string& name, const vec3& position, const vec3& direction,
               const vec3& up, float fovy, float aspect)
    : NamedObject(name), position(position), up(up), fovy(fovy), aspect(aspect) {
    // Foot of the perpendicular from the origin onto the viewing line.
    float t = -position.dot(direction) / direction.dot(direction);
    look_at = position + t * direction;
}

void Camera::forward(float d) {
    vec3 f = unit(look_at - position);
    position += d * f;
    look_at += d * f;
}

void Camera::strafe(float d) {
    vec3 s = unit(cgmath::Vec_Cross(look_at - position, up));
    position += d * s;
    look_at += d * s;
}

void Camera::pitch(float a) {
    vec3 s = unit(cgmath::Vec_Cross(look_at - position, up));
    look_at = rotate(look_at, position, s, a);
}

void Camera::yaw(float a) { look_at = rotate(look_at, position, unit(up), a); }

void Camera::zoom(float f) { position += f * (look_at - position); }

void Camera::orbit_h(float a) { position = rotate(position, look_at, unit(up), a); }

void Camera::orbit_v(float a) {
    vec3 d0 = look_at - position;
    vec3 s = unit(cgmath::Vec_Cross(d0, up));
    position = rotate(position, look_at, s, a);
    vec3 d1 = look_at - position;

    // Did the viewing direction cross the up axis? N lies in the plane of up
    // and the old direction, perpendicular to up; t is where the segment from
    // d0 to d1 meets the plane through the up axis with normal N.
    vec3 n = cgmath::Vec_Cross(up, cgmath::Vec_Cross(up, d0));
    float t = n.dot(d0) * (1.0f / n.dot(d0 - d1));
    if (t > 0 && t < 1) up = -up;
}
