#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

#include "scene/mesh.h"

using V2 = cgmath::Vec<2, float>;
using V3 = cgmath::Vec<3, float>;
using I3 = cgmath::Vec<3, int>;

namespace {

void expect_near(const V3& a, const V3& b, float eps = 1e-5f) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], eps) << "component " << i;
}

std::unique_ptr<IndexedTriangleSet> make_set(std::vector<V3> coords, std::vector<I3> idx,
                                             bool smooth = false, std::vector<V3> normals = {},
                                             std::vector<I3> nidx = {}, std::vector<V2> tex = {},
                                             std::vector<I3> tidx = {}) {
    return std::make_unique<IndexedTriangleSet>("mesh", coords, normals, tex, idx, nidx, tidx,
                                                smooth);
}

RayHit cast(const Surface& s, V3 origin, V3 direction, bool details = true) {
    RayHit h(Ray{origin, direction}, details);
    s.hit(h);
    return h;
}

RayHit cast(const IndexedTriangleSet& s, V3 origin, V3 direction, bool details = true) {
    RayHit h(Ray{origin, direction}, details);
    s.hit(h);
    return h;
}

// The pointer hierarchy over every triangle of a set, as BVH builds it.
struct PointerTree {
    explicit PointerTree(const IndexedTriangleSet& set) {
        int n = static_cast<int>(set.coordinateIndices.size());
        triangles.reserve(n);
        for (int i = 0; i < n; ++i) triangles.emplace_back(&set, i);
        for (Triangle& t : triangles) list.push_back(&t);
        root = std::make_unique<BVH>(list.data(), n);
    }
    std::vector<Triangle> triangles;
    std::vector<Surface*> list;
    std::unique_ptr<BVH> root;
};

// Unit right triangle in the z = 0 plane, facing +z.
std::unique_ptr<IndexedTriangleSet> unit_triangle() {
    return make_set({V3(0, 0, 0), V3(1, 0, 0), V3(0, 1, 0)}, {I3(0, 1, 2)});
}

}  // namespace

TEST(IndexedTriangleSet, FlatNormalsOnePerTriangle) {
    auto set = make_set({V3(0, 0, 0), V3(1, 0, 0), V3(0, 1, 0), V3(0, 0, 1)},
                        {I3(0, 1, 2), I3(0, 3, 1)});
    ASSERT_EQ(set->normals.size(), 2u);
    EXPECT_EQ(set->normalIndices, (std::vector<I3>{I3(0, 0, 0), I3(1, 1, 1)}));
    expect_near(set->normals[0], V3(0, 0, 1));
    expect_near(set->normals[1], V3(0, 1, 0));
}

TEST(IndexedTriangleSet, FlatNormalsAfterGivenUnindexedNormals) {
    // Normals given without indices stay in front; the computed ones are
    // indexed where they were appended.
    auto set = make_set({V3(0, 0, 0), V3(1, 0, 0), V3(0, 1, 0)}, {I3(0, 1, 2)}, false,
                        {V3(5, 0, 0)});
    ASSERT_EQ(set->normals.size(), 2u);
    EXPECT_EQ(set->normalIndices[0], I3(1, 1, 1));
    expect_near(set->normals[1], V3(0, 0, 1));
}

TEST(IndexedTriangleSet, SmoothNormalsSumTheFacesAroundAVertex) {
    // Two faces meeting at a right angle along the edge 0-1; vertex 4 unused,
    // triangle 2 degenerate (it must not spoil vertex 0).
    auto set = make_set({V3(0, 0, 0), V3(1, 0, 0), V3(0, 1, 0), V3(0, 0, 1), V3(9, 9, 9)},
                        {I3(0, 1, 2), I3(0, 3, 1), I3(0, 0, 1)}, true);
    ASSERT_EQ(set->normals.size(), 5u);
    EXPECT_EQ(set->normal_indices(), set->coordinateIndices);
    const float r = std::sqrt(0.5f);
    expect_near(set->normals[0], V3(0, r, r));
    expect_near(set->normals[1], V3(0, r, r));
    expect_near(set->normals[2], V3(0, 0, 1));
    expect_near(set->normals[3], V3(0, 1, 0));
    EXPECT_EQ(set->normals[4], V3(0, 0, 0));
}

TEST(IndexedTriangleSet, GivenNormalsAreNormalised) {
    auto set = make_set({V3(0, 0, 0), V3(1, 0, 0), V3(0, 1, 0)}, {I3(0, 1, 2)}, false,
                        {V3(0, 0, 4), V3(3, 0, 4)}, {I3(0, 1, 0)});
    EXPECT_EQ(set->normalIndices[0], I3(0, 1, 0));
    expect_near(set->normals[0], V3(0, 0, 1));
    expect_near(set->normals[1], V3(0.6f, 0, 0.8f));
}

