#include "scene/mesh.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <utility>

using vec3 = cgmath::Vec<3, float>;

// BBox

bool BBox::intersects(const Ray& ray, float t0, float t1) const {
    float lower = t0, upper = t1;
    for (int k = 0; k < 3; ++k) {
        float d = ray.direction[k];
        float inv = 1.0f / d;
        // Pick the planes by the sign bit, so that a direction of -0 is treated
        // as the negative direction it is: infinities then come out right for an
        // origin between the planes.
        bool negative = std::signbit(d);
        float near = negative ? max[k] : min[k];
        float far = negative ? min[k] : max[k];
        float tnear = (near - ray.origin[k]) * inv;
        float tfar = (far - ray.origin[k]) * inv;
        if (tnear > lower) lower = tnear;
        if (tfar < upper) upper = tfar;
        if (lower > upper) return false;
    }
    return true;
}

BBox surround(const BBox& a, const BBox& b) {
    BBox r;
    for (int k = 0; k < 3; ++k) {
        r.min[k] = std::min(a.min[k], b.min[k]);
        r.max[k] = std::max(a.max[k], b.max[k]);
    }
    return r;
}

// Triangle

Triangle::Triangle(const IndexedTriangleSet* set, int index) : set(set), index(index) {
    const auto& idx = set->coordinateIndices[index];
    const vec3& p0 = set->coordinates[idx[0]];
    box = BBox(p0, p0);
    for (int i = 1; i < 3; ++i) box = surround(box, BBox(set->coordinates[idx[i]], set->coordinates[idx[i]]));
}

namespace {

// Where the ray o + t d meets the triangle with corner v0 and edges a = v0 -
// v1, b = v0 - v2, solving o + t d = v0 + beta (v1 - v0) + gamma (v2 - v0) by
// Cramer's rule; false when it misses or meets it behind the origin.
inline bool meet_triangle(const vec3& o, const vec3& d, const vec3& v0, const vec3& a,
                          const vec3& b, float& t, float& beta, float& gamma) {
    vec3 c = v0 - o;
    vec3 p = cgmath::Vec_Cross(b, d);
    vec3 q = cgmath::Vec_Cross(a, c);
    float det = a.dot(p);
    if (det == 0) return false;
    float inv = 1.0f / det;
    beta = p.dot(c) * inv;
    gamma = q.dot(d) * inv;
    float alpha = 1 - beta - gamma;
    t = -(b.dot(q)) * inv;
    return t >= 0 && beta >= 0 && gamma >= 0 && alpha >= 0;
}

// The ray of h against the triangle with corner v0 and edges a = v0 - v1,
// b = v0 - v2; both walks of the hierarchy use this one function, so they
// compute the same floats.
inline void hit_triangle(const IndexedTriangleSet& set, int index, const vec3& v0, const vec3& a,
                         const vec3& b, RayHit& h) {
    const vec3& o = h.origin;
    const vec3& d = h.direction;
    float t, beta, gamma;
    if (!meet_triangle(o, d, v0, a, b, t, beta, gamma)) return;
    float alpha = 1 - beta - gamma;
    float distance = std::sqrt(d.dot(d)) * t;
    // The normal is only needed for a hit that is kept or may be coincident
    auto normal = [&] {
        const auto& ni = set.normalIndices[index];
        return cgmath::normalize(alpha * set.normals[ni[0]] + beta * set.normals[ni[1]] +
                                 gamma * set.normals[ni[2]]);
    };

    // Keep the nearer hit; an opposite-facing triangle at the same distance
    // marks the stored hit as lit from both sides.
    vec3 n;
    if (h.hit) {
        if (h.details) {
            bool near_tie = std::fabs(distance - h.distance) < 0.0001f;
            if (!near_tie && distance >= h.distance) return;
            n = normal();
            if (near_tie && n.dot(h.normal) < 0) {
                h.coincident = true;
                return;
            }
            if (distance >= h.distance) return;
        } else if (t >= h.t) {
            return;
        }
    }
    if (h.details && !(h.hit)) n = normal();

    h.t = t;
    h.coincident = false;
    if (h.details) {
        h.distance = distance;
        h.point = o + t * d;
        h.normal = n;
        if (!set.textureCoordinates.empty()) {
            const auto& ti = set.textureCoordinateIndices[index];
            auto uv = alpha * set.textureCoordinates[ti[0]] +
                      beta * set.textureCoordinates[ti[1]] +
                      gamma * set.textureCoordinates[ti[2]];
            h.u = uv[0];
            h.v = uv[1];
        }
    }
    h.hit = true;
}

}  // namespace

