// Indexed triangle meshes and the bounding volume hierarchy that ray
// intersection walks.
#pragma once

#include <emmintrin.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "scene/boxtree.h"
#include "scene/geometry.h"
#include "scene/ray.h"
#include "scene/rayhit.h"

// Axis-aligned box.
class BBox {
public:
    using vec3 = cgmath::Vec<3, float>;

    BBox() = default;
    BBox(const vec3& min, const vec3& max) : min(min), max(max) {}

    // Whether the ray meets the box for some parameter in [t0, t1] (slab test).
    bool intersects(const Ray& ray, float t0, float t1) const;

    vec3 min, max;
};

// Smallest box containing both.
BBox surround(const BBox& a, const BBox& b);

// Something a ray can hit: a triangle or a hierarchy node.
class Surface {
public:
    virtual ~Surface() = default;
    virtual BBox bounding_box() const = 0;
    // Records a hit in h when it is nearer than the one h holds.
    virtual void hit(RayHit& h) const = 0;
};

class IndexedTriangleSet;

// Triangle `index` of a set.
class Triangle : public Surface {
public:
    Triangle(const IndexedTriangleSet* set, int index);
    BBox bounding_box() const override { return box; }
    void hit(RayHit& h) const override;

    const IndexedTriangleSet* set;  // not owned
    int index;
    BBox box;
};

// Node of the hierarchy. Its children are triangles (owned by the set) or
// further nodes (owned by this node).
class BVH : public Surface {
public:
    // Builds the hierarchy over list[0..n), reordering the list. With n = 0 the
    // node is empty and never hit.
    BVH(Surface** list, int n);
    ~BVH() override;
    BVH(const BVH&) = delete;
    BVH& operator=(const BVH&) = delete;

    static Surface* build_branch(Surface** list, int n, int axis);

    BBox bounding_box() const override { return box; }
    void hit(RayHit& h) const override;

    BBox box;
    Surface* left = nullptr;
    Surface* right = nullptr;

private:
    BVH(Surface* a, Surface* b, bool own_a, bool own_b);
    void set_children(Surface** list, int n, int axis);
    void walk(RayHit& h, const Ray& ray, float inv_length) const;

    bool own_left = false, own_right = false;
};

// Partitions list[0..n) in place: surfaces whose centroid on `axis` lies below
// the pivot come first. Returns their count, or n / 2 when all fall on one side.
int qsplit(Surface** list, int n, float pivot, int axis);

// Per triangle, what the intersection test needs: the first corner and the
// two edge vectors v0 - v1, v0 - v2, computed once (the same floats as the
// test computes from the corners), with the triangle's number and its rank:
// its place in the order in which the plain walk applies the nearest-hit rule.
struct TreeTriangle {
    cgmath::Vec<3, float> v0, a, b;
    int index, rank;
};

// The triangles of a leaf of the box tree, up to four side by side (lane l
// of each row), so that one SSE test meets all four. Unused lanes are zero,
// which no ray meets, with number -1. (Ranks are kept per triangle: only a
// ray's few nearest hits need theirs.)
struct alignas(16) TrianglePacket {
    float v0[3][4], a[3][4], b[3][4];
    int index[4];
};

// Dot products of four pairs of vectors at once (rows x, y, z), summed from
// zero as Vec::dot does, so that each lane gets the scalar floats.
inline __m128 dot4(const __m128* x, const __m128* y) {
    __m128 s = _mm_add_ps(_mm_setzero_ps(), _mm_mul_ps(x[0], y[0]));
    s = _mm_add_ps(s, _mm_mul_ps(x[1], y[1]));
    return _mm_add_ps(s, _mm_mul_ps(x[2], y[2]));
}

// A ray's origin and direction, each component in all four lanes, for tests
// of four primitives at once.
struct PacketRay {
    PacketRay(const cgmath::Vec<3, float>& origin, const cgmath::Vec<3, float>& direction) {
        for (int k = 0; k < 3; ++k) {
            o[k] = _mm_set1_ps(origin[k]);
            d[k] = _mm_set1_ps(direction[k]);
        }
    }
    __m128 o[3], d[3];
};

