// The shapes of a scene gathered into a hierarchy of boxes, and casting rays
// through it.
#include "raytrace/raycaster.h"

#include <emmintrin.h>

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
// Spheres tested at once with SSE.
constexpr int PACKET = 4;

// The smallest float above RAY_T_MIN: for a float t, t > RAY_T_MIN (compared
// in double, as the sphere test does) exactly when t >= this.
float above_t_min() {
    float f = static_cast<float>(RAY_T_MIN);
    while (!(double(f) > RAY_T_MIN)) f = std::nextafter(f, INF);
    while (double(std::nextafter(f, 0.0f)) > RAY_T_MIN) f = std::nextafter(f, 0.0f);
    return f;
}
const float T_MIN_ABOVE = above_t_min();

}  // namespace

CastProgram::CastProgram(Scene* scene) : scene(scene) {
    scene->execute(this);
    chain.clear();
    chain.shrink_to_fit();
    auto ref_of = [&](unsigned i) {
        PrimRef p;
        for (int k = 0; k < 3; ++k) p.box[k] = entries[i].min[k], p.box[3 + k] = entries[i].max[k];
        p.index = static_cast<int>(i);
        return p;
    };
    // Spheres only moved are grouped by a tree of their own into packets of
    // up to four, each then one primitive of the hierarchy beside the other
    // shapes: a leaf holds one packet or one shape, so that a big shape is
    // never tested for a ray that misses its own box. Both trees are built
    // on this thread: 50,000 shapes take some 0.04 s.
    std::vector<PrimRef> moved, prims;
    for (unsigned i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        bool finite = true;
        for (int k = 0; k < 3; ++k) finite = finite && std::isfinite(e.min[k]) && std::isfinite(e.max[k]);
        if (!finite) {
            unbounded.push_back(i);
            continue;
        }
        bool only_moved = e.sphere;
        for (unsigned j = e.first; j < e.first + e.count; ++j)
            only_moved = only_moved && steps[j].kind == ChainStep::TRANSLATION;
        (only_moved ? moved : prims).push_back(ref_of(i));
    }
    std::vector<BoxNode> nodes;
    build_box_tree(moved, PACKET, nodes, 1);
    for (const BoxNode& n : nodes) {
        if (n.count == 0) continue;
        if (n.count == 1) {
            prims.push_back(moved[n.first]);
            continue;
        }
        SpherePacket p{};
        unsigned depth = 0;
        for (int i = n.first; i < n.first + n.count; ++i) depth = std::max(depth, entries[moved[i].index].count);
        p.shifts = static_cast<unsigned>(shifts.size());
        p.depth = depth;
        // Lanes with shorter chains move by zero, which changes no float
        shifts.resize(shifts.size() + depth * 12, 0.0f);
        for (int lane = 0; lane < 4; ++lane) {
            p.entry[lane] = -1;
            if (lane >= n.count) continue;
            const unsigned index = static_cast<unsigned>(moved[n.first + lane].index);
            const Entry& e = entries[index];
            p.radius[lane] = e.radius;
            p.entry[lane] = static_cast<int>(index);
            p.lanes |= 1 << lane;
            for (unsigned l = 0; l < e.count; ++l)
                for (int k = 0; k < 3; ++k) shifts[p.shifts + (l * 3 + k) * 4 + lane] = steps[e.first + l].v[k];
        }
        PrimRef ref;
        for (int k = 0; k < 6; ++k) ref.box[k] = n.box[k];
        ref.index = ~static_cast<int>(packets.size());
        prims.push_back(ref);
        packets.push_back(p);
    }

    build_box_tree(prims, 1, nodes, 1);
    std::vector<LeafRange> ranges;
    widen_box_tree(nodes, wide, ranges);
    leaves.reserve(ranges.size());
    for (const LeafRange& range : ranges) {
        const int index = prims[range.first].index;
        if (index < 0) {
            leaves.push_back(Leaf{~index, 0});
            continue;
        }
        Leaf leaf{-1, static_cast<unsigned>(index)};
        const Entry& e = entries[leaf.entry];
        if (e.mesh && e.count == 0 && e.mesh->tree_packets().size() == 1)
            leaf.triangles = e.mesh->tree_packets().data();
        else if (e.mesh && e.count == 0)
            leaf.packet = WORLD_SET;
        leaves.push_back(leaf);
    }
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
            radius, sphere, dynamic_cast<const IndexedTriangleSet*>(g), {}, {}};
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