TEST(IndexedTriangleSet, SwitchingSmoothRecomputesOnlyComputedNormals) {
    std::vector<V3> coords{V3(0, 0, 0), V3(1, 0, 0), V3(0, 1, 0), V3(0, 0, 1)};
    std::vector<I3> idx{I3(0, 1, 2), I3(0, 3, 1)};
    auto flat = make_set(coords, idx, false);
    auto smooth = make_set(coords, idx, true);
    auto set = make_set(coords, idx, false);

    // Back and forth gives what construction with that flag gives
    for (bool s : {true, false, true, false}) {
        set->set_smooth(s);
        const auto& ref = s ? *smooth : *flat;
        EXPECT_EQ(set->smooth, s);
        EXPECT_EQ(set->normalIndices, ref.normalIndices);
        ASSERT_EQ(set->normals.size(), ref.normals.size());
        for (std::size_t i = 0; i < ref.normals.size(); ++i) expect_near(set->normals[i], ref.normals[i]);
    }
    EXPECT_FALSE(set->has_given_normals());

    // The hierarchy reads the new normals: smooth normal at vertex 0 is tilted
    set->set_smooth(true);
    RayHit h = cast(*set, V3(0.01f, 0.01f, 1), V3(0, 0, -1));
    ASSERT_TRUE(h.hit);
    EXPECT_GT(h.normal[1], 0.3f);

    // Normals given per triangle are kept whatever the flag
    auto given = make_set(coords, idx, false, {V3(0, 0, 2), V3(0, 3, 0)}, {I3(0, 0, 0), I3(1, 1, 1)});
    given->set_smooth(true);
    EXPECT_TRUE(given->has_given_normals());
    EXPECT_EQ(given->normalIndices, (std::vector<I3>{I3(0, 0, 0), I3(1, 1, 1)}));
    ASSERT_EQ(given->normals.size(), 2u);
    expect_near(given->normals[1], V3(0, 1, 0));

    // Unindexed given normals stay in front of the recomputed ones
    auto prefix = make_set(coords, idx, false, {V3(5, 0, 0)});
    prefix->set_smooth(false);
    ASSERT_EQ(prefix->normals.size(), 3u);
    expect_near(prefix->normals[0], V3(1, 0, 0));
    EXPECT_EQ(prefix->normalIndices[0], I3(1, 1, 1));
}

TEST(IndexedTriangleSet, RejectsIndicesOutsideTheirLists) {
    const std::vector<V3> c = {V3(0, 0, 0), V3(1, 0, 0), V3(0, 1, 0)};
    struct Case {
        std::vector<I3> idx, nidx, tidx;
        std::vector<V3> normals;
        std::vector<V2> tex;
        const char* message;
    };
    const Case cases[] = {
        {{I3(0, 1, 3)}, {}, {}, {}, {}, "IndexedTriangleSet \"mesh\": coordinate index 3"},
        {{I3(0, -1, 2)}, {}, {}, {}, {}, "IndexedTriangleSet \"mesh\": coordinate index -1"},
        {{I3(0, 1, 2)}, {I3(0, 0, 1)}, {}, {V3(0, 0, 1)}, {}, "normal index 1"},
        {{I3(0, 1, 2), I3(2, 1, 0)}, {I3(0, 0, 0)}, {}, {V3(0, 0, 1)}, {},
         "1 normal index triples for 2 triangles"},
        {{I3(0, 1, 2)}, {}, {I3(0, 7, 0)}, {}, {V2(0, 0)}, "texture coordinate index 7"},
        {{I3(0, 1, 2)}, {}, {}, {}, {V2(0, 0)}, "0 texture coordinate index triples for 1"},
        {{I3(0, 1, 2)}, {}, {I3(0, 0, 0)}, {}, {}, "texture coordinate index 0"},
    };
    for (const Case& k : cases) {
        try {
            make_set(c, k.idx, false, k.normals, k.nidx, k.tex, k.tidx);
            ADD_FAILURE() << "accepted: " << k.message;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(k.message), std::string::npos) << e.what();
        }
    }
}

TEST(IndexedTriangleSet, WithoutTrianglesNeverHits) {
    auto set = make_set({V3(0, 0, 0)}, {});
    EXPECT_TRUE(set->tree_nodes().empty());
    ASSERT_NE(set->bvh, nullptr);
    EXPECT_EQ(set->bvh->left, nullptr);
    EXPECT_FALSE(cast(*set, V3(0, 0, 5), V3(0, 0, -1)).hit);
    EXPECT_FALSE(cast(*set, V3(0, 0, 0), V3(0, 0, 0)).hit);
    PointerTree tree(*set);
    EXPECT_FALSE(cast(*tree.root, V3(0, 0, 5), V3(0, 0, -1)).hit);
}