void Triangle::hit(RayHit& h) const {
    const auto& idx = set->coordinateIndices[index];
    const vec3& v0 = set->coordinates[idx[0]];
    const vec3& v1 = set->coordinates[idx[1]];
    const vec3& v2 = set->coordinates[idx[2]];
    hit_triangle(*set, index, v0, v0 - v1, v0 - v2, h);
}

// Hierarchy

int qsplit(Surface** list, int n, float pivot, int axis) {
    int m = 0;
    for (int i = 0; i < n; ++i) {
        BBox b = list[i]->bounding_box();
        float centroid = (b.min[axis] + b.max[axis]) * 0.5f;
        if (centroid < pivot) {
            std::swap(list[i], list[m]);
            ++m;
        }
    }
    if (m == 0 || m == n) m = n / 2;
    return m;
}

namespace {

BBox union_box(Surface** list, int n) {
    BBox box = list[0]->bounding_box();
    for (int i = 1; i < n; ++i) box = surround(box, list[i]->bounding_box());
    return box;
}

}  // namespace

BVH::BVH(Surface** list, int n) {
    if (n <= 0) {
        // Empty: a box that no ray meets, and no children
        float inf = std::numeric_limits<float>::infinity();
        box = BBox(vec3(inf, inf, inf), vec3(-inf, -inf, -inf));
    } else if (n == 1) {
        box = list[0]->bounding_box();
        left = right = list[0];
    } else if (n == 2) {
        box = surround(list[0]->bounding_box(), list[1]->bounding_box());
        left = list[0];
        right = list[1];
    } else {
        set_children(list, n, 0);
    }
}

BVH::BVH(Surface* a, Surface* b, bool own_a, bool own_b)
    : box(surround(a->bounding_box(), b->bounding_box())),
      left(a),
      right(b),
      own_left(own_a),
      own_right(own_b) {}

BVH::~BVH() {
    if (own_left) delete left;
    if (own_right) delete right;
}

// Splits list[0..n) (n >= 3) at the centre of its box along `axis`.
void BVH::set_children(Surface** list, int n, int axis) {
    box = union_box(list, n);
    float pivot = (box.min[axis] + box.max[axis]) * 0.5f;
    int m = qsplit(list, n, pivot, axis);
    int next = (axis + 1) % 3;
    // build_branch makes a new node for two or more surfaces, which this node owns
    left = build_branch(list, m, next);
    own_left = m >= 2;
    right = build_branch(list + m, n - m, next);
    own_right = n - m >= 2;
}

Surface* BVH::build_branch(Surface** list, int n, int axis) {
    if (n == 1) return list[0];
    if (n == 2) return new BVH(list[0], list[1], false, false);
    BVH* node = new BVH(nullptr, 0);
    node->set_children(list, n, axis);
    return node;
}

void BVH::hit(RayHit& h) const {
    if (!left) return;
    Ray ray{h.origin, h.direction};
    walk(h, ray, 1.0f / std::sqrt(ray.direction.dot(ray.direction)));
}

// Both children in order, every node whose box the ray meets from t = 0 on.
// Culling cuts the ray at the nearest hit so far: a box entered beyond it holds
// no triangle that could replace that hit (only a nearer one does) or mark it
// coincident (an opposite face within 0.0001 of its distance). The relative
// margin covers the rounding of the box and triangle arithmetic.
void BVH::walk(RayHit& h, const Ray& ray, float inv_length) const {
    float limit = std::numeric_limits<float>::infinity();
    if (cull && h.hit) limit = (h.details ? (h.distance + 0.0001f) * inv_length : h.t) * 1.001f;
    if (!box.intersects(ray, 0, limit)) return;
    // Children that this node owns are nodes; the others are triangles
    if (own_left) static_cast<const BVH*>(left)->walk(h, ray, inv_length);
    else left->hit(h);
    if (own_right) static_cast<const BVH*>(right)->walk(h, ray, inv_length);
    else right->hit(h);
}

// IndexedTriangleSet

