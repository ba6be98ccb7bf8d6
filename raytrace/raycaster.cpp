#include "raytrace/raycaster.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "raytrace/cylinderhit.h"
#include "raytrace/hitlimits.h"
#include "raytrace/teapothit.h"
#include "raytrace/torushit.h"
#include "scene/mesh.h"
#include "scene/objects.h"
#include "scene/scene.h"
#include "scene/shape.h"
#include "scene/transformations.h"

namespace {

thread_local unsigned long long rays_cast = 0;

// Degrees to radians with pi taken as 3.1416.
constexpr double DEG_TO_RAD = 0.017453333333333335;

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
void ChainStep::enter(Vec3f& origin, Vec3f& direction) const {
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
// have grown to the graph's depth.
thread_local std::vector<ChainStep> walk_steps;
thread_local std::vector<Ray> walk_rays;

}  // namespace

RayCaster::RayCaster(const Ray& ray, bool details)
    : h(ray, details), ray_(ray), base_(walk_steps.size()) {
    ++rays_cast;
}

// A walk broken off by an exception leaves its steps behind: drop them.
RayCaster::~RayCaster() {
    if (walk_steps.size() > base_) {
        walk_steps.resize(base_);
        walk_rays.resize(base_);
    }
}

void RayCaster::enter(const ChainStep& step) {
    walk_steps.push_back(step);
    walk_rays.push_back(ray_);
    step.enter(ray_.origin, ray_.direction);
}

void RayCaster::leave() {
    if (walk_steps.size() <= base_) return;
    ray_ = walk_rays.back();
    walk_rays.pop_back();
    walk_steps.pop_back();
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
    const Ray world{h.origin, h.direction};
    const bool details = h.details;
    const int depth = h.depth;
    h = local;
    h.origin = world.origin;
    h.direction = world.direction;
    h.details = details;
    h.depth = depth;
    h.shape = shape;
    if (!details) return;
    for (std::size_t i = n; i-- > 0;) chain[i].leave(h.point, h.normal);
    h.distance = h.t * cgmath::length(world.direction);
}

// Shape hierarchy

namespace {

constexpr float INF = std::numeric_limits<float>::infinity();

// Entry parameter of the ray into the box widened by `pad`, within [0, limit];
// INF when it misses. A NaN from a zero direction component on a box plane
// sets no bound, which errs towards visiting.
inline float enter_box(const float* min, const float* max, const float* org, const float* inv,
                       const bool* negative, float pad, float limit) {
    float lower = 0, upper = limit;
    for (int k = 0; k < 3; ++k) {
        float lo = min[k] - pad, hi = max[k] + pad;
        float tnear = ((negative[k] ? hi : lo) - org[k]) * inv[k];
        float tfar = ((negative[k] ? lo : hi) - org[k]) * inv[k];
        if (tnear > lower) lower = tnear;
        if (tfar < upper) upper = tfar;
    }
    return lower <= upper ? lower : INF;
}

// Culling slack relative to the nearest t: a box entered up to this factor
// beyond it is still visited, so rounding never drops a nearer or equal hit.
constexpr float T_SLACK = 1.001f;
// Relative widening of boxes for the rounding of the chain's arithmetic.
constexpr float BOX_SLACK = 1e-4f;

float half_area(const float* lo, const float* hi) {
    float x = hi[0] - lo[0], y = hi[1] - lo[1], z = hi[2] - lo[2];
    return x * y + y * z + z * x;
}

}  // namespace

CastProgram::CastProgram(Scene* scene) : scene(scene) {
    scene->execute(this);
    chain.clear();
    chain.shrink_to_fit();
    order.reserve(entries.size());
    for (unsigned i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        bool finite = true;
        for (int k = 0; k < 3; ++k) finite = finite && std::isfinite(e.min[k]) && std::isfinite(e.max[k]);
        if (!finite) {
            unbounded.push_back(i);
            continue;
        }
        order.push_back(i);
    }
    if (!order.empty()) build(0, static_cast<unsigned>(order.size()), 0);
}

void CastProgram::start_shape(const Shape* shape) {
    const Geometry* g = shape->geometry;
    if (!g) return;
    // The shape's own box; geometry that rays never hit is left out
    float lo[3], hi[3];
    float radius = 0;
    bool sphere = false;
    if (auto s = dynamic_cast<const Sphere*>(g)) {
        float r = std::fabs(s->radius);
        for (int k = 0; k < 3; ++k) lo[k] = -r, hi[k] = r;
        radius = s->radius;
        sphere = true;
    } else if (auto c = dynamic_cast<const Cone*>(g)) {
        float r = std::fabs(c->radius);
        lo[0] = lo[1] = -r;
        hi[0] = hi[1] = r;
        lo[2] = std::min(0.0f, c->height);
        hi[2] = std::max(0.0f, c->height);
    } else if (auto m = dynamic_cast<const IndexedTriangleSet*>(g)) {
        if (!m->bvh->left) return;  // empty: never hit
        for (int k = 0; k < 3; ++k) lo[k] = m->bvh->box.min[k], hi[k] = m->bvh->box.max[k];
    } else if (!scene->trace_all_shapes) {
        return;  // cylinders, tori and teapots: rays pass through them
    } else {
        BBox box;
        if (auto cyl = dynamic_cast<const Cylinder*>(g)) box = cylinder_bounds(*cyl);
        else if (auto torus = dynamic_cast<const Torus*>(g)) box = torus_bounds(*torus);
        else if (auto pot = dynamic_cast<const Teapot*>(g)) box = teapot_bounds(*pot);
        else return;
        for (int k = 0; k < 3; ++k) lo[k] = box.min[k], hi[k] = box.max[k];
    }

    Entry e{shape, static_cast<unsigned>(steps.size()), static_cast<unsigned>(chain.size()),
            radius, sphere, {}, {}};
    steps.insert(steps.end(), chain.begin(), chain.end());

    // World bounds: the corners carried out through the chain, widened by a
    // share of the magnitudes involved
    float scale = 0;
    for (int k = 0; k < 3; ++k) scale = std::max({scale, std::fabs(lo[k]), std::fabs(hi[k])});
    for (const ChainStep& step : chain)
        if (step.kind == ChainStep::TRANSLATION)
            scale += std::max({std::fabs(step.v[0]), std::fabs(step.v[1]), std::fabs(step.v[2])});
    for (int k = 0; k < 3; ++k) e.min[k] = INF, e.max[k] = -INF;
    for (int corner = 0; corner < 8; ++corner) {
        Vec3f p((corner & 1) ? hi[0] : lo[0], (corner & 2) ? hi[1] : lo[1],
                (corner & 4) ? hi[2] : lo[2]);
        Vec3f n;
        for (std::size_t i = chain.size(); i-- > 0;) chain[i].leave(p, n);
        for (int k = 0; k < 3; ++k) {
            // NaN stays: the entry is then tested by every ray
            if (!(p[k] >= e.min[k])) e.min[k] = std::isnan(p[k]) ? p[k] : std::min(e.min[k], p[k]);
            if (!(p[k] <= e.max[k])) e.max[k] = std::isnan(p[k]) ? p[k] : std::max(e.max[k], p[k]);
            scale = std::max(scale, std::fabs(p[k]));
        }
    }
    // A sphere only turned and moved keeps its shape: its centre carried out,
    // plus the radius, bounds it tighter than its turned cube
    bool rigid = true;
    for (const ChainStep& step : chain) rigid = rigid && step.kind != ChainStep::SCALING;
    if (sphere && rigid) {
        Vec3f c, n;
        for (std::size_t i = chain.size(); i-- > 0;) chain[i].leave(c, n);
        float r = std::fabs(radius);
        for (int k = 0; k < 3; ++k) {
            e.min[k] = std::max(e.min[k], c[k] - r);
            e.max[k] = std::min(e.max[k], c[k] + r);
        }
    }
    float pad = BOX_SLACK * scale;
    for (int k = 0; k < 3; ++k) {
        e.min[k] -= pad;
        e.max[k] += pad;
    }
    entries.push_back(e);
}

// Splits order[begin, end) where the surface area heuristic puts it: every
// boundary between the entries sorted by centre along each axis is weighed by
// the areas and counts of the two sides. Deep down, halving by count keeps
// the depth within the stack (at most 40 + log2 of the count).
unsigned CastProgram::build(unsigned begin, unsigned end, int depth) {
    unsigned at = static_cast<unsigned>(nodes.size());
    nodes.push_back(Node{});
    Node n{{INF, INF, INF}, {-INF, -INF, -INF}, begin, end - begin};
    for (unsigned i = begin; i < end; ++i) {
        const Entry& e = entries[order[i]];
        for (int k = 0; k < 3; ++k) {
            n.min[k] = std::min(n.min[k], e.min[k]);
            n.max[k] = std::max(n.max[k], e.max[k]);
        }
    }
    const unsigned count = end - begin;
    if (count > 2) {
        auto by_centre = [&](int axis) {
            return [this, axis](unsigned a, unsigned b) {
                const Entry& ea = entries[a];
                const Entry& eb = entries[b];
                float ca = ea.min[axis] + ea.max[axis], cb = eb.min[axis] + eb.max[axis];
                return ca < cb || (ca == cb && a < b);
            };
        };
        int best_axis = 0;
        unsigned best_mid = begin + count / 2;
        // The sweep sorts the range three times per node: for very many
        // shapes the upper levels halve by count along the widest axis
        if (count > 4096) {
            float cmin[3] = {INF, INF, INF}, cmax[3] = {-INF, -INF, -INF};
            for (unsigned i = begin; i < end; ++i) {
                const Entry& e = entries[order[i]];
                for (int k = 0; k < 3; ++k) {
                    cmin[k] = std::min(cmin[k], e.min[k] + e.max[k]);
                    cmax[k] = std::max(cmax[k], e.min[k] + e.max[k]);
                }
            }
            for (int k = 1; k < 3; ++k)
                if (cmax[k] - cmin[k] > cmax[best_axis] - cmin[best_axis]) best_axis = k;
        } else if (depth < 40) {
            // Areas of the right-hand sides, then a sweep from the left
            std::vector<float> right(count);
            float best_cost = INF;
            for (int axis = 0; axis < 3; ++axis) {
                std::sort(order.begin() + begin, order.begin() + end, by_centre(axis));
                float lo[3] = {INF, INF, INF}, hi[3] = {-INF, -INF, -INF};
                for (unsigned i = end; i-- > begin + 1;) {
                    const Entry& e = entries[order[i]];
                    for (int k = 0; k < 3; ++k) {
                        lo[k] = std::min(lo[k], e.min[k]);
                        hi[k] = std::max(hi[k], e.max[k]);
                    }
                    right[i - begin] = half_area(lo, hi);
                }
                for (int k = 0; k < 3; ++k) lo[k] = INF, hi[k] = -INF;
                for (unsigned i = begin; i + 1 < end; ++i) {
                    const Entry& e = entries[order[i]];
                    for (int k = 0; k < 3; ++k) {
                        lo[k] = std::min(lo[k], e.min[k]);
                        hi[k] = std::max(hi[k], e.max[k]);
                    }
                    unsigned left_count = i + 1 - begin;
                    float cost = half_area(lo, hi) * left_count + right[i + 1 - begin] * (count - left_count);
                    if (cost < best_cost) {
                        best_cost = cost;
                        best_axis = axis;
                        best_mid = i + 1;
                    }
                }
            }
        }
        std::nth_element(order.begin() + begin, order.begin() + best_mid, order.begin() + end,
                         by_centre(best_axis));
        build(begin, best_mid, depth + 1);
        n.first = build(best_mid, end, depth + 1);
        n.count = 0;
    }
    nodes[at] = n;
    return at;
}

// Tests one entry with the ray carried through its chain; returns true when
// the hit kept settles a shadow query.
bool CastProgram::test(unsigned index, const Ray& world, const RayReciprocals& rec, float below,
                       RayHit& best, int& best_entry) const {
    const Entry& e = entries[index];
    Vec3f o = world.origin, d = world.direction;
    for (unsigned i = e.first; i < e.first + e.count; ++i) steps[i].enter(o, d);
    if (e.sphere) {
        // The first lines of the sphere test: no real root, no hit
        float a = d.dot(d), b = o.dot(d), c = o.dot(o) - e.radius * e.radius;
        float disc = b * b - a * c;
        if (!(disc >= 0)) return false;
    }
    RayIntersector in(Ray{o, d});
    in.all_shapes = scene->trace_all_shapes;
    in.below = below;
    if (below >= 0) in.h.details = false;
    if (e.count == 0) in.reciprocals = &rec;  // the world ray itself
    e.shape->geometry->display(&in);
    if (!in.h.hit) return false;
    if (best_entry < 0 || in.h.t < best.t || (in.h.t == best.t && int(index) < best_entry)) {
        best = in.h;
        best_entry = static_cast<int>(index);
    }
    return below >= 0 && in_shadow_range(best.t, below);
}

void CastProgram::run(RayCaster& c) const {
    const Ray world{c.h.origin, c.h.direction};
    const RayReciprocals rec(world.direction);
    const float below = c.shadow_range();
    RayHit best;
    int best_entry = -1;

    auto finish = [&] {
        if (best_entry >= 0) {
            const Entry& e = entries[best_entry];
            c.offer(best, e.shape, steps.data() + e.first, e.count);
        }
    };
    for (unsigned i : unbounded)
        if (test(i, world, rec, below, best, best_entry)) return finish();
    if (nodes.empty()) return finish();

    float org[3];
    const float* inv = rec.inv;
    const bool* negative = rec.negative;
    float reach = 0;
    for (int k = 0; k < 3; ++k) {
        org[k] = world.origin[k];
        reach = std::max(reach, std::fabs(org[k]));
    }
    // The chain's rounding grows with the size of the ray's coordinates too
    const float pad = BOX_SLACK * reach;
    const float range = below >= 0 && below != INF ? below * T_SLACK : INF;
    auto limit = [&] { return best_entry >= 0 ? std::min(range, best.t * T_SLACK) : range; };

    // Depth-first, nearer child first; far children wait with their entry t
    struct Pending {
        unsigned node;
        float t;
    };
    Pending stack[STACK];
    int sp = 0;
    const Node& root = nodes[0];
    float t0 = enter_box(root.min, root.max, org, inv, negative, pad, limit());
    if (t0 == INF) return finish();
    stack[sp++] = {0, t0};
    while (sp > 0) {
        Pending p = stack[--sp];
        if (p.t > limit()) continue;
        const Node* n = &nodes[p.node];
        while (n->count == 0) {
            unsigned a = static_cast<unsigned>(n - nodes.data()) + 1, b = n->first;
            float lim = limit();
            float ta = enter_box(nodes[a].min, nodes[a].max, org, inv, negative, pad, lim);
            float tb = enter_box(nodes[b].min, nodes[b].max, org, inv, negative, pad, lim);
            if (tb < ta) {
                std::swap(a, b);
                std::swap(ta, tb);
            }
            if (ta == INF) {
                n = nullptr;
                break;
            }
            if (tb != INF) stack[sp++] = {b, tb};
            n = &nodes[a];
        }
        if (!n) continue;
        for (unsigned i = n->first; i < n->first + n->count; ++i)
            if (test(order[i], world, rec, below, best, best_entry)) return finish();
    }
    finish();
}

void cast_through(Scene* scene, RayCaster& caster, const Casting& casting) {
    caster.set_all_shapes(scene->trace_all_shapes);
    caster.set_walk(casting.walk);
    if (casting.program && casting.program->scene == scene && casting.walk == Walk::fast)
        casting.program->run(caster);
    else
        scene->execute(&caster);
}