// Tests one entry with the ray carried through its chain, keeping its hit
// when it is the nearest so far.
void CastProgram::test(unsigned index, const Ray& world, const RayReciprocals& rec, Nearest& best) const {
    const Entry& e = entries[index];
    if (e.sphere) return test_sphere(index, world, best);
    // The world ray itself is read in place: copying it to be read back at
    // once would stall on store forwarding
    Ray local = world;
    for (unsigned i = e.first; i < e.first + e.count; ++i) steps[i].enter(local.origin, local.direction);
    if (e.mesh) {
        // Straight to the set's walk, as RayIntersector would call it
        RayHit h(e.count > 0 ? local : world, true);
        e.mesh->hit(h, -1, e.count == 0 ? &rec : nullptr, Walk::fast);
        if (!h.hit || !best.replaced_by(h.t, index)) return;
        best.hit.take_outcome(h);
        best.entry = static_cast<int>(index);
        best.quick = false;
        return;
    }
    RayIntersector in(e.count > 0 ? local : world);
    in.all_shapes = scene->trace_all_shapes;
    in.uv = e.shape->texture || e.shape->texture2;
    if (e.count == 0) in.reciprocals = &rec;  // the world ray itself
    e.shape->geometry->display(&in);
    if (!in.h.hit || !best.replaced_by(in.h.t, index)) return;
    best.hit.take_outcome(in.h);
    best.entry = static_cast<int>(index);
    best.quick = false;
}

// A sphere's t alone: the common case, kept small.
inline void CastProgram::test_sphere(unsigned index, const Ray& world, Nearest& best) const {
    const Entry& e = entries[index];
    Ray local = world;
    for (unsigned i = e.first; i < e.first + e.count; ++i) steps[i].enter(local.origin, local.direction);
    const Ray& ray = e.count > 0 ? local : world;
    float t;
    bool outside;
    if (!sphere_t(ray.origin, ray.direction, e.radius, t, outside) || !best.replaced_by(t, index)) return;
    best.hit.t = t;
    best.hit.outside = outside;
    best.hit.hit = true;
    best.entry = static_cast<int>(index);
    best.quick = true;
}

// Up to four spheres only moved, where the ray enters them (or leaves them,
// from inside) at once: each lane computes what sphere_t computes for its
// sphere, float for float. Returns the lanes met beyond RAY_T_MIN; `entering`
// tells which of them are entered.
int CastProgram::meet_spheres(const SpherePacket& p, const Ray& world, float* t, int& entering) const {
    __m128 o[3], d[3];
    for (int k = 0; k < 3; ++k) {
        o[k] = _mm_set1_ps(world.origin[k]);
        d[k] = _mm_set1_ps(world.direction[k]);
    }
    const float* shift = shifts.data() + p.shifts;
    for (unsigned l = 0; l < p.depth; ++l, shift += 12)
        for (int k = 0; k < 3; ++k) o[k] = _mm_sub_ps(o[k], _mm_loadu_ps(shift + 4 * k));
    const __m128 a = _mm_set1_ps(world.direction.dot(world.direction));
    const __m128 r = _mm_load_ps(p.radius);
    const __m128 b = dot4(o, d);
    const __m128 c = _mm_sub_ps(dot4(o, o), _mm_mul_ps(r, r));
    const __m128 disc = _mm_sub_ps(_mm_mul_ps(b, b), _mm_mul_ps(a, c));
    const int met = _mm_movemask_ps(_mm_cmpge_ps(disc, _mm_setzero_ps())) & p.lanes;
    entering = 0;
    if (!met) return 0;
    const __m128 root = _mm_sqrt_ps(disc);
    const __m128 minus_b = _mm_xor_ps(b, _mm_set1_ps(-0.0f));
    const __m128 near = _mm_div_ps(_mm_sub_ps(minus_b, root), a);
    const __m128 t_min = _mm_set1_ps(T_MIN_ABOVE);
    entering = _mm_movemask_ps(_mm_cmpge_ps(near, t_min)) & met;
    if (!(met & ~entering)) {
        _mm_storeu_ps(t, near);
        return entering;
    }
    // Rays from inside (or behind) a sphere: where they leave it
    const __m128 far = _mm_div_ps(_mm_sub_ps(root, b), a);
    const int leaving = _mm_movemask_ps(_mm_cmpge_ps(far, t_min)) & met & ~entering;
    const __m128 in = _mm_castsi128_ps(_mm_set_epi32(entering & 8 ? -1 : 0, entering & 4 ? -1 : 0,
                                                     entering & 2 ? -1 : 0, entering & 1 ? -1 : 0));
    _mm_storeu_ps(t, _mm_or_ps(_mm_and_ps(in, near), _mm_andnot_ps(in, far)));
    return entering | leaving;
}

