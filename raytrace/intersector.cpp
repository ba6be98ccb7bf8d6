// Intersection of a ray with each kind of shape, in the shape's own space.
#include "raytrace/raycaster.h"

#include <cmath>

#include "raytrace/cylinderhit.h"
#include "raytrace/hitlimits.h"
#include "raytrace/teapothit.h"
#include "raytrace/torushit.h"
#include "scene/mesh.h"
#include "scene/objects.h"

namespace {

constexpr double T_MIN = RAY_T_MIN;

// Spherical texture coordinates of a unit direction: v = 1 at the +z pole and
// 0 at the -z pole, u once round the z axis starting at +x.
void spherical_uv(const Vec3f& n, float& u, float& v) {
    // Rounding can push |n.z| a hair past 1: clamp so that the root stays real
    float s = 1 - n[2] * n[2];
    float theta = std::atan2(std::sqrt(s > 0 ? s : 0.0f), n[2]);
    v = (3.141592653589793 - theta) * 0.3183098;
    float phi = std::atan2(n[1], n[0]);
    u = (phi >= 0 ? phi : phi + 6.283185) * 0.1591549;
}

}  // namespace

// Sphere of the given radius at the origin

void RayIntersector::render_sphere(const Sphere* sphere) {
    float t;
    bool outside;
    if (sphere_t(h.origin, h.direction, sphere->radius, t, outside)) sphere_hit(t, outside);
}

void RayIntersector::sphere_hit(float t, bool outside) {
    const Vec3f& o = h.origin;
    const Vec3f& d = h.direction;
    h.outside = outside;
    h.t = t;
    if (h.details) {
        h.point = o + t * d;
        h.distance = t * cgmath::length(d);
        h.normal = (1.0f / cgmath::length(h.point)) * h.point;
        if (uv) spherical_uv(h.normal, h.u, h.v);
    }
    h.hit = true;
}

// Cone: base disc of radius r at z = 0, apex at (0, 0, height)

void RayIntersector::render_cone(const Cone* cone) {
    const Vec3f& o = h.origin;
    const Vec3f& d = h.direction;
    const float r = cone->radius, ht = cone->height;
    const float len = cgmath::length(d);

    // Lateral surface: the quadric h^2 x^2 + h^2 y^2 - r^2 (z - h)^2 = 0, cut to
    // 0 <= z <= h
    Vec3f q(ht * ht, ht * ht, -r * r);
    Vec3f oc = o - Vec3f(0, 0, ht);
    float a = terdot(d, q, d), b = terdot(oc, q, d), c = terdot(oc, q, oc);
    float disc = b * b - a * c;
    bool lateral = false;
    float t = 0;
    if (disc >= 0) {
        float root = std::sqrt(disc);
        auto on_side = [&](float tt) {
            float z = o[2] + tt * d[2];
            return tt > T_MIN && z >= 0 && z <= ht;
        };
        float t1 = (-b - root) / a, t2 = (root - b) / a;
        if (on_side(t1)) {
            t = t1;
            lateral = true;
            h.outside = true;
        } else if (on_side(t2)) {
            t = t2;
            lateral = true;
            h.outside = false;
        }
    }
    float lateral_distance = t * len;
    if (lateral) {
        h.t = t;
        if (h.details) {
            h.point = o + t * d;
            h.distance = lateral_distance;
            // Gradient of the quadric, scaled by 1 / (2 h^2)
            const Vec3f& p = h.point;
            h.normal = cgmath::normalize(Vec3f(p[0], p[1], (r * r) / (ht * ht) * (ht - p[2])));
            if (uv) {
                float phi = std::atan2(h.normal[1], h.normal[0]);
                h.u = (phi >= 0 ? phi : phi + 6.283185) * 0.1591549;
                h.v = p[2] / ht;
            }
        }
        h.hit = true;
    }

    // Base disc, in front of the origin and nearer than the lateral hit
    if (d[2] != 0) {
        float td = -o[2] / d[2];
        if (td > T_MIN) {
            Vec3f p = o + td * d;
            float dist = td * len;
            if (p[0] * p[0] + p[1] * p[1] <= r * r && (!lateral || dist < lateral_distance)) {
                h.t = td;
                if (h.details) {
                    h.point = p;
                    h.distance = dist;
                    h.normal = Vec3f(0, 0, -1);
                }
                h.hit = true;
            }
        }
    }
}

void RayIntersector::render_indexed_triangle_set(IndexedTriangleSet* set) {
    set->hit(h, below, reciprocals, walk);
}

void RayIntersector::render_cylinder(const Cylinder* cylinder) {
    if (all_shapes) hit_cylinder(*cylinder, h);
}

void RayIntersector::render_torus(const Torus* torus) {
    if (all_shapes) hit_torus(*torus, h);
}

void RayIntersector::render_teapot(const Teapot* teapot) {
    if (all_shapes) hit_teapot(*teapot, h, below);
}