IndexedTriangleSet::IndexedTriangleSet(const std::string& name, std::vector<vec3> coords,
                                       std::vector<vec3> norms, std::vector<vec2> texCoords,
                                       std::vector<int3> coordIndices,
                                       std::vector<int3> normalIndex,
                                       std::vector<int3> texCoordIndices, bool smooth)
    : Geometry(name),
      coordinates(std::move(coords)),
      coordinateIndices(std::move(coordIndices)),
      normals(std::move(norms)),
      normalIndices(std::move(normalIndex)),
      textureCoordinates(std::move(texCoords)),
      textureCoordinateIndices(std::move(texCoordIndices)),
      smooth(smooth),
      given_normals(!normalIndices.empty()) {
    check_indices();
    if (!given_normals) {
        described_normals = normals;
        compute_normals();
    }
    normalise_normals();
    build_hierarchy();
}

IndexedTriangleSet::~IndexedTriangleSet() = default;

void IndexedTriangleSet::normalise_normals() {
    for (auto& n : normals) {
        float len2 = n.dot(n);
        if (len2 > 0) n = (1.0f / std::sqrt(len2)) * n;
    }
}

// The triangles read the normals through the index lists at hit time, so the
// hierarchy stays valid.
void IndexedTriangleSet::set_smooth(bool s) {
    smooth = s;
    if (given_normals) return;
    normals = described_normals;
    normalIndices.clear();
    compute_normals();
    normalise_normals();
}

// Flattened hierarchy

namespace {

// Builds the nodes that BVH(list, n) would build over the triangles, with the
// same partitions in the same order, directly into depth-first order. The
// list holds triangle numbers and is reordered in place exactly as qsplit
// reorders the Surface pointers; each triangle's box travels with it, so the
// splits read the boxes in list order.
class FlatBuilder {
public:
    FlatBuilder(std::vector<FlatNode>& nodes, std::vector<int>& list, std::vector<BBox>& boxes)
        : nodes(nodes), list(list), boxes(boxes) {}

    void root() {
        int n = static_cast<int>(list.size());
        if (n == 0) return;
        if (n == 1) {
            add_node(boxes[0], ~0, ~0);
        } else if (n == 2) {
            add_node(surround(boxes[0], boxes[1]), ~0, ~1);
        } else {
            split(0, n, 0);
        }
    }

private:
    int add_node(const BBox& box, int left, int right) {
        FlatNode f;
        for (int k = 0; k < 3; ++k) {
            f.min[k] = box.min[k];
            f.max[k] = box.max[k];
        }
        f.child[0] = left;
        f.child[1] = right;
        nodes.push_back(f);
        return static_cast<int>(nodes.size()) - 1;
    }

    // A node over list[first, first + n), n >= 3, split along `axis`.
    int split(int first, int n, int axis) {
        BBox box = boxes[first];
        for (int i = 1; i < n; ++i) box = surround(box, boxes[first + i]);
        int at = add_node(box, 0, 0);
        float pivot = (box.min[axis] + box.max[axis]) * 0.5f;
        int m = partition(first, n, pivot, axis);
        int next = (axis + 1) % 3;
        int left = branch(first, m, next);
        nodes[at].child[0] = left;
        int right = branch(first + m, n - m, next);
        nodes[at].child[1] = right;
        return at;
    }

    int branch(int first, int n, int axis) {
        if (n == 1) return ~first;
        if (n == 2) return add_node(surround(boxes[first], boxes[first + 1]), ~first, ~(first + 1));
        return split(first, n, axis);
    }

    // qsplit on the range, swapping boxes along with the triangle numbers.
    int partition(int first, int n, float pivot, int axis) {
        int m = 0;
        for (int i = 0; i < n; ++i) {
            const BBox& b = boxes[first + i];
            float centroid = (b.min[axis] + b.max[axis]) * 0.5f;
            if (centroid < pivot) {
                std::swap(list[first + i], list[first + m]);
                std::swap(boxes[first + i], boxes[first + m]);
                ++m;
            }
        }
        if (m == 0 || m == n) m = n / 2;
        return m;
    }

    std::vector<FlatNode>& nodes;
    std::vector<int>& list;
    std::vector<BBox>& boxes;
};

}  // namespace