TEST(Triangle, HitRecord) {
    auto set = make_set({V3(0, 0, 0), V3(1, 0, 0), V3(0, 1, 0)}, {I3(0, 1, 2)}, false,
                        {V3(0, 0, 1)}, {I3(0, 0, 0)}, {V2(0, 0), V2(1, 0), V2(0, 1)},
                        {I3(0, 1, 2)});
    RayHit h = cast(*set, V3(0.25f, 0.5f, 4), V3(0, 0, -2));
    ASSERT_TRUE(h.hit);
    EXPECT_FLOAT_EQ(h.t, 2);
    EXPECT_FLOAT_EQ(h.distance, 4);
    expect_near(h.point, V3(0.25f, 0.5f, 0));
    expect_near(h.normal, V3(0, 0, 1));
    EXPECT_FLOAT_EQ(h.u, 0.25f);
    EXPECT_FLOAT_EQ(h.v, 0.5f);

    // Without details only hit and t are recorded
    RayHit q = cast(*set, V3(0.25f, 0.5f, 4), V3(0, 0, -2), false);
    EXPECT_TRUE(q.hit);
    EXPECT_FLOAT_EQ(q.t, 2);
    EXPECT_EQ(q.distance, 0);
    EXPECT_EQ(q.normal, V3(0, 0, 0));
}

TEST(Triangle, EdgesAndVerticesHitParallelAndBehindMiss) {
    auto set = unit_triangle();
    Triangle tri(set.get(), 0);
    expect_near(tri.bounding_box().min, V3(0, 0, 0));
    expect_near(tri.bounding_box().max, V3(1, 1, 0));
    struct Case {
        V3 origin, direction;
        bool hit;
    };
    const Case cases[] = {
        {V3(0.5f, 0, 1), V3(0, 0, -1), true},      // on an edge (gamma = 0)
        {V3(0.5f, 0.5f, 1), V3(0, 0, -1), true},   // on the hypotenuse (alpha = 0)
        {V3(1, 0, 1), V3(0, 0, -1), true},         // on a vertex
        {V3(0.2f, 0.2f, -1), V3(0, 0, 1), true},   // from the back
        {V3(0.2f, 0.2f, 0), V3(0, 0, -1), true},   // starting on it (t = 0)
        {V3(0.6f, 0.6f, 1), V3(0, 0, -1), false},  // outside
        {V3(0.2f, 0.2f, -1), V3(0, 0, -1), false}, // behind the origin
        {V3(-1, 0.2f, 0), V3(1, 0, 0), false},     // in the plane (det = 0)
        {V3(-1, 0.2f, 1), V3(1, 0, 0), false},     // parallel above it
    };
    for (const Case& k : cases) {
        RayHit h = cast(tri, k.origin, k.direction);
        EXPECT_EQ(h.hit, k.hit) << k.origin << " along " << k.direction;
    }
}

TEST(Triangle, NearestHitTieRuleAndCoincidentFlag) {
    // a: z = 0 facing +z; b: the same place facing -z; c: like a but with a
    // tilted normal; near: z = 0.5 facing +z
    auto set = make_set({V3(0, 0, 0), V3(1, 0, 0), V3(0, 1, 0), V3(0, 0, 0.5f), V3(1, 0, 0.5f),
                         V3(0, 1, 0.5f), V3(0, 0, 0.00005f), V3(1, 0, 0.00005f), V3(0, 1, 0.00005f)},
                        {I3(0, 1, 2), I3(0, 2, 1), I3(0, 1, 2), I3(3, 4, 5), I3(6, 8, 7)}, false,
                        {V3(0, 0, 1), V3(0, 0, -1), V3(0.6f, 0, 0.8f)},
                        {I3(0, 0, 0), I3(1, 1, 1), I3(2, 2, 2), I3(0, 0, 0), I3(1, 1, 1)});
    Triangle a(set.get(), 0), b(set.get(), 1), c(set.get(), 2), nearer(set.get(), 3),
        nearly(set.get(), 4);
    const V3 o(0.2f, 0.2f, 4), d(0, 0, -1);

    // Equal distance, same facing: the first hit stays
    RayHit h(Ray{o, d}, true);
    a.hit(h);
    c.hit(h);
    expect_near(h.normal, V3(0, 0, 1));
    EXPECT_FALSE(h.coincident);

    // Opposite facing at the same distance: flagged, not replaced
    b.hit(h);
    EXPECT_TRUE(h.coincident);
    expect_near(h.normal, V3(0, 0, 1));

    // A nearer surface replaces the hit and with it the stale flag
    nearer.hit(h);
    EXPECT_FLOAT_EQ(h.t, 3.5f);
    EXPECT_FALSE(h.coincident);

    // Opposite facing and nearer by less than the tolerance: flagged, kept
    RayHit g(Ray{o, d}, true);
    a.hit(g);
    nearly.hit(g);
    EXPECT_TRUE(g.coincident);
    EXPECT_FLOAT_EQ(g.t, 4);

    // Without details there is no flag; the nearer t wins
    RayHit s(Ray{o, d}, false);
    a.hit(s);
    b.hit(s);
    nearer.hit(s);
    EXPECT_FALSE(s.coincident);
    EXPECT_FLOAT_EQ(s.t, 3.5f);
}

