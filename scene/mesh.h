// Indexed triangle meshes and the bounding volume hierarchy that ray
// intersection walks.
#pragma once

#include <memory>
#include <vector>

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

    // Whether walks skip boxes that the ray enters only beyond the nearest hit
    // found so far, through the flattened copy of the hierarchy, and whether
    // shadow rays stop at their first blocker. The result is the same either
    // way; off gives the plain exhaustive walk of these nodes that tests
    // compare against.
    static inline bool cull = true;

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

// Node of the flattened hierarchy: the same tree in depth-first order, so that
// the walk needs no virtual calls. A child >= 0 is a node index; a child < 0
// is the triangle ~child.
struct FlatNode {
    float min[3], max[3];
    int child[2];
};

// Per triangle, what the intersection test needs: the first corner and the
// two edge vectors v0 - v1, v0 - v2, computed once (the same floats as the
// test computes from the corners).
struct TriangleEdges {
    cgmath::Vec<3, float> v0, a, b;
};

class IndexedTriangleSet : public Geometry {
public:
    using vec2 = cgmath::Vec<2, float>;
    using vec3 = cgmath::Vec<3, float>;
    using int3 = cgmath::Vec<3, int>;

    // Completes and normalises the normals and builds the hierarchy. Index
    // triples that point outside their lists, and index lists whose length does
    // not match the triangle count, are a std::runtime_error naming the set.
    IndexedTriangleSet(const std::string& name, const std::vector<vec3>& coordinates,
                       const std::vector<vec3>& normals,
                       const std::vector<vec2>& textureCoordinates,
                       const std::vector<int3>& coordinateIndices,
                       const std::vector<int3>& normalIndex,
                       const std::vector<int3>& textureCoordinateIndices, bool smooth);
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

    std::vector<vec3> coordinates;
    std::vector<int3> coordinateIndices;
    std::vector<vec3> normals;
    std::vector<int3> normalIndices;
    std::vector<vec2> textureCoordinates;
    std::vector<int3> textureCoordinateIndices;
    bool smooth;
    std::unique_ptr<BVH> bvh;  // never null

    // The nearest hit, as bvh->hit finds it. With `below` finite (a shadow
    // query), the walk stops at the first triangle met with t in [0, below).
    void hit(RayHit& h, float below = -1) const;

private:
    void check_indices() const;
    void compute_normals();
    void normalise_normals();

    bool given_normals;
    // Normals given without indices: computed normals start from these.
    std::vector<vec3> described_normals;

    void flatten();
    int flatten_node(const BVH* node);
    void triangle_hit(int index, RayHit& h) const;

    // What the walk of one ray keeps: the slab test's reciprocals and plane
    // choice per axis, and the shadow range.
    struct FlatWalk {
        float org[3], inv[3];
        bool negative[3];
        float inv_length;
        float below;  // shadow range end, or < 0 for the nearest hit
    };
    bool walk_flat(const FlatWalk& w, int node, RayHit& h) const;

    std::vector<FlatNode> flat;
    std::vector<TriangleEdges> edges;

    std::vector<Triangle> triangles;  // in one block; never grows after the build
};
