// Ray casting: carrying a ray through the scene graph's transformations and
// intersecting it with each shape's geometry in the shape's own space.
#pragma once

#include "raytrace/hitlimits.h"
#include "scene/boxtree.h"
#include "scene/cgmath.h"
#include "scene/geometry.h"
#include "scene/mesh.h"
#include "scene/ray.h"
#include "scene/rayhit.h"
#include "scene/scenegraphnode.h"

#include <cmath>
#include <utility>
#include <vector>

using Vec3f = cgmath::Vec<3, float>;

// a^T diag(b) c: the quadratic form of a diagonal quadric matrix b.
inline float terdot(const Vec3f& a, const Vec3f& b, const Vec3f& c) {
    return a[0] * b[0] * c[0] + a[1] * b[1] * c[1] + a[2] * b[2] * c[2];
}

// Sum over the components of the product of the four vectors.
inline float quaddot(const Vec3f& a, const Vec3f& b, const Vec3f& c, const Vec3f& d) {
    return a[0] * b[0] * c[0] * d[0] + a[1] * b[1] * c[1] * d[1] + a[2] * b[2] * c[2] * d[2];
}

inline cgmath::Vec<3, double> to_vec3d(const Vec3f& v) {
    return cgmath::Vec<3, double>(double(v[0]), double(v[1]), double(v[2]));
}

// v rotated by `angle` radians about the line through the origin along `axis`,
// clockwise under the right-hand rule for a positive angle (as rotate_v).
inline Vec3f rotate(const Vec3f& v, const Vec3f& axis, float angle) {
    return rotate_v(v, axis, angle);
}

// The ray parameter at which the ray o + t d enters a sphere of radius r
// about the origin, or leaves it when it starts inside; false when it does
// not meet it beyond RAY_T_MIN. `outside` tells which.
inline bool sphere_t(const Vec3f& o, const Vec3f& d, float r, float& t, bool& outside) {
    // Roots of |o + t d|^2 = r^2, nearer one first
    float a = d.dot(d), b = o.dot(d), c = o.dot(o) - r * r;
    float disc = b * b - a * c;
    if (!(disc >= 0)) return false;
    float root = std::sqrt(disc);
    t = (-b - root) / a;
    if (t > RAY_T_MIN) {
        outside = true;
        return true;
    }
    t = (root - b) / a;
    outside = false;
    return t > RAY_T_MIN;
}

// Intersects the ray of its hit record with one geometry, in the geometry's
// own space. Cylinders, tori and teapots are hit only when `all_shapes` is
// set (a scene that asks for them); otherwise rays pass through them.
class RayIntersector : public GeometryRenderer {
public:
    // A record without a hit for `ray`, with all details asked for.
    explicit RayIntersector(const Ray& ray) : GeometryRenderer(FILLED, NORMALS_GIVEN), h(ray, true) {}

    void render_sphere(const Sphere* sphere) override;
    void render_cylinder(const Cylinder* cylinder) override;
    void render_cone(const Cone* cone) override;
    void render_torus(const Torus* torus) override;
    void render_indexed_triangle_set(IndexedTriangleSet* set) override;
    void render_teapot(const Teapot* teapot) override;
    // Records the hit of a sphere about the origin that the ray meets at t
    // (entering it when `outside`), as render_sphere does once it has t.
    void sphere_hit(float t, bool outside);

    RayHit h;
    // Shadow query: the end of the range [0, below) where a hit blocks (a
    // negative value asks for the nearest hit). Triangle sets may then stop at
    // any blocker instead of the nearest one.
    float below = -1;
    // Those of the ray's direction, when the caller has them at hand.
    const RayReciprocals* reciprocals = nullptr;
    // Cylinders, tori and teapots are hit too.
    bool all_shapes = false;
    // Spheres and cones fill in u, v (two arc tangents): only a textured
    // shape reads them.
    bool uv = true;
    // How triangle sets are walked.
    Walk walk = Walk::fast;
};

class Translation;
class Rotation;
class Scaling;

// One transformation on the way from the world to a shape, prepared for
// casting: entering carries a ray into the node's space, leaving carries a hit
// point and normal back out.
struct ChainStep {
    enum Kind : unsigned char { TRANSLATION, ROTATION, SCALING };

    static ChainStep of(const Translation* node);
    static ChainStep of(const Rotation* node);
    static ChainStep of(const Scaling* node);

    void enter(Vec3f& origin, Vec3f& direction) const {
        if (kind == TRANSLATION)
            origin -= v;  // the common step, inline
        else
            enter_other(origin, direction);
    }
    void leave(Vec3f& point, Vec3f& normal) const;
    void enter_other(Vec3f& origin, Vec3f& direction) const;  // turns and scalings