TEST(BBox, SlabTest) {
    const BBox box(V3(-1, -1, -1), V3(1, 1, 1));
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        V3 origin, direction;
        float t0, t1;
        bool meets;
    };
    const Case cases[] = {
        {V3(0, 0, 5), V3(0, 0, -1), 0, inf, true},
        {V3(0, 0, 5), V3(0, 0, 1), 0, inf, false},     // box behind the ray
        {V3(0, 0, 5), V3(0, 0, -1), 0, 3, false},      // range ends before it
        {V3(0, 2, 5), V3(0, 0, -1), 0, inf, false},    // passes beside it
        {V3(0, 0, 0), V3(0, 0, 0), 0, inf, true},      // zero direction inside
        // Negated axis directions carry -0 components: from inside, and from
        // outside along the axis, the box is met
        {V3(0, 0, 0), -V3(0, 0, 1), 0, inf, true},
        {V3(0.5f, 0.5f, 0.5f), -V3(1, 0, 0), 0, inf, true},
        {V3(5, 0.5f, 0.5f), -V3(1, 0, 0), 0, inf, true},
        {V3(5, 2, 0.5f), -V3(1, 0, 0), 0, inf, false},
    };
    for (const Case& k : cases)
        EXPECT_EQ(box.intersects(Ray{k.origin, k.direction}, k.t0, k.t1), k.meets)
            << k.origin << " along " << k.direction << " in [" << k.t0 << ", " << k.t1 << "]";

    BBox u = surround(BBox(V3(0, -2, 1), V3(1, 0, 2)), box);
    EXPECT_EQ(u.min, V3(-1, -2, -1));
    EXPECT_EQ(u.max, V3(1, 1, 2));
}

namespace {

// A row of n small triangles, triangle i around x = i.
std::unique_ptr<IndexedTriangleSet> row_of_triangles(int n) {
    std::vector<V3> c;
    std::vector<I3> idx;
    for (int i = 0; i < n; ++i) {
        c.push_back(V3(i - 0.25f, 0, 0));
        c.push_back(V3(i + 0.25f, 0, 0));
        c.push_back(V3(i, 0.5f, 0));
        idx.push_back(I3(3 * i, 3 * i + 1, 3 * i + 2));
    }
    return make_set(c, idx);
}

float centroid_x(const Surface* s) {
    BBox b = s->bounding_box();
    return (b.min[0] + b.max[0]) * 0.5f;
}

// Checks boxes and ownership shape below `s`; counts triangle leaves.
int check_node(const Surface* s) {
    if (dynamic_cast<const Triangle*>(s)) return 1;
    const BVH* node = dynamic_cast<const BVH*>(s);
    EXPECT_NE(node, nullptr);
    if (!node) return 0;
    for (const Surface* child : {node->left, node->right}) {
        BBox b = child->bounding_box();
        for (int k = 0; k < 3; ++k) {
            EXPECT_LE(node->box.min[k], b.min[k]);
            EXPECT_GE(node->box.max[k], b.max[k]);
        }
    }
    if (node->left == node->right) return check_node(node->left);
    return check_node(node->left) + check_node(node->right);
}

}  // namespace

TEST(BVH, QsplitPartitionsByCentroid) {
    auto set = row_of_triangles(4);
    Triangle t0(set.get(), 0), t1(set.get(), 1), t2(set.get(), 2), t3(set.get(), 3);
    Surface* list[] = {&t3, &t0, &t2, &t1};
    EXPECT_EQ(qsplit(list, 4, 1.5f, 0), 2);
    EXPECT_LT(centroid_x(list[0]), 1.5f);
    EXPECT_LT(centroid_x(list[1]), 1.5f);
    EXPECT_GT(centroid_x(list[2]), 1.5f);
    EXPECT_GT(centroid_x(list[3]), 1.5f);

    // A centroid equal to the pivot goes right
    Surface* eq[] = {&t0, &t1, &t2};
    EXPECT_EQ(qsplit(eq, 3, 1.0f, 0), 1);
    EXPECT_EQ(eq[0], &t0);

    // All on one side: half
    Surface* one_side[] = {&t0, &t1, &t2, &t3};
    EXPECT_EQ(qsplit(one_side, 4, 10, 0), 2);
    EXPECT_EQ(qsplit(one_side, 4, -10, 0), 2);
    EXPECT_EQ(qsplit(one_side, 3, 5, 1), 1);
}

