// Carrying a ray through the scene graph: the chains of transformations
// and the walk that keeps the nearest hit.
#include "raytrace/raycaster.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "scene/scene.h"
#include "scene/shape.h"
#include "scene/transformations.h"

namespace {

thread_local unsigned long long rays_cast = 0;

// Degrees to radians with pi taken as 3.1416.
constexpr double DEG_TO_RAD = 0.017453333333333335;

Vec3f mul(const Vec3f& a, const Vec3f& b) { return Vec3f(a[0] * b[0], a[1] * b[1], a[2] * b[2]); }
Vec3f div(const Vec3f& a, const Vec3f& b) { return Vec3f(a[0] / b[0], a[1] / b[1], a[2] / b[2]); }

// Unit length unless the vector is zero (a record without a hit has no normal).
Vec3f renormalize(const Vec3f& n) {
    float len2 = n.dot(n);
    return len2 > 0 ? (1.0f / std::sqrt(len2)) * n : n;
}

}  // namespace

unsigned long long rays_cast_by_this_thread() { return rays_cast; }

// Chain steps

ChainStep ChainStep::of(const Translation* node) { return ChainStep{TRANSLATION, node->offset, {}, {}}; }

// The node turns its subtree counter-clockwise while `rotate` turns clockwise:
// entering undoes the node's rotation, leaving re-applies it.
ChainStep ChainStep::of(const Rotation* node) {
    ChainStep s{ROTATION, Vec3f(), {}, {}};
    s.in.set(node->axis, float(node->angle * DEG_TO_RAD));
    s.out.set(node->axis, float(-node->angle * DEG_TO_RAD));
    return s;
}

ChainStep ChainStep::of(const Scaling* node) { return ChainStep{SCALING, node->factors, {}, {}}; }

// Points and directions are divided by the factors on the way in; normals
// transform by the inverse transpose, so they are divided on the way out.
void ChainStep::enter_other(Vec3f& origin, Vec3f& direction) const {
    switch (kind) {
    case TRANSLATION: origin -= v; break;
    case ROTATION:
        origin = rotate_v(origin, in);
        direction = rotate_v(direction, in);
        break;
    case SCALING:
        origin = div(origin, v);
        direction = div(direction, v);
        break;
    }
}

void ChainStep::leave(Vec3f& point, Vec3f& normal) const {
    switch (kind) {
    case TRANSLATION: point += v; break;
    case ROTATION:
        point = rotate_v(point, out);
        normal = rotate_v(normal, out);
        break;
    case SCALING:
        point = mul(point, v);
        normal = renormalize(div(normal, v));
        break;
    }
}

// Caster

namespace {

// The steps entered by the walk in progress on this thread and the rays they
// replaced. Kept between casts, so that a walk allocates nothing once they
// have grown to the graph's depth. Their length is kept apart as well, in a
// plain thread-local: every cast reads it, and reading it there needs no
// check that the lists are made yet.
thread_local std::size_t walk_depth = 0;
thread_local std::vector<ChainStep> walk_steps;
thread_local std::vector<Ray> walk_rays;

}  // namespace

std::size_t RayCaster::begin_cast() {
    ++rays_cast;
    return walk_depth;
}

// A walk broken off by an exception leaves its steps behind: drop them.
RayCaster::~RayCaster() {
    if (walk_depth > base_) {
        walk_steps.resize(base_);
        walk_rays.resize(base_);
        walk_depth = base_;
    }
}

void RayCaster::enter(const ChainStep& step) {
    walk_steps.push_back(step);
    try {
        walk_rays.push_back(ray_);
    } catch (...) {
        walk_steps.pop_back();
        throw;
    }
    ++walk_depth;
    step.enter(ray_.origin, ray_.direction);
}

void RayCaster::leave() {
    if (walk_depth <= base_) return;
    ray_ = walk_rays.back();
    walk_rays.pop_back();
    walk_steps.pop_back();
    --walk_depth;
}

void RayCaster::start_translation(const Translation* node) { enter(ChainStep::of(node)); }
void RayCaster::end_translation(const Translation*) { leave(); }
void RayCaster::start_rotation(const Rotation* node) { enter(ChainStep::of(node)); }
void RayCaster::end_rotation(const Rotation*) { leave(); }
void RayCaster::start_scaling(const Scaling* node) { enter(ChainStep::of(node)); }
void RayCaster::end_scaling(const Scaling*) { leave(); }

bool RayCaster::blocked() const {
    return below_ >= 0 && h.hit && in_shadow_range(h.t, below_);
}

void RayCaster::start_shape(const Shape* shape) {
    if (!shape->geometry) return;
    // The plain walk takes no shortcut, so that it stays the reference
    const bool shortcut = below_ >= 0 && walk_ == Walk::fast;
    if (shortcut && blocked()) return;
    RayIntersector in(ray_);
    in.all_shapes = all_shapes_;
    in.uv = shape->texture || shape->texture2;
    in.walk = walk_;
    if (shortcut) {
        // Only whether some hit lies in range counts: no point, normal or u, v
        in.below = below_;
        in.h.details = false;
    }
    shape->geometry->display(&in);
    if (in.h.hit) offer(in.h, shape, walk_steps.data() + base_, walk_steps.size() - base_);
}

void RayCaster::offer(const RayHit& local, const Shape* shape, const ChainStep* chain,
                      std::size_t n) {
    if (h.hit && !(local.t < h.t)) return;
    // The world ray, the details asked for and the depth stay
    h.take_outcome(local);
    h.shape = shape;
    if (!h.details) return;
    for (std::size_t i = n; i-- > 0;) chain[i].leave(h.point, h.normal);
    h.distance = h.t * cgmath::length(h.direction);
}