void CastProgram::test_spheres(const SpherePacket& p, const Ray& world, Nearest& best) const {
    alignas(16) float t[4];
    int entering;
    for (int mask = meet_spheres(p, world, t, entering); mask; mask &= mask - 1) {
        const int lane = __builtin_ctz(static_cast<unsigned>(mask));
        const unsigned index = static_cast<unsigned>(p.entry[lane]);
        if (!best.replaced_by(t[lane], index)) continue;
        best.hit.t = t[lane];
        best.hit.outside = (entering >> lane) & 1;
        best.hit.hit = true;
        best.entry = static_cast<int>(index);
        best.quick = true;
    }
}

// The entry of a sphere of the packet that meets the ray in [0, below), its
// t in `h`; -1 for none.
int CastProgram::blocking_sphere(const SpherePacket& p, const Ray& world, float below, RayHit& h) const {
    alignas(16) float t[4];
    int entering;
    for (int mask = meet_spheres(p, world, t, entering); mask; mask &= mask - 1) {
        const int lane = __builtin_ctz(static_cast<unsigned>(mask));
        if (!in_shadow_range(t[lane], below)) continue;
        h.t = t[lane];
        h.outside = (entering >> lane) & 1;
        h.hit = true;
        return p.entry[lane];
    }
    return -1;
}

// The triangles of a leaf's one packet against the world ray, as the set
// takes them, then the set's hit against the nearest so far.
void CastProgram::test_triangles(const Leaf& leaf, const Ray& world, Nearest& best) const {
    RayHit h(world, true);
    entries[leaf.entry].mesh->hit_packet(*leaf.triangles, PacketRay(world.origin, world.direction), h);
    if (!h.hit || !best.replaced_by(h.t, leaf.entry)) return;
    best.hit.take_outcome(h);
    best.entry = static_cast<int>(leaf.entry);
    best.quick = false;
}

// Whether a triangle of a leaf's one packet meets the world ray in [0,
// below); its record goes into `h` (one without a hit, asking no details)
// when one does, as the set records it.
bool CastProgram::blocking_triangle(const Leaf& leaf, const Ray& world, float below, RayHit& h) const {
    const IndexedTriangleSet& set = *entries[leaf.entry].mesh;
    return !set.plane_clears(world.origin, world.direction, below) &&
           set.blocks_packet(*leaf.triangles, PacketRay(world.origin, world.direction), below, h);
}