TEST(BVH, Shape) {
    // One triangle: a root whose two children are that triangle
    auto one = row_of_triangles(1);
    PointerTree one_tree(*one);
    EXPECT_EQ(one_tree.root->left, one_tree.root->right);
    EXPECT_NE(dynamic_cast<const Triangle*>(one_tree.root->left), nullptr);

    // Two: a single root over both
    auto two = row_of_triangles(2);
    PointerTree two_tree(*two);
    ASSERT_NE(dynamic_cast<const Triangle*>(two_tree.root->left), nullptr);
    ASSERT_NE(dynamic_cast<const Triangle*>(two_tree.root->right), nullptr);
    EXPECT_EQ(dynamic_cast<const Triangle*>(two_tree.root->left)->index, 0);
    EXPECT_EQ(dynamic_cast<const Triangle*>(two_tree.root->right)->index, 1);

    // Five in a row: the root splits at x = 2 (left 0, 1; right 2, 3, 4), the
    // right part splits next along y, where all centroids coincide: halves.
    auto five = row_of_triangles(5);
    PointerTree five_tree(*five);
    const BVH* root = five_tree.root.get();
    expect_near(root->box.min, V3(-0.25f, 0, 0));
    expect_near(root->box.max, V3(4.25f, 0.5f, 0));
    const BVH* l = dynamic_cast<const BVH*>(root->left);
    const BVH* r = dynamic_cast<const BVH*>(root->right);
    ASSERT_TRUE(l && r);
    EXPECT_LT(centroid_x(l->left), 2);
    EXPECT_LT(centroid_x(l->right), 2);
    EXPECT_NE(dynamic_cast<const Triangle*>(r->left), nullptr);  // 3 / 2 = 1 on the left
    EXPECT_NE(dynamic_cast<const BVH*>(r->right), nullptr);
    EXPECT_EQ(check_node(root), 5);

    auto many = row_of_triangles(100);
    EXPECT_EQ(check_node(PointerTree(*many).root.get()), 100);
}

namespace {

// Small deterministic generator for reproducible random meshes.
struct Lcg {
    unsigned s;
    float next() {
        s = s * 1664525u + 1013904223u;
        return (s >> 8) * (1.0f / 16777216.0f);
    }
    V3 point(float) { return V3(next() - 0.5f, next() - 0.5f, next() - 0.5f); }
};

}  // namespace

TEST(BVH, FindsTheSameNearestHitAsTestingEveryTriangle) {
    Lcg rng{7};
    std::vector<V3> c;
    std::vector<I3> idx;
    for (int i = 0; i < 300; ++i) {
        V3 centre = 8.0f * rng.point(1);
        for (int k = 0; k < 3; ++k) c.push_back(centre + 0.8f * rng.point(1));
        idx.push_back(I3(3 * i, 3 * i + 1, 3 * i + 2));
    }
    auto set = make_set(c, idx);
    int hits = 0;
    for (int r = 0; r < 400; ++r) {
        V3 o = 12.0f * rng.point(1), d = 6.0f * rng.point(1) - o;  // aimed into the cloud
        RayHit fast(Ray{o, d}, true), slow(Ray{o, d}, true);
        set->hit(fast);
        for (int i = 0; i < 300; ++i) Triangle(set.get(), i).hit(slow);
        ASSERT_EQ(fast.hit, slow.hit) << "ray " << r;
        if (!fast.hit) continue;
        ++hits;
        EXPECT_EQ(fast.t, slow.t) << "ray " << r;
        EXPECT_EQ(fast.normal, slow.normal) << "ray " << r;
    }
    EXPECT_GT(hits, 50);
}

TEST(BVH, RaysFromInsideAClosedMeshAlwaysHit) {
    // Cube [-1, 1]^3 of twelve triangles; rays from inside along the axes
    // (negated, so with -0 components) and in many other directions.
    std::vector<V3> c;
    for (int i = 0; i < 8; ++i) c.push_back(V3(i & 1 ? 1 : -1, i & 2 ? 1 : -1, i & 4 ? 1 : -1));
    std::vector<I3> idx = {I3(0, 1, 3), I3(0, 3, 2), I3(4, 6, 7), I3(4, 7, 5),
                           I3(0, 4, 5), I3(0, 5, 1), I3(2, 3, 7), I3(2, 7, 6),
                           I3(0, 2, 6), I3(0, 6, 4), I3(1, 5, 7), I3(1, 7, 3)};
    auto cube = make_set(c, idx);
    std::vector<V3> dirs;
    for (int k = 0; k < 3; ++k) {
        V3 axis;
        axis[k] = 1;
        dirs.push_back(axis);
        dirs.push_back(-axis);
    }
    Lcg rng{3};
    for (int i = 0; i < 200; ++i) dirs.push_back(rng.point(1));
    for (V3 origin : {V3(0, 0, 0), V3(0.3f, -0.5f, 0.9f)})
        for (const V3& d : dirs) {
            RayHit h(Ray{origin, d}, false);
            cube->hit(h);
            EXPECT_TRUE(h.hit) << origin << " along " << d;
        }
}

