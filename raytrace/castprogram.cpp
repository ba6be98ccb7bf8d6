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

// Culling slack relative to the nearest t: a box entered up to this factor
// beyond it is still visited, so rounding never drops a nearer or equal hit.
constexpr float T_SLACK = 1.001f;
// Relative widening of boxes for the rounding of the chain's arithmetic.
constexpr float BOX_SLACK = 1e-4f;
// Shapes per leaf of the hierarchy: one SSE test of four boxes costs about
// as much as one sphere test.
constexpr int LEAF_SIZE = 1;

}  // namespace

CastProgram::CastProgram(Scene* scene) : scene(scene) {
    scene->execute(this);
    chain.clear();
    chain.shrink_to_fit();
    std::vector<PrimRef> prims;
    for (unsigned i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        bool finite = true;
        for (int k = 0; k < 3; ++k) finite = finite && std::isfinite(e.min[k]) && std::isfinite(e.max[k]);
        if (!finite) {
            unbounded.push_back(i);
            continue;
        }
        PrimRef p;
        for (int k = 0; k < 3; ++k) p.box[k] = e.min[k], p.box[3 + k] = e.max[k];
        p.index = static_cast<int>(i);
        prims.push_back(p);
    }
    std::vector<BoxNode> nodes;
    build_box_tree(prims, LEAF_SIZE, nodes);
    slots.reserve(prims.size());
    for (const PrimRef& p : prims) slots.push_back(static_cast<unsigned>(p.index));
    widen_box_tree(nodes, wide, leaves);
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

// Tests one entry with the ray carried through its chain; returns true when
// the hit kept settles a shadow query.
bool CastProgram::test(unsigned index, const Ray& world, const RayReciprocals& rec, float below,
                       Nearest& best) const {
    const Entry& e = entries[index];
    if (e.sphere) return test_sphere(index, world, below, best);
    // The world ray itself is read in place: copying it to be read back at
    // once would stall on store forwarding
    Ray local = world;
    for (unsigned i = e.first; i < e.first + e.count; ++i) steps[i].enter(local.origin, local.direction);
    RayIntersector in(e.count > 0 ? local : world);
    in.all_shapes = scene->trace_all_shapes;
    in.uv = e.shape->texture || e.shape->texture2;
    in.below = below;
    if (below >= 0) in.h.details = false;
    if (e.count == 0) in.reciprocals = &rec;  // the world ray itself
    e.shape->geometry->display(&in);
    if (!in.h.hit || !best.replaced_by(in.h.t, index)) return false;
    best.hit = in.h;
    best.entry = static_cast<int>(index);
    best.quick = false;
    return below >= 0 && in_shadow_range(best.hit.t, below);
}

// A sphere's t alone: the common case, kept small.
inline bool CastProgram::test_sphere(unsigned index, const Ray& world, float below, Nearest& best) const {
    const Entry& e = entries[index];
    Ray local = world;
    for (unsigned i = e.first; i < e.first + e.count; ++i) steps[i].enter(local.origin, local.direction);
    const Ray& ray = e.count > 0 ? local : world;
    float t;
    bool outside;
    if (!sphere_t(ray.origin, ray.direction, e.radius, t, outside) || !best.replaced_by(t, index)) return false;
    best.hit.t = t;
    best.hit.outside = outside;
    best.hit.hit = true;
    best.entry = static_cast<int>(index);
    best.quick = true;
    return below >= 0 && in_shadow_range(t, below);
}

// Hands the nearest hit to the caster; a sphere's is made whole first, by
// the same test that found its t, unless only t counts (a shadow query).
void CastProgram::finish(RayCaster& c, const Ray& world, float below,
                         Nearest& best) const {
    if (best.entry < 0) return;
    const Entry& e = entries[best.entry];
    if (best.quick && below < 0) {
        Ray local = world;
        for (unsigned i = e.first; i < e.first + e.count; ++i) steps[i].enter(local.origin, local.direction);
        RayIntersector in(local);
        in.uv = e.shape->texture || e.shape->texture2;
        e.shape->geometry->display(&in);
        best.hit = in.h;
    }
    c.offer(best.hit, e.shape, steps.data() + e.first, e.count);
}

void CastProgram::run(RayCaster& c) const {
    const Ray world{c.h.origin, c.h.direction};
    const RayReciprocals rec(world.direction);
    const float below = c.shadow_range();
    Nearest best;

    for (unsigned i : unbounded)
        if (test(i, world, rec, below, best)) return finish(c, world, below, best);
    if (wide.empty()) return finish(c, world, below, best);

    float org[3];
    float reach = 0;
    for (int k = 0; k < 3; ++k) {
        org[k] = world.origin[k];
        reach = std::max(reach, std::fabs(org[k]));
    }
    // The chain's rounding grows with the size of the ray's coordinates too
    const WideRay ray(org, rec.inv, rec.negative, BOX_SLACK * reach);
    const float range = below >= 0 && below != INF ? below * T_SLACK : INF;
    float limit = best.entry >= 0 ? std::min(range, best.hit.t * T_SLACK) : range;
    walk_wide(wide.data(), ray, limit, [&](int ref) {
        const LeafRange& leaf = leaves[~ref >> WIDE_LEAF_SHIFT];
        for (int i = leaf.first; i < leaf.first + leaf.count; ++i) {
            const unsigned index = slots[i];
            if (entries[index].sphere ? test_sphere(index, world, below, best)
                                      : test(index, world, rec, below, best))
                return true;
            if (best.entry >= 0) limit = std::min(range, best.hit.t * T_SLACK);
        }
        return false;
    });
    finish(c, world, below, best);
}

void cast_through(Scene* scene, RayCaster& caster, const Casting& casting) {
    caster.set_all_shapes(scene->trace_all_shapes);
    caster.set_walk(casting.walk);
    if (casting.program && casting.program->scene == scene && casting.walk == Walk::fast)
        casting.program->run(caster);
    else
        scene->execute(&caster);
}