    Kind kind;
    Vec3f v;                      // the offset, or the scaling factors
    cgmath::Quat<float> in, out;  // a rotation's turn entering and leaving
};

// Where a shadow query last found its blocker: the next query towards the
// same light tries it first, since rays from neighbouring points are mostly
// blocked by the same shape. It only saves time: whether a query is blocked
// never depends on it.
struct ShadowHint {
    int leaf = -1;    // of the cast program's hierarchy
    int packet = -1;  // of the triangle set there, when the blocker was one
};

// Walks the scene graph with one ray, keeping the nearest hit. Each shape is
// intersected in its own space, with the world ray carried through the
// transformations above it; leaving a node restores the ray exactly as it
// was, so what a shape sees depends on its own chain only. The nearest hit is
// the one with the smallest ray parameter t (the same in every space); of
// equal ones the first in walk order stays. A new nearest hit is carried back
// to the world at once.
class RayCaster : public SceneGraphVisitor {
public:
    // `ray` in world space; `details` asks for point, normal and u, v as well.
    // Inline, so that a ray just computed is copied in from registers rather
    // than read back from memory in pieces.
    RayCaster(const Ray& ray, bool details) : h(ray, details), ray_(ray), base_(begin_cast()) {}
    ~RayCaster() override;
    RayCaster(const RayCaster&) = delete;
    RayCaster& operator=(const RayCaster&) = delete;

    void start_translation(const Translation* node) override;
    void end_translation(const Translation* node) override;
    void start_rotation(const Rotation* node) override;
    void end_rotation(const Rotation* node) override;
    void start_scaling(const Scaling* node) override;
    void end_scaling(const Scaling* node) override;
    void init_shape(const Shape*) override {}
    void start_shape(const Shape* shape) override;

    const RayHit& result() const { return h; }

    // Makes this a shadow query for the range [0, below) of the ray parameter
    // (below = infinity: every t >= 0). Only whether the record ends with a hit
    // in that range is then meaningful, not which hit it is; every hit has
    // t >= 0, so the first one found in range settles the query.
    void set_shadow_range(float below) { below_ = below; }
    float shadow_range() const { return below_; }
    // Whether cylinders, tori and teapots are hit too (Scene::trace_all_shapes;
    // cast_through sets it from the scene).
    void set_all_shapes(bool all) { all_shapes_ = all; }
    // How triangle sets are walked; the plain walk also takes no shortcut in
    // shadow queries.
    void set_walk(Walk walk) { walk_ = walk; }
    // Whether the record holds a hit that settles the shadow query.
    bool blocked() const;
    // Where the query's program may look first, and note its blocker.
    void set_shadow_hint(ShadowHint* hint) { hint_ = hint; }
    ShadowHint* shadow_hint() const { return hint_; }

    // Offers the hit `local` found in the space of `shape`, which the world
    // ray reaches through chain[0 .. n) (outermost first): it replaces the
    // stored hit when its t is smaller.
    void offer(const RayHit& local, const Shape* shape, const ChainStep* chain, std::size_t n);

    RayHit h;  // the nearest hit so far, in world space, with the world ray

private:
    void enter(const ChainStep& step);
    void leave();
    // Counts the ray; returns where its walk's steps start on the thread's stack.
    static std::size_t begin_cast();

    Ray ray_;               // the ray in the current node's space
    std::size_t base_;      // where this walk's steps start on the thread's stack
    float below_ = -1;
    bool all_shapes_ = false;
    Walk walk_ = Walk::fast;
    ShadowHint* hint_ = nullptr;
};

class Scene;

// The shapes of a scene graph gathered once, each with its chain of
// transformations and its bounds in world space, in a hierarchy of boxes.
// Casting visits only the shapes whose boxes the ray meets, nearer boxes
// first, and ends up with the same hit as the walk: every shape a ray can hit
// is tested with the same floats, and the nearest hit is chosen by t, then by
// walk order. The graph must not change while the program is in use.
class CastProgram : public SceneGraphVisitor {
public:
    explicit CastProgram(Scene* scene);

    // Carries the caster's ray through the scene, as scene->execute does.
    void run(RayCaster& caster) const;

    void start_translation(const Translation* node) override { chain.push_back(ChainStep::of(node)); }
    void end_translation(const Translation*) override { chain.pop_back(); }
    void start_rotation(const Rotation* node) override { chain.push_back(ChainStep::of(node)); }
    void end_rotation(const Rotation*) override { chain.pop_back(); }
    void start_scaling(const Scaling* node) override { chain.push_back(ChainStep::of(node)); }
    void end_scaling(const Scaling*) override { chain.pop_back(); }
    void init_shape(const Shape*) override {}
    void start_shape(const Shape* shape) override;