namespace {

// The triangle numbers in the order a left-then-right walk of the pointer
// tree below `s` meets them.
void leaves_in_order(const Surface* s, std::vector<int>& out) {
    if (auto tri = dynamic_cast<const Triangle*>(s)) {
        out.push_back(tri->index);
        return;
    }
    const BVH* node = dynamic_cast<const BVH*>(s);
    ASSERT_NE(node, nullptr);
    leaves_in_order(node->left, out);
    if (node->right != node->left) leaves_in_order(node->right, out);
}

// Checks the wide box tree below `node`: every child's box holds its
// children's boxes and its triangles' corners, leaves hold a few triangles,
// and the depth stays within the walks' stacks. Counts in `seen` each
// triangle it reaches.
void check_box_tree(const IndexedTriangleSet& set, int node, int depth, std::vector<int>& seen) {
    ASSERT_LE(depth, BOX_TREE_DEPTH);
    const WideNode& n = set.tree_nodes()[node];
    ASSERT_GE(n.used, 1);
    ASSERT_LE(n.used, WIDE_NODE);
    for (int c = 0; c < n.used; ++c) {
        auto inside = [&](const float* lo, const float* hi) {
            for (int k = 0; k < 3; ++k)
                if (lo[k] < n.box[k][c] || hi[k] > n.box[3 + k][c]) return false;
            return true;
        };
        const int ref = n.child[c];
        if (ref >= 0) {
            ASSERT_GT(ref, node);
            ASSERT_LT(ref, static_cast<int>(set.tree_nodes().size()));
            const WideNode& m = set.tree_nodes()[ref];
            for (int d = 0; d < m.used; ++d) {
                float lo[3] = {m.box[0][d], m.box[1][d], m.box[2][d]};
                float hi[3] = {m.box[3][d], m.box[4][d], m.box[5][d]};
                EXPECT_TRUE(inside(lo, hi));
            }
            check_box_tree(set, ref, depth + 1, seen);
            continue;
        }
        // One leaf, or two paired; each holds one to four triangles, then
        // unused lanes
        const int first = ~ref >> WIDE_LEAF_SHIFT, leaves = ~ref & WIDE_LEAF_MASK;
        EXPECT_GE(leaves, 1);
        EXPECT_LE(leaves, 2);
        ASSERT_LE(first + leaves, static_cast<int>(set.tree_packets().size()));
        for (int leaf = first; leaf < first + leaves; ++leaf) {
            int count = 0;
            while (count < 4 && set.tree_packets()[leaf].index[count] >= 0) ++count;
            EXPECT_GE(count, 1);
            for (int lane = count; lane < 4; ++lane) EXPECT_EQ(set.tree_packets()[leaf].index[lane], -1);
            for (int lane = 0; lane < count; ++lane) {
                const TreeTriangle t = set.tree_triangle(leaf, lane);
                ASSERT_GE(t.index, 0);
                ASSERT_LT(t.index, static_cast<int>(seen.size()));
                ++seen[t.index];
                const auto& idx = set.coordinateIndices[t.index];
                for (int k = 0; k < 3; ++k) {
                    const V3& p = set.coordinates[idx[k]];
                    float point[3] = {p[0], p[1], p[2]};
                    EXPECT_TRUE(inside(point, point)) << "triangle " << t.index;
                }
                // The test's floats: the same as from the corners
                const V3& v0 = set.coordinates[idx[0]];
                EXPECT_EQ(t.v0, v0);
                EXPECT_EQ(t.a, v0 - set.coordinates[idx[1]]);
                EXPECT_EQ(t.b, v0 - set.coordinates[idx[2]]);
            }
        }
    }
}

}  // namespace

// The ranks are the order in which BVH over the triangles, walked left then
// right, meets them (also where many centroids coincide and qsplit falls
// back to halves); the box tree holds every triangle once, in boxes that
// hold them.
TEST(BVH, RanksFollowTheTreeBVHBuildsAndTheBoxTreeHoldsEveryTriangle) {
    Lcg rng{11};
    // 9000 ranks on a second thread; 70000 builds the tree on two as well
    for (int n : {1, 2, 3, 4, 5, 7, 16, 33, 100, 2000, 9000, 70000}) {
        std::vector<V3> c;
        std::vector<I3> idx;
        for (int i = 0; i < n; ++i) {
            // Every third triangle shares its corners' grid with others, so
            // centroids repeat and fall exactly on pivots
            V3 centre = i % 3 ? 6.0f * rng.point(1) : V3(float(i % 4), float(i % 2), 0);
            for (int k = 0; k < 3; ++k)
                c.push_back(i % 3 ? centre + 0.5f * rng.point(1) : centre + V3(k == 1, k == 2, 0));
            idx.push_back(I3(3 * i, 3 * i + 1, 3 * i + 2));
        }
        auto set = make_set(c, idx);
        PointerTree tree(*set);
        SCOPED_TRACE(n);
        ASSERT_FALSE(set->tree_nodes().empty());
        EXPECT_EQ(set->bvh->box.min, tree.root->box.min);
        EXPECT_EQ(set->bvh->box.max, tree.root->box.max);
        std::vector<int> expected;
        leaves_in_order(tree.root.get(), expected);
        EXPECT_EQ(set->leaf_order(), expected);
        std::vector<int> seen(n, 0);
        check_box_tree(*set, 0, 1, seen);
        EXPECT_EQ(seen, std::vector<int>(n, 1));
    }
}

