// The shapes of a scene gathered into a hierarchy of boxes, and casting rays
// through it.
#include "raytrace/raycaster.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "raytrace/cylinderhit.h"
#include "raytrace/teapothit.h"
#include "raytrace/torushit.h"
#include "scene/mesh.h"
#include "scene/objects.h"
#include "scene/scene.h"
#include "scene/shape.h"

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
    // The world ray itself is read in place: copying it to be read back at
    // once would stall on store forwarding
    auto prepare = [&](const Ray& ray) {
        if (e.sphere) {
            // The first lines of the sphere test: no real root, no hit
            const Vec3f& o = ray.origin;
            const Vec3f& d = ray.direction;
            float a = d.dot(d), b = o.dot(d), c = o.dot(o) - e.radius * e.radius;
            float disc = b * b - a * c;
            if (!(disc >= 0)) return false;
        }
        return true;
    };
    Ray local = world;
    if (e.count > 0) {
        for (unsigned i = e.first; i < e.first + e.count; ++i) steps[i].enter(local.origin, local.direction);
    }
    const Ray& ray = e.count > 0 ? local : world;
    if (!prepare(ray)) return false;
    RayIntersector in(ray);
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