void IndexedTriangleSet::build_hierarchy() {
    const std::size_t n = coordinateIndices.size();
    order.resize(n);
    flat.clear();
    {
        std::vector<BBox> boxes(n);
        for (std::size_t i = 0; i < n; ++i) {
            order[i] = static_cast<int>(i);
            const int3& idx = coordinateIndices[i];
            const vec3& p0 = coordinates[idx[0]];
            BBox box(p0, p0);
            for (int k = 1; k < 3; ++k) box = surround(box, BBox(coordinates[idx[k]], coordinates[idx[k]]));
            boxes[i] = box;
        }
        // A tree over n >= 2 leaves has n - 1 nodes
        flat.reserve(n > 1 ? n - 1 : n);
        FlatBuilder(flat, order, boxes).root();
    }
    edges.resize(n);
    for (std::size_t p = 0; p < n; ++p) {
        const int3& idx = coordinateIndices[order[p]];
        const vec3& v0 = coordinates[idx[0]];
        edges[p] = {v0, v0 - coordinates[idx[1]], v0 - coordinates[idx[2]]};
    }
    Surface* root = &tree;
    bvh = std::make_unique<BVH>(&root, flat.empty() ? 0 : 1);
}

BBox IndexedTriangleSet::Tree::bounding_box() const {
    const FlatNode& f = set->flat[0];
    return BBox(vec3(f.min[0], f.min[1], f.min[2]), vec3(f.max[0], f.max[1], f.max[2]));
}

void IndexedTriangleSet::triangle_hit(int position, RayHit& h) const {
    const TriangleEdges& e = edges[position];
    hit_triangle(*this, order[position], e.v0, e.a, e.b, h);
}

// The slab test of every walk of the flattened hierarchy: where the ray enters
// and leaves the node's box within [0, limit] (it misses when lower > upper).
// The walks must share these floats for their results to agree.
void IndexedTriangleSet::slab(const FlatNode& n, const FlatWalk& w, float limit, float& lower,
                              float& upper) {
    lower = 0;
    upper = limit;
    for (int k = 0; k < 3; ++k) {
        float tnear = ((w.negative[k] ? n.max[k] : n.min[k]) - w.org[k]) * w.inv[k];
        float tfar = ((w.negative[k] ? n.min[k] : n.max[k]) - w.org[k]) * w.inv[k];
        if (tnear > lower) lower = tnear;
        if (tfar < upper) upper = tfar;
    }
}

// Depth-first, left child before right, the same order as the walk of the
// pointer hierarchy, so that the hit kept, its floats and the coincident flag
// come out the same. Returns true once a shadow query has found a blocker.
// Culling cuts the ray as BVH::walk does.
bool IndexedTriangleSet::walk_flat(const FlatWalk& w, int node, RayHit& h) const {
    const FlatNode& n = flat[node];
    float limit = std::numeric_limits<float>::infinity();
    if (w.cull) {
        if (h.hit) limit = (h.details ? (h.distance + 0.0001f) * w.inv_length : h.t) * 1.001f;
        if (w.below >= 0) limit = std::min(limit, w.below * 1.001f);
    }
    float lower, upper;
    slab(n, w, limit, lower, upper);
    if (lower > upper) return false;
    for (int c = 0; c < 2; ++c) {
        int code = n.child[c];
        if (code >= 0) {
            if (walk_flat(w, code, h)) return true;
        } else {
            triangle_hit(~code, h);
            if (w.cull && w.below >= 0 && h.hit && in_shadow_range(h.t, w.below)) return true;
        }
    }
    return false;
}