// Hands the nearest hit to the caster; a sphere's is made whole first, from
// its t, as the sphere's own test makes it.
void CastProgram::finish(RayCaster& c, const Ray& world, Nearest& best) const {
    if (best.entry < 0) return;
    const Entry& e = entries[best.entry];
    if (best.quick) {
        Ray local = world;
        for (unsigned i = e.first; i < e.first + e.count; ++i) steps[i].enter(local.origin, local.direction);
        RayIntersector in(local);
        in.uv = e.shape->texture || e.shape->texture2;
        in.sphere_hit(best.hit.t, best.hit.outside);
        c.offer(in.h, e.shape, steps.data() + e.first, e.count);
        return;
    }
    c.offer(best.hit, e.shape, steps.data() + e.first, e.count);
}

// The world ray prepared for the hierarchy's boxes. The chain's rounding
// grows with the size of the ray's coordinates too, so boxes widen with them.
// Made where the walk uses it, so that the walk's copy folds away instead of
// copying a ray made in memory.
static inline __attribute__((always_inline)) WideRay box_ray(const Ray& world, const RayReciprocals& rec) {
    float org[3];
    float reach = 0;
    for (int k = 0; k < 3; ++k) {
        org[k] = world.origin[k];
        reach = std::max(reach, std::fabs(org[k]));
    }
    return WideRay(org, rec.inv, rec.negative, BOX_SLACK * reach);
}

// Whether entry `index` meets the ray in [0, below), as the walk's shadow
// query would find; the record of that hit goes into `h` when it does, and
// the packet that held it into `packet` when the entry is a triangle set.
bool CastProgram::blocks(unsigned index, const Ray& world, const RayReciprocals& rec, float below,
                         RayHit& h, int* packet) const {
    const Entry& e = entries[index];
    Ray local = world;
    for (unsigned i = e.first; i < e.first + e.count; ++i) steps[i].enter(local.origin, local.direction);
    const Ray& ray = e.count > 0 ? local : world;
    if (e.sphere) {
        float t;
        bool outside;
        if (!sphere_t(ray.origin, ray.direction, e.radius, t, outside) || !in_shadow_range(t, below)) return false;
        h.t = t;
        h.outside = outside;
        h.hit = true;
        return true;
    }
    if (e.mesh) {
        // A floor or wall the ray ends short of, before any record is made
        if (e.mesh->plane_clears(ray.origin, ray.direction, below)) return false;
        RayHit m(ray, false);
        e.mesh->hit(m, below, e.count == 0 ? &rec : nullptr, Walk::fast, packet);
        if (!m.hit || !in_shadow_range(m.t, below)) return false;
        h.take_outcome(m);
        return true;
    }
    RayIntersector in(ray);
    in.all_shapes = scene->trace_all_shapes;
    in.below = below;
    in.h.details = false;
    if (e.count == 0) in.reciprocals = &rec;
    e.shape->geometry->display(&in);
    if (!in.h.hit || !in_shadow_range(in.h.t, below)) return false;
    h.take_outcome(in.h);
    return true;
}

// The entry of leaf `index` that meets the ray in [0, below), its record in
// `h`; -1 for none. `packet` gets the packet of a triangle set's blocker.
int CastProgram::blocking_leaf(unsigned index, const Ray& world, const RayReciprocals& rec, float below,
                               RayHit& h, int* packet) const {
    const Leaf& leaf = leaves[index];
    *packet = -1;
    if (leaf.packet >= 0) return blocking_sphere(packets[leaf.packet], world, below, h);
    if (leaf.triangles) return blocking_triangle(leaf, world, below, h) ? static_cast<int>(leaf.entry) : -1;
    // A floor or wall in world space the ray ends short of, leaves or runs
    // along: the common case of a shadow ray from a floor
    if (leaf.packet == WORLD_SET &&
        entries[leaf.entry].mesh->plane_clears(world.origin, world.direction, below))
        return -1;
    return blocks(leaf.entry, world, rec, below, h, packet) ? static_cast<int>(leaf.entry) : -1;
}