namespace {

// The point (x, y) of the plane normal to `axis` at `level`, x and y along
// the next two axes.
V3 on_plane(int axis, float level, float x, float y) {
    V3 v;
    v[axis] = level;
    v[(axis + 1) % 3] = x;
    v[(axis + 2) % 3] = y;
    return v;
}

// `count` overlapping triangles on that plane, every fourth a sliver (its
// third corner close to its long edge), their first corners spread over a
// square of side `span` whose lower corner is (level - span / 2, y_low).
void scatter_on_plane(Lcg& rng, int axis, float level, int count, float span, float y_low, std::vector<V3>& c,
                      std::vector<I3>& idx) {
    for (int n = 0; n < count; ++n) {
        const float x = span * rng.next() - span / 2 + level, y = span * rng.next() + y_low;
        const float lean = n % 4 ? 1.0f : 0.002f;
        const int first = static_cast<int>(c.size());
        c.push_back(on_plane(axis, level, x, y));
        c.push_back(on_plane(axis, level, x + 3, y + 0.5f));
        c.push_back(on_plane(axis, level, x + 1.5f + lean * 0.3f, y + 0.25f + lean));
        idx.push_back(I3(first, first + 1, first + 2));
    }
}

}  // namespace

TEST(IndexedTriangleSet, FloorsAndWallsFindTheHitTheWholeSetGives) {
    // Every other square of a board (two triangles each), and a scatter of
    // overlapping triangles with slivers, on planes normal to each axis.
    // Rays aim at corners and edges, where several triangles meet a ray and
    // the tie rule decides, and a little off them, from either side and
    // nearly along the plane.
    Lcg rng{31};
    int hits = 0;
    for (int axis = 0; axis < 3; ++axis)
        for (float level : {0.0f, 3.7f, -1234.56f}) {
            const int i = (axis + 1) % 3, j = (axis + 2) % 3;
            auto at = [&](float x, float y) { return on_plane(axis, level, x, y); };
            std::vector<V3> board, scatter;
            std::vector<I3> board_idx, scatter_idx;
            for (int y = 0; y < 8; ++y)
                for (int x = (y % 2); x < 8; x += 2) {
                    const int b = static_cast<int>(board.size());
                    for (V2 corner : {V2(0, 0), V2(0, 2), V2(2, 2), V2(2, 0)})
                        board.push_back(at(level + 2 * x - 8 + corner[0], 2 * y - 12 + corner[1]));
                    board_idx.push_back(I3(b, b + 1, b + 2));
                    board_idx.push_back(I3(b, b + 2, b + 3));
                }
            scatter_on_plane(rng, axis, level, 60, 16, -12, scatter, scatter_idx);
            SCOPED_TRACE(::testing::Message() << "axis " << axis << " level " << level);
            for (const auto& [c, idx] : {std::pair(board, board_idx), std::pair(scatter, scatter_idx)}) {
                auto set = make_set(c, idx);
                for (int r = 0; r < 2000; ++r) {
                    // A corner, the middle of an edge, or anywhere; then a
                    // step off it of a few float steps to a few hundredths
                    const I3& tri = idx[r % idx.size()];
                    V3 target = c[tri[r % 3]];
                    if (r % 4 == 1) target = 0.5f * (c[tri[0]] + c[tri[1]]);
                    if (r % 4 == 2) target = at(16 * rng.next() - 8 + level, 16 * rng.next() - 12);
                    const float step = std::pow(10.0f, -6.0f + 4.0f * rng.next()) * (r % 3 ? 1.0f : 0.0f);
                    target[i] += step * (rng.next() - 0.5f);
                    target[j] += step * (rng.next() - 0.5f);
                    V3 o = target + 30.0f * rng.point(1);
                    const float height = r % 5 ? 8.0f : r % 10 ? 0.05f : 0.0005f;
                    o[axis] = level + height * (rng.next() + 0.01f) * (r % 2 ? 1 : -1);
                    if (r % 4 == 3) {
                        // A few float steps off an edge, from a whole-numbered
                        // origin, so that the ray meets the plane there exactly
                        target = 0.5f * (c[tri[r % 3]] + c[tri[(r + 1) % 3]]);
                        for (int k : {i, j})
                            for (int n = static_cast<int>(8 * rng.next()) - 4; n != 0; n += n > 0 ? -1 : 1)
                                target[k] = std::nextafter(target[k], n > 0 ? 1e9f : -1e9f);
                        for (int k = 0; k < 3; ++k) o[k] = std::round(o[k]);
                    }
                    const V3 d = target - o;
                    RayHit fast(Ray{o, d}, true), plain(Ray{o, d}, true);
                    set->hit(fast);
                    set->hit(plain, -1, nullptr, Walk::plain);
                    EXPECT_EQ(fast.hit, plain.hit) << "ray " << r;
                    if (!fast.hit || !plain.hit) continue;
                    ++hits;
                    EXPECT_EQ(fast.t, plain.t) << "ray " << r;
                    EXPECT_EQ(fast.point, plain.point) << "ray " << r;
                    EXPECT_EQ(fast.normal, plain.normal) << "ray " << r;
                    EXPECT_EQ(fast.coincident, plain.coincident) << "ray " << r;
                }
            }
        }
    EXPECT_GT(hits, 20000);
}