// Nearest hit, nearer boxes first. The left-then-right walk keeps the
// nearest hit with a sequential rule (hit_triangle) whose outcome depends on
// the order of hits within 0.0001 of each other. Hits whose distances lie
// more than that apart cannot interact: once the walk meets a hit of the
// group nearest the origin, no farther hit replaces it or marks it. So it is
// enough to find every hit within a window beyond the nearest one, take the
// group up to the first gap wider than the tie distance, and replay the rule
// on that group in leaf order, which is the left-then-right walk's order. A
// group reaching the window's edge, or more hits than the buffer holds, fall
// back to the left-then-right walk. Returns false for that fallback.
bool IndexedTriangleSet::walk_near(const FlatWalk& w, RayHit& h) const {
    // Hits closer than WINDOW to the nearest are kept; TIE_GAP separates groups
    constexpr float WINDOW = 0.001f, TIE_GAP = 0.00015f;
    constexpr int MAX_HITS = 16;
    struct Found {
        int position;
        float distance;
    };
    Found found[MAX_HITS];
    int count = 0;
    float nearest = std::numeric_limits<float>::infinity();
    const vec3& o = h.origin;
    const vec3& d = h.direction;
    const float length = std::sqrt(d.dot(d));

    auto entry = [&](int node, float limit) {
        float lower, upper;
        slab(flat[node], w, limit, lower, upper);
        return lower <= upper ? lower : std::numeric_limits<float>::infinity();
    };
    // Boxes entered beyond the window are skipped, with the culling margin of
    // the left-then-right walk
    auto limit = [&] { return (nearest + WINDOW) * w.inv_length * 1.001f; };
    auto visit = [&](int position) {
        const TriangleEdges& e = edges[position];
        float t, beta, gamma;
        if (!meet_triangle(o, d, e.v0, e.a, e.b, t, beta, gamma)) return true;
        float distance = length * t;
        if (!(distance < nearest + WINDOW)) return true;
        if (distance < nearest) {
            nearest = distance;
            // Drop what fell out of the window
            int kept = 0;
            for (int i = 0; i < count; ++i)
                if (found[i].distance < nearest + WINDOW) found[kept++] = found[i];
            count = kept;
        }
        if (count == MAX_HITS) return false;
        found[count++] = {position, distance};
        return true;
    };

    struct Pending {
        int node;
        float t;
    };
    Pending stack[64];
    int sp = 0;
    float t0 = entry(0, std::numeric_limits<float>::infinity());
    if (t0 == std::numeric_limits<float>::infinity()) return true;
    stack[sp++] = {0, t0};
    while (sp > 0) {
        Pending p = stack[--sp];
        if (p.t > limit()) continue;
        int node = p.node;
        for (;;) {
            const FlatNode& n = flat[node];
            int next[2], at = 0;
            float tn[2];
            for (int c = 0; c < 2; ++c) {
                int code = n.child[c];
                if (code < 0) {
                    if (!visit(~code)) return false;
                } else {
                    float t = entry(code, limit());
                    if (t != std::numeric_limits<float>::infinity()) {
                        next[at] = code;
                        tn[at++] = t;
                    }
                }
            }
            if (at == 0) break;
            if (at == 2) {
                if (tn[1] < tn[0]) {
                    std::swap(next[0], next[1]);
                    std::swap(tn[0], tn[1]);
                }
                // Deeper than the stack: finish by the left-then-right walk
                if (sp == 64) return false;
                stack[sp++] = {next[1], tn[1]};
            }
            node = next[0];
        }
    }
    if (count == 0) return true;

    // The group nearest the origin: sorted by distance up to the first wide gap
    std::sort(found, found + count, [](const Found& a, const Found& b) { return a.distance < b.distance; });
    int group = 1;
    while (group < count && found[group].distance - found[group - 1].distance < TIE_GAP) ++group;
    if (found[group - 1].distance + TIE_GAP >= nearest + WINDOW) return false;
    std::sort(found, found + group, [](const Found& a, const Found& b) { return a.position < b.position; });
    for (int i = 0; i < group; ++i) triangle_hit(found[i].position, h);
    return true;
}

// A shadow query: any triangle met with t in [0, below) blocks, whichever it
// is, so boxes are visited nearer first and the walk stops at the first
// blocker. Boxes entered beyond `below` are skipped with the culling margin of
// the left-then-right walk.
void IndexedTriangleSet::walk_any(const FlatWalk& w, RayHit& h) const {
    constexpr float INF = std::numeric_limits<float>::infinity();
    const float limit = w.below * 1.001f;
    auto entry = [&](int node) {
        float lower, upper;
        slab(flat[node], w, limit, lower, upper);
        return lower <= upper ? lower : INF;
    };
    // The test's own floats decide; only a blocker is recorded, as the walk
    // would record it
    const vec3& o = h.origin;
    const vec3& d = h.direction;
    auto blocks = [&](int position) {
        const TriangleEdges& e = edges[position];
        float t, beta, gamma;
        if (!meet_triangle(o, d, e.v0, e.a, e.b, t, beta, gamma)) return false;
        if (!in_shadow_range(t, w.below)) return false;
        triangle_hit(position, h);
        return true;
    };
    if (entry(0) == INF) return;
    int stack[64];
    int sp = 0, node = 0;
    for (;;) {
        const FlatNode& n = flat[node];
        int next[2], at = 0;
        float tn[2];
        for (int c = 0; c < 2; ++c) {
            int code = n.child[c];
            if (code < 0) {
                if (blocks(~code)) return;
            } else {
                float t = entry(code);
                if (t != INF) {
                    next[at] = code;
                    tn[at++] = t;
                }
            }
        }
        if (at == 2) {
            if (tn[1] < tn[0]) std::swap(next[0], next[1]);
            if (sp == 64) {
                // Deeper than the stack: the rest of this subtree in order
                if (walk_flat(w, next[1], h)) return;
            } else {
                stack[sp++] = next[1];
            }
        }
        if (at > 0) {
            node = next[0];
        } else if (sp > 0) {
            node = stack[--sp];
        } else {
            return;
        }
    }
}