// Whether packet `packet` of the triangle set of entry `index` meets the ray
// in [0, below), tested as the set's own walk tests it.
bool CastProgram::blocking_packet(unsigned index, int packet, const Ray& world, float below, RayHit& h) const {
    const Entry& e = entries[index];
    Ray local = world;
    for (unsigned i = e.first; i < e.first + e.count; ++i) steps[i].enter(local.origin, local.direction);
    const Ray& ray = e.count > 0 ? local : world;
    RayHit m(ray, false);
    if (!e.mesh->blocks_packet(e.mesh->tree_packets()[packet], PacketRay(ray.origin, ray.direction), below, m))
        return false;
    h.take_outcome(m);
    return true;
}

// A shadow query ends at the first blocker found, whichever it is, so boxes
// are visited in no particular order. The caster's hint, when it has one,
// names where the last query towards its light found its blocker: tried
// first, and kept up to date.
void CastProgram::run_shadow(RayCaster& c, float below) const {
    const Ray world{c.h.origin, c.h.direction};
    const RayReciprocals rec(world.direction);
    RayHit h;
    int found = -1;
    for (unsigned i : unbounded)
        if (blocks(i, world, rec, below, h)) {
            found = static_cast<int>(i);
            break;
        }
    ShadowHint* hint = c.shadow_hint();
    // A leaf tried whole is not visited again
    int tried = -1;
    if (found < 0 && hint && hint->leaf >= 0 && static_cast<std::size_t>(hint->leaf) < leaves.size()) {
        const Leaf& leaf = leaves[hint->leaf];
        const Entry& e = entries[leaf.entry];
        if (leaf.packet < 0 && e.mesh && hint->packet >= 0 &&
            static_cast<std::size_t>(hint->packet) < e.mesh->tree_packets().size()) {
            if (blocking_packet(leaf.entry, hint->packet, world, below, h)) found = static_cast<int>(leaf.entry);
        } else {
            tried = hint->leaf;
            int packet;
            found = blocking_leaf(static_cast<unsigned>(tried), world, rec, below, h, &packet);
            if (found >= 0) hint->packet = packet;
        }
        // A hint that failed is dropped: the ray has left that shadow
        if (found < 0) *hint = ShadowHint();
    }
    if (found < 0 && !wide.empty()) {
        const float range = below != INF ? below * T_SLACK : INF;
        walk_wide_any(wide.data(), box_ray(world, rec), range, [&](int ref) {
            const int index = ~ref >> WIDE_LEAF_SHIFT;
            if (index == tried) return false;
            int packet;
            found = blocking_leaf(static_cast<unsigned>(index), world, rec, below, h, &packet);
            if (found < 0) return false;
            if (hint) *hint = ShadowHint{index, packet};
            return true;
        });
    }
    if (found >= 0) {
        const Entry& e = entries[found];
        c.offer(h, e.shape, steps.data() + e.first, e.count);
    }
}

// The nearest hit: boxes nearer first, skipping those entered beyond it.
void CastProgram::run(RayCaster& c) const {
    const float below = c.shadow_range();
    if (below >= 0) return run_shadow(c, below);
    const Ray world{c.h.origin, c.h.direction};
    const RayReciprocals rec(world.direction);
    Nearest best;
    for (unsigned i : unbounded) test(i, world, rec, best);
    if (!wide.empty()) {
        float limit = best.entry >= 0 ? best.hit.t * T_SLACK : INF;
        walk_wide(wide.data(), box_ray(world, rec), limit, [&](int ref) {
            const Leaf& leaf = leaves[~ref >> WIDE_LEAF_SHIFT];
            if (leaf.packet >= 0)
                test_spheres(packets[leaf.packet], world, best);
            else if (leaf.triangles)
                test_triangles(leaf, world, best);
            else
                test(leaf.entry, world, rec, best);
            if (best.entry >= 0) limit = best.hit.t * T_SLACK;
            return false;
        });
    }
    finish(c, world, best);
}

void cast_through(Scene* scene, RayCaster& caster, const Casting& casting) {
    caster.set_all_shapes(scene->trace_all_shapes);
    caster.set_walk(casting.walk);
    if (casting.program && casting.program->scene == scene && casting.walk == Walk::fast)
        casting.program->run(caster);
    else
        scene->execute(&caster);
}