// A set lying in one plane normal to an axis (a floor, a wall) may answer a
// shadow query from the plane alone, and only when testing every triangle
// finds no blocker: tried on each axis with slivers, large coordinates,
// grazing rays and ranges ending a float step or a few around the
// triangles' own t. A set off its plane by one float step, or with a
// degenerate triangle, never answers so.
TEST(IndexedTriangleSet, PlaneClearsOnlyWhatNoTriangleBlocks) {
    Lcg rng{23};
    const float inf = std::numeric_limits<float>::infinity();
    int cleared = 0;
    for (int axis = 0; axis < 3; ++axis)
        for (float level : {0.0f, 3.7f, -1234.56f}) {
            const int i = (axis + 1) % 3, j = (axis + 2) % 3;
            std::vector<V3> c;
            std::vector<I3> idx;
            scatter_on_plane(rng, axis, level, 40, 20, -10, c, idx);
            auto set = make_set(c, idx);
            // Off the plane by one step, and with a degenerate triangle
            std::vector<V3> off = c, line = c;
            off[5][axis] = std::nextafter(level, inf);
            line[5] = on_plane(axis, level, c[3][i] + 6, c[3][j] + 1);
            auto set_off = make_set(off, idx), set_line = make_set(line, idx);
            SCOPED_TRACE(::testing::Message() << "axis " << axis << " level " << level);
            for (int r = 0; r < 300; ++r) {
                // Aimed at a triangle's corner region, some rays grazing
                const V3& target = c[3 * (r % 40) + r % 3];
                V3 o = target + 30.0f * rng.point(1);
                o[axis] = level + (r % 5 ? 8.0f : 0.05f) * (rng.next() + 0.01f) * (r % 2 ? 1 : -1);
                const V3 d = target + 2.0f * rng.point(1) - o;
                for (const IndexedTriangleSet* s : {set.get(), set_off.get(), set_line.get()}) {
                    RayHit nearest(Ray{o, d}, false);
                    s->hit(nearest, -1, nullptr, Walk::plain);
                    const float t = nearest.hit ? nearest.t : 1.0f;
                    for (float below : {t, std::nextafter(t, inf), std::nextafter(std::nextafter(t, inf), inf),
                                        std::nextafter(t, 0.0f), t * 1.0001f, t * 0.9999f, t * 0.99f, inf}) {
                        if (!s->plane_clears(o, d, below)) continue;
                        EXPECT_EQ(s, set.get()) << "ray " << r;
                        ++cleared;
                        RayHit shadow(Ray{o, d}, false);
                        s->hit(shadow, below, nullptr, Walk::plain);
                        EXPECT_FALSE(shadow.hit && in_shadow_range(shadow.t, below))
                            << "ray " << r << " below " << below << " nearest " << t;
                    }
                }
            }
        }
    EXPECT_GT(cleared, 5000);

    // A ray leaving a floor upwards is cleared only while its numbers stay
    // within the range the bound holds for: coordinates up to 2^60,
    // directions up to 2^40, no NaN
    std::vector<V3> c;
    std::vector<I3> idx;
    scatter_on_plane(rng, 1, 0.0f, 10, 20, -10, c, idx);
    auto floor = make_set(c, idx);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float o0, d0;
        bool clears;
    } cases[] = {
        {0x1p60f, 0, true},         {std::nextafter(0x1p60f, inf), 0, false},
        {-0x1p60f, 0, true},        {-inf, 0, false},
        {nan, 0, false},            {0, 0x1p40f, true},
        {0, -std::nextafter(0x1p40f, inf), false}, {0, nan, false},
    };
    for (const Case& k : cases)
        EXPECT_EQ(floor->plane_clears(V3(k.o0, 5, 0), V3(k.d0, 1, 0), inf), k.clears) << k.o0 << " " << k.d0;
}