    const Scene* scene;

private:
    struct Entry {
        const Shape* shape;
        unsigned first, count;  // its chain in `steps`
        float radius;           // of a sphere
        bool sphere;
        const IndexedTriangleSet* mesh;  // when the shape is one
        float min[3], max[3];   // world bounds, widened for rounding
    };
    // The nearest hit so far and the entry it belongs to (-1: none). A
    // sphere's hit is found as its t alone (`quick`); the whole record is
    // made once the walk is over.
    struct Nearest {
        RayHit hit;
        int entry = -1;
        bool quick = false;

        // Whether a hit at t of entry `index` replaces this one: the smaller
        // t wins, of equal ones the first in walk order.
        bool replaced_by(float t, unsigned index) const {
            return entry < 0 || t < hit.t || (t == hit.t && int(index) < entry);
        }
    };

    void test(unsigned entry, const Ray& world, const RayReciprocals& rec, Nearest& best) const;
    void test_sphere(unsigned entry, const Ray& world, Nearest& best) const;
    // Spheres whose chains only move them, up to four side by side: lane l
    // is entry[l] (-1 unused, not in `lanes`), its chain's offsets at
    // shifts[this->shifts + (step * 3 + axis) * 4 + l] for `depth` steps.
    struct alignas(16) SpherePacket {
        float radius[4];
        int entry[4];
        int lanes;
        unsigned shifts, depth;
    };
    // A leaf of the hierarchy: a packet of spheres, or (packet < 0) one entry.
    // An entry that is a triangle set of one packet (a floor, a wall) in
    // world space has its packet here: the walk tests it in place. A set of
    // more packets in world space is marked WORLD_SET: its plane, when it
    // lies in one, may answer a shadow ray before the set is visited.
    static constexpr int WORLD_SET = -2;
    struct Leaf {
        int packet;
        unsigned entry;
        const TrianglePacket* triangles = nullptr;
    };
    int meet_spheres(const SpherePacket& p, const Ray& world, float* t, int& entering) const;
    void test_spheres(const SpherePacket& p, const Ray& world, Nearest& best) const;
    int blocking_sphere(const SpherePacket& p, const Ray& world, float below, RayHit& h) const;
    void test_triangles(const Leaf& leaf, const Ray& world, Nearest& best) const;
    bool blocking_triangle(const Leaf& leaf, const Ray& world, float below, RayHit& h) const;
    bool blocks(unsigned entry, const Ray& world, const RayReciprocals& rec, float below, RayHit& h,
                int* packet = nullptr) const;
    int blocking_leaf(unsigned leaf, const Ray& world, const RayReciprocals& rec, float below, RayHit& h,
                      int* packet) const;
    bool blocking_packet(unsigned entry, int packet, const Ray& world, float below, RayHit& h) const;
    void run_shadow(RayCaster& caster, float below) const;
    void finish(RayCaster& caster, const Ray& world, Nearest& best) const;

    std::vector<ChainStep> chain;  // while recording
    std::vector<ChainStep> steps;
    std::vector<Entry> entries;    // in walk order
    std::vector<unsigned> unbounded;  // without finite bounds: tested by every ray
    std::vector<WideNode> wide;       // the box tree over the others
    std::vector<Leaf> leaves;         // of the tree
    std::vector<SpherePacket> packets;
    std::vector<float> shifts;        // the packets' chains
};

// One thread's shadow hints for one cast program, one per light (keyed by
// the light's address). A thread's own: no locking.
class ShadowHints {
public:
    ShadowHint* of(const void* light) {
        for (auto& h : hints_)
            if (h.first == light) return &h.second;
        hints_.emplace_back(light, ShadowHint());
        return &hints_.back().second;
    }

private:
    std::vector<std::pair<const void*, ShadowHint>> hints_;
};

// How rays are carried through a scene: by a program recorded for it, else by
// walking the graph; and how triangle sets are walked. Without a program and
// with Walk::plain, every shape and every triangle is tested: the reference
// that the fast paths must match float for float.
struct Casting {
    const CastProgram* program = nullptr;
    Walk walk = Walk::fast;
    // One thread's shadow hints, per light, for the program; none when null.
    ShadowHints* hints = nullptr;
};

// Carries the caster through the scene: by the program when it is the
// scene's and the walk is fast, else by walking the graph.
void cast_through(Scene* scene, RayCaster& caster, const Casting& casting = Casting());

// Rays cast by this thread so far (every caster counts one): for statistics.
unsigned long long rays_cast_by_this_thread();