// meet_triangle on the four lanes of a packet, operation for operation, so
// that every lane gets the floats the scalar test gets. Returns the lanes
// met; their t and barycentric weights go to `m`.
struct PacketMeet {
    alignas(16) float t[4], beta[4], gamma[4];
};
inline int meet_packet(const TrianglePacket& P, const PacketRay& r, PacketMeet& m) {
    const __m128* d = r.d;
    __m128 c[3], a[3], b[3];
    for (int k = 0; k < 3; ++k) {
        c[k] = _mm_sub_ps(_mm_load_ps(P.v0[k]), r.o[k]);
        a[k] = _mm_load_ps(P.a[k]);
        b[k] = _mm_load_ps(P.b[k]);
    }
    auto cross = [](const __m128* x, const __m128* y, __m128* out) {
        out[0] = _mm_sub_ps(_mm_mul_ps(x[1], y[2]), _mm_mul_ps(x[2], y[1]));
        out[1] = _mm_sub_ps(_mm_mul_ps(x[2], y[0]), _mm_mul_ps(x[0], y[2]));
        out[2] = _mm_sub_ps(_mm_mul_ps(x[0], y[1]), _mm_mul_ps(x[1], y[0]));
    };
    __m128 p[3], q[3];
    cross(b, d, p);
    cross(a, c, q);
    const __m128 zero = _mm_setzero_ps();
    __m128 det = dot4(a, p);
    __m128 inv = _mm_div_ps(_mm_set1_ps(1.0f), det);
    __m128 beta = _mm_mul_ps(dot4(p, c), inv);
    __m128 gamma = _mm_mul_ps(dot4(q, d), inv);
    __m128 alpha = _mm_sub_ps(_mm_sub_ps(_mm_set1_ps(1.0f), beta), gamma);
    __m128 t = _mm_mul_ps(_mm_xor_ps(dot4(b, q), _mm_set1_ps(-0.0f)), inv);
    __m128 ok = _mm_and_ps(_mm_cmpneq_ps(det, zero), _mm_cmpge_ps(t, zero));
    ok = _mm_and_ps(ok, _mm_and_ps(_mm_cmpge_ps(beta, zero), _mm_cmpge_ps(gamma, zero)));
    ok = _mm_and_ps(ok, _mm_cmpge_ps(alpha, zero));
    _mm_store_ps(m.t, t);
    _mm_store_ps(m.beta, beta);
    _mm_store_ps(m.gamma, gamma);
    return _mm_movemask_ps(ok);
}

// How a triangle set finds the hit of a ray. `fast` walks the box tree nearer
// boxes first, cutting the ray at the nearest hit, and stops a shadow query at
// its first blocker. `plain` tests every triangle and applies the nearest-hit
// rule to the hits in rank order: the reference the fast walk must match
// float for float.
enum class Walk { fast, plain };

// What the walks need of a ray's direction besides the direction itself: the
// reciprocals of its components and their sign bits (-0 counts as negative).
// Computed once per ray when several triangle sets see the same ray.
struct RayReciprocals {
    explicit RayReciprocals(const cgmath::Vec<3, float>& d) {
        for (int k = 0; k < 3; ++k) {
            inv[k] = 1.0f / d[k];
            // By the sign bit, so that -0 counts as the negative direction it is
            negative[k] = std::signbit(d[k]);
        }
    }
    float inv[3];
    bool negative[3];
};

class IndexedTriangleSet : public Geometry {
public:
    using vec2 = cgmath::Vec<2, float>;
    using vec3 = cgmath::Vec<3, float>;
    using int3 = cgmath::Vec<3, int>;

    // Completes and normalises the normals and builds the hierarchy. Index
    // triples that point outside their lists, and index lists whose length does
    // not match the triangle count, are a std::runtime_error naming the set.
    // The lists are taken by value: callers that no longer need theirs move
    // them in, which saves a copy of a big mesh. A big set is built on up to
    // `threads` threads (0: one per core), here and in set_smooth; the
    // normals and the tree are the same for any count.
    IndexedTriangleSet(const std::string& name, std::vector<vec3> coordinates,
                       std::vector<vec3> normals, std::vector<vec2> textureCoordinates,
                       std::vector<int3> coordinateIndices, std::vector<int3> normalIndex,
                       std::vector<int3> textureCoordinateIndices, bool smooth,
                       unsigned threads = 0);
    ~IndexedTriangleSet() override;
    IndexedTriangleSet(const IndexedTriangleSet&) = delete;
    IndexedTriangleSet& operator=(const IndexedTriangleSet&) = delete;

    void display(GeometryRenderer* r) const override {
        r->render_indexed_triangle_set(const_cast<IndexedTriangleSet*>(this));
    }

    // Switches between flat and smooth normals, recomputing them unless the
    // description gave normals per triangle, which are kept as they are.
    void set_smooth(bool smooth);
    // Whether the description gave normal indices (then set_smooth keeps them).
    bool has_given_normals() const { return given_normals; }
    // Per triangle, the indices of its corners' normals.
    const std::vector<int3>& normal_indices() const {
        return normalIndices.empty() ? coordinateIndices : normalIndices;
    }

    std::vector<vec3> coordinates;
    std::vector<int3> coordinateIndices;
    std::vector<vec3> normals;
    // Empty when the normals are per vertex, computed from the faces
    // (smooth): then the coordinate indices index them too.
    std::vector<int3> normalIndices;
    std::vector<vec2> textureCoordinates;
    std::vector<int3> textureCoordinateIndices;
    bool smooth;
    // Root of the hierarchy: its box bounds every triangle; its one child
    // (left and right, null for a set without triangles) stands for the
    // box tree below, which hit() walks. Never null.
    std::unique_ptr<BVH> bvh;

    // The hit that the triangle test's nearest-hit rule keeps when it meets
    // every triangle the ray hits in rank order (the order of BVH::hit over
    // Triangle(this, i) for every i). With `below` >= 0 (a shadow query) the
    // fast walk stops at the first triangle met with t in [0, below).
    // `reciprocals`, when given, must be those of h.direction. `blocker`,
    // when given, gets the packet that held a fast shadow query's blocker.
    void hit(RayHit& h, float below = -1, const RayReciprocals* reciprocals = nullptr,
             Walk walk = Walk::fast, int* blocker = nullptr) const;