RayReciprocals::RayReciprocals(const vec3& d) {
    for (int k = 0; k < 3; ++k) {
        inv[k] = 1.0f / d[k];
        // By the sign bit, so that -0 counts as the negative direction it is
        negative[k] = std::signbit(d[k]);
    }
    inv_length = 1.0f / std::sqrt(d.dot(d));
}

void IndexedTriangleSet::hit(RayHit& h, float below, const RayReciprocals* reciprocals) const {
    if (flat.empty()) return;
    const RayReciprocals& r = reciprocals ? *reciprocals : RayReciprocals(h.direction);
    FlatWalk w;
    for (int k = 0; k < 3; ++k) {
        w.org[k] = h.origin[k];
        w.inv[k] = r.inv[k];
        w.negative[k] = r.negative[k];
    }
    w.inv_length = r.inv_length;
    w.below = below;
    w.cull = BVH::cull;
    // The nearest hit of a fresh record, nearer boxes first; the rest by the
    // left-then-right walk
    if (w.cull && below < 0 && h.details && !h.hit && walk_near(w, h)) return;
    if (w.cull && below >= 0 && !h.details) {
        walk_any(w, h);
        return;
    }
    walk_flat(w, 0, h);
}

namespace {

// Throws when `indices` has an entry outside [0, size), naming the first one.
void check_range(const std::string& set, const char* what, const std::vector<cgmath::Vec<3, int>>& indices,
                 std::size_t size) {
    for (std::size_t i = 0; i < indices.size(); ++i)
        for (int k = 0; k < 3; ++k) {
            int idx = indices[i][k];
            if (idx < 0 || static_cast<std::size_t>(idx) >= size) {
                std::ostringstream msg;
                msg << "IndexedTriangleSet \"" << set << "\": " << what << " index " << idx
                    << " (triangle " << i << ") is outside the " << size << " " << what
                    << (size == 1 ? "" : "s") << " given";
                throw std::runtime_error(msg.str());
            }
        }
}

void check_count(const std::string& set, const char* what, std::size_t count,
                 std::size_t triangles) {
    if (count != triangles) {
        std::ostringstream msg;
        msg << "IndexedTriangleSet \"" << set << "\": " << count << " " << what
            << " index triples for " << triangles << " triangles";
        throw std::runtime_error(msg.str());
    }
}

}  // namespace

void IndexedTriangleSet::check_indices() const {
    std::size_t count = coordinateIndices.size();
    check_range(name, "coordinate", coordinateIndices, coordinates.size());
    if (!normalIndices.empty()) {
        check_count(name, "normal", normalIndices.size(), count);
        check_range(name, "normal", normalIndices, normals.size());
    }
    if (!textureCoordinates.empty() || !textureCoordinateIndices.empty()) {
        check_count(name, "texture coordinate", textureCoordinateIndices.size(), count);
        check_range(name, "texture coordinate", textureCoordinateIndices, textureCoordinates.size());
    }
}

// One face normal per triangle (flat), or per vertex the sum of the normals of
// the faces around it (smooth). A degenerate face adds nothing.
void IndexedTriangleSet::compute_normals() {
    std::size_t first = normals.size();
    if (smooth) normals.resize(coordinates.size());
    for (std::size_t i = 0; i < coordinateIndices.size(); ++i) {
        const int3& idx = coordinateIndices[i];
        vec3 e1 = coordinates[idx[1]] - coordinates[idx[0]];
        vec3 e2 = coordinates[idx[2]] - coordinates[idx[1]];
        vec3 n = cgmath::Vec_Cross(e1, e2);
        float len2 = n.dot(n);
        n = len2 > 0 ? (1.0f / std::sqrt(len2)) * n : vec3();
        if (smooth) {
            for (int k = 0; k < 3; ++k) normals[idx[k]] += n;
        } else {
            int j = static_cast<int>(first + i);
            normals.push_back(n);
            normalIndices.push_back(int3(j, j, j));
        }
    }
    if (smooth) normalIndices = coordinateIndices;
}
