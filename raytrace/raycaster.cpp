#include "raytrace/raycaster.h"

#include <cmath>
#include <limits>

#include "scene/mesh.h"
#include "scene/objects.h"
#include "scene/scene.h"
#include "scene/shape.h"
#include "scene/transformations.h"

namespace {

thread_local unsigned long long rays_cast = 0;

// Degrees to radians with pi taken as 3.1416.
constexpr double DEG_TO_RAD = 0.017453333333333335;

// Smallest ray parameter of a hit: secondary rays must not meet the surface
// they start on.
constexpr double T_MIN = 0.00001;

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

Vec3f mul(const Vec3f& a, const Vec3f& b) { return Vec3f(a[0] * b[0], a[1] * b[1], a[2] * b[2]); }
Vec3f div(const Vec3f& a, const Vec3f& b) { return Vec3f(a[0] / b[0], a[1] / b[1], a[2] / b[2]); }

// Unit length unless the vector is zero (a record without a hit has no normal).
Vec3f renormalize(const Vec3f& n) {
    float len2 = n.dot(n);
    return len2 > 0 ? (1.0f / std::sqrt(len2)) * n : n;
}

}  // namespace

unsigned long long rays_cast_by_this_thread() { return rays_cast; }

// Sphere of the given radius at the origin

void RayIntersector::render_sphere(const Sphere* sphere) {
    if (cones_only) return;
    const Vec3f& o = h.origin;
    const Vec3f& d = h.direction;
    float r = sphere->radius;

    // Roots of |o + t d|^2 = r^2, nearer one first
    float a = d.dot(d), b = o.dot(d), c = o.dot(o) - r * r;
    float disc = b * b - a * c;
    if (!(disc >= 0)) return;
    float root = std::sqrt(disc);
    float t = (-b - root) / a;
    if (t > T_MIN) {
        h.outside = true;
    } else {
        t = (root - b) / a;
        if (!(t > T_MIN)) return;
        h.outside = false;
    }

    h.t = t;
    if (h.details) {
        h.point = o + t * d;
        h.distance = t * cgmath::length(d);
        h.normal = (1.0f / cgmath::length(h.point)) * h.point;
        spherical_uv(h.normal, h.u, h.v);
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
            float phi = std::atan2(h.normal[1], h.normal[0]);
            h.u = (phi >= 0 ? phi : phi + 6.283185) * 0.1591549;
            h.v = p[2] / ht;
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
    if (cones_only) return;
    set->hit(h, below);
}

// Caster

RayCaster::RayCaster(const Ray& ray, bool details) : h(ray, details) { ++rays_cast; }

void RayCaster::start_translation(const Translation* node) {
    h.origin -= node->offset;
    h.point -= node->offset;
}

void RayCaster::end_translation(const Translation* node) {
    h.origin += node->offset;
    h.point += node->offset;
}

// The node turns its subtree counter-clockwise while `rotate` turns clockwise:
// entering undoes the node's rotation, leaving re-applies it.
void RayCaster::start_rotation(const Rotation* node) {
    float angle = node->angle * DEG_TO_RAD;
    h.origin = rotate(h.origin, node->axis, angle);
    h.direction = rotate(h.direction, node->axis, angle);
    h.point = rotate(h.point, node->axis, angle);
    h.normal = rotate(h.normal, node->axis, angle);
}

void RayCaster::end_rotation(const Rotation* node) {
    float angle = -node->angle * DEG_TO_RAD;
    h.origin = rotate(h.origin, node->axis, angle);
    h.direction = rotate(h.direction, node->axis, angle);
    h.point = rotate(h.point, node->axis, angle);
    h.normal = rotate(h.normal, node->axis, angle);
}

// Points and directions are divided by the factors on the way in; normals
// transform by the inverse transpose, so they are multiplied. The ray
// parameter t stays the same, the distance follows the new direction.
void RayCaster::start_scaling(const Scaling* node) {
    const Vec3f& s = node->factors;
    h.origin = div(h.origin, s);
    h.direction = div(h.direction, s);
    h.point = div(h.point, s);
    h.normal = renormalize(mul(h.normal, s));
    h.distance = h.t * cgmath::length(h.direction);
}

void RayCaster::end_scaling(const Scaling* node) {
    const Vec3f& s = node->factors;
    h.origin = mul(h.origin, s);
    h.direction = mul(h.direction, s);
    h.point = mul(h.point, s);
    h.normal = renormalize(div(h.normal, s));
    h.distance = h.t * cgmath::length(h.direction);
}

bool RayCaster::blocked() const {
    return h.hit && h.t >= 0 &&
           (h.t < below_ || below_ == std::numeric_limits<float>::infinity());
}

void RayCaster::start_shape(const Shape* shape) {
    if (!shape->geometry) return;
    RayIntersector in(Ray{h.origin, h.direction});
    // The shortcuts of shadow queries follow the hierarchy's switch, so that
    // the plain walk stays available for comparison
    if (below_ >= 0 && BVH::cull) {
        in.below = below_;
        in.cones_only = blocked();
    }
    shape->geometry->display(&in);
    // Ties keep the shape visited first
    if (!in.h.hit) return;
    if (h.hit && !(in.h.distance < h.distance)) return;
    int depth = h.depth;
    h = in.h;
    h.depth = depth;
    h.shape = shape;
}

// Recorded walk

CastProgram::CastProgram(Scene* scene) : scene(scene) { scene->execute(this); }

void CastProgram::start_shape(const Shape* shape) {
    if (!shape->geometry) return;
    if (auto sphere = dynamic_cast<const Sphere*>(shape->geometry)) add(SPHERE, shape, sphere->radius);
    else add(SHAPE, shape);
}

void CastProgram::run(RayCaster& c) const {
    for (const Step& step : steps) {
        switch (step.kind) {
        case START_TRANSLATION: c.RayCaster::start_translation(static_cast<const Translation*>(step.node)); break;
        case END_TRANSLATION: c.RayCaster::end_translation(static_cast<const Translation*>(step.node)); break;
        case START_ROTATION: c.RayCaster::start_rotation(static_cast<const Rotation*>(step.node)); break;
        case END_ROTATION: c.RayCaster::end_rotation(static_cast<const Rotation*>(step.node)); break;
        case START_SCALING: c.RayCaster::start_scaling(static_cast<const Scaling*>(step.node)); break;
        case END_SCALING: c.RayCaster::end_scaling(static_cast<const Scaling*>(step.node)); break;
        case SPHERE: {
            // The first lines of the sphere test: no real root, no hit
            const Vec3f& o = c.h.origin;
            const Vec3f& d = c.h.direction;
            float r = step.radius;
            float a = d.dot(d), b = o.dot(d), cc = o.dot(o) - r * r;
            float disc = b * b - a * cc;
            if (!(disc >= 0)) break;
            c.RayCaster::start_shape(static_cast<const Shape*>(step.node));
            break;
        }
        case SHAPE: c.RayCaster::start_shape(static_cast<const Shape*>(step.node)); break;
        }
    }
}

namespace {
thread_local const CastProgram* installed = nullptr;
}

CastProgramScope::CastProgramScope(const CastProgram* program) : saved(installed) {
    installed = program;
}

CastProgramScope::~CastProgramScope() { installed = saved; }

void cast_through(Scene* scene, RayCaster& caster) {
    if (installed && installed->scene == scene) installed->run(caster);
    else scene->execute(&caster);
}