    // The ray of h (broadcast in r) against one packet of this set, as the
    // set's walks test a leaf: hit_packet keeps every hit by the nearest-hit
    // rule in rank order (for a set of one packet, the set's whole answer);
    // blocks_packet records the first triangle met with t in [0, below) and
    // tells whether there was one. For a caller that meets a small set's
    // box itself (the hierarchy of a scene's shapes).
    void hit_packet(const TrianglePacket& packet, const PacketRay& r, RayHit& h) const;
    bool blocks_packet(const TrianglePacket& packet, const PacketRay& r, float below, RayHit& h) const;

    // Whether a shadow query for the range [0, below) of the ray o + t d
    // surely finds no triangle of a set that lies in one plane normal to an
    // axis (a floor, a wall): the triangle test's t then stays within a
    // bounded share of where the ray meets that plane, so the plane alone
    // tells. False when it cannot tell (the set is not such a set, or the
    // numbers lie outside the range the bound holds for).
    bool plane_clears(const vec3& o, const vec3& d, float below) const {
        return plane_axis >= 0 && plane_keeps_clear(o, d, below);
    }

    // The wide box tree (empty without triangles) and its triangles: leaf
    // l of the tree (a child ~(l * 8 + n) stands for leaves l to l + n - 1)
    // holds packet l.
    const std::vector<WideNode>& tree_nodes() const { return wide; }
    const std::vector<TrianglePacket>& tree_packets() const { return packets; }
    // Lane `lane` of packet `leaf`.
    TreeTriangle tree_triangle(int leaf, int lane) const;
    // Per rank, the triangle's number: the order in which the left-then-right
    // walk of the midpoint hierarchy (BVH over the triangles) meets them.
    std::vector<int> leaf_order() const;

private:
    void check_indices() const;
    void compute_normals();
    void normalise_normals();

    bool given_normals;
    unsigned threads;  // building on at most this many
    // Normals given without indices: computed normals start from these.
    std::vector<vec3> described_normals;

    void build_hierarchy();

    // The box tree as one surface, the child of the root node.
    class Tree : public Surface {
    public:
        explicit Tree(const IndexedTriangleSet* set) : set(set) {}
        BBox bounding_box() const override { return set->bounds; }
        void hit(RayHit& h) const override { set->hit(h); }
    private:
        const IndexedTriangleSet* set;
    };
    Tree tree{this};

    struct TreeRay;
    void triangle_hit(const TrianglePacket& p, int lane, RayHit& h) const;
    // The nearest hit from the packets `leaves(leaf, limit)` hands to
    // leaf(packet) (a tree walk, one leaf, or a plane cell's list); false
    // when it cannot tell and every hit must be taken.
    template <class Leaves>
    bool gather_near(RayHit& h, Leaves&& leaves) const;
    // Without a ray, the walks test the one leaf of a set that has only one.
    bool walk_near(const TreeRay* r, RayHit& h) const;
    void walk_any(const TreeRay* r, RayHit& h, float below, int* blocker) const;
    void walk_all(const TreeRay* r, RayHit& h) const;

    std::vector<WideNode> wide;
    std::vector<TrianglePacket> packets;  // one per leaf
    std::vector<int> ranks;               // per triangle
    BBox bounds;                          // of every triangle
    float scale = 0;                      // largest coordinate magnitude
    // The plane x[plane_axis] = plane_value holding every corner (axis -1:
    // none such), and how far beyond a shadow query's range the ray must
    // meet it (a factor, twice the share by which the test's t may stray
    // from there).
    void find_plane();
    bool plane_keeps_clear(const vec3& o, const vec3& d, float below) const;
    int plane_axis = -1;
    float plane_value = 0;
    double plane_reach = 1;

    // Such a set is also cut into a grid of cells on its plane, each listing
    // the packets that have a triangle whose box reaches into the cell: a
    // nearest-hit query whose ray meets the plane well inside one cell tests
    // only that cell's packets. No cells: no grid (no plane, one packet, or
    // triangles so large that the lists would outgrow the set).
    void build_plane_grid();
    // The cell whose packets hold every triangle the test meets on the ray o
    // + t d, when the tree's boxes widened by `pad` hold them; -1 when the
    // ray may meet the plane near a cell's edge (or not at all) and the tree
    // must be walked.
    int plane_cell(const vec3& o, const vec3& d, float pad) const;
    // Per axis of the plane ((plane_axis + 1) % 3, then + 2): the cells'
    // edges, the outer ones infinite, and the map from a coordinate to its
    // column, (x - grid_low) * grid_per.
    std::vector<double> grid_edges[2];
    double grid_low[2] = {0, 0}, grid_per[2] = {0, 0};
    std::vector<int> cell_start;    // cell c lists cell_packets[cell_start[c] .. cell_start[c + 1])
    std::vector<int> cell_packets;
};
