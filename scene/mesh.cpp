#include "scene/mesh.h"

#include <emmintrin.h>
#include <malloc.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "scene/threadshare.h"

using vec3 = cgmath::Vec<3, float>;

namespace {

// Lists shorter than this are not worth a second thread.
constexpr std::size_t PARALLEL_ITEMS = 1 << 15;

// Resizes a list to n items about to be written, its pages mapped at once
// on `threads` threads, huge pages preferred.
template <typename T>
void resize_for_writing(std::vector<T>& list, std::size_t n, unsigned threads) {
    if (n > list.capacity()) list.reserve(n);
    if (n > list.size()) map_for_writing(list.data() + list.size(), (n - list.size()) * sizeof(T), threads);
    list.resize(n);
}

// The same for a big list freed during the build: it reserves at least
// 32 MB of address space (only the pages written count), so that the
// allocator maps it on its own and unmaps it when it is freed. A smaller
// block may come from the allocator's heap, where its pages would stay
// marked for huge pages after it is freed.
template <typename T>
void size_scratch(std::vector<T>& list, std::size_t n, unsigned threads) {
    constexpr std::size_t MAPPED = std::size_t(32) << 20, BIG = std::size_t(4) << 20;
    if (n * sizeof(T) >= BIG && n > list.capacity()) list.reserve(std::max(n, MAPPED / sizeof(T)));
    resize_for_writing(list, n, threads);
}

}  // namespace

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

// Keeps the hit of the ray of h at t, with barycentric weights beta and
// gamma, on triangle `index` when it is nearer than the one stored; an
// opposite-facing triangle at the same distance marks the stored hit as lit
// from both sides. Every test of the set ends here with the floats of
// meet_triangle, so all walks apply the same rule to the same numbers.
inline void keep_hit(const IndexedTriangleSet& set, int index, float t, float beta, float gamma, RayHit& h) {
    const vec3& o = h.origin;
    const vec3& d = h.direction;
    float alpha = 1 - beta - gamma;
    float distance = std::sqrt(d.dot(d)) * t;
    // The normal is only needed for a hit that is kept or may be coincident
    auto normal = [&] {
        const auto& ni = set.normal_indices()[index];
        return cgmath::normalize(alpha * set.normals[ni[0]] + beta * set.normals[ni[1]] +
                                 gamma * set.normals[ni[2]]);
    };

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

// The ray of h against the triangle with corner v0 and edges a = v0 - v1,
// b = v0 - v2.
inline void hit_triangle(const IndexedTriangleSet& set, int index, const vec3& v0, const vec3& a,
                         const vec3& b, RayHit& h) {
    float t, beta, gamma;
    if (meet_triangle(h.origin, h.direction, v0, a, b, t, beta, gamma))
        keep_hit(set, index, t, beta, gamma, h);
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
void BVH::walk(RayHit& h, const Ray& ray, float inv_length) const {
    if (!box.intersects(ray, 0, std::numeric_limits<float>::infinity())) return;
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
                                       std::vector<int3> texCoordIndices, bool smooth,
                                       unsigned threads)
    : Geometry(name),
      coordinates(std::move(coords)),
      coordinateIndices(std::move(coordIndices)),
      normals(std::move(norms)),
      normalIndices(std::move(normalIndex)),
      textureCoordinates(std::move(texCoords)),
      textureCoordinateIndices(std::move(texCoordIndices)),
      smooth(smooth),
      given_normals(!normalIndices.empty()),
      threads(threads ? threads : default_thread_count()) {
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
    for_ranges(threads, normals.size(), PARALLEL_ITEMS, [&](std::size_t, std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            vec3& n = normals[i];
            float len2 = n.dot(n);
            if (len2 > 0) n = (1.0f / std::sqrt(len2)) * n;
        }
    });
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

// Triangle tree

namespace {

// The ranks: the order in which BVH(list, n) over the triangles, walked left
// then right, meets them. The partitions are qsplit's, in the same order, on
// triangle numbers whose boxes travel with them, so the splits read the boxes
// in list order. Each partition also takes the bounds of its two sides, which
// the next splits need. Big halves are ordered on a spare thread.
class MidpointOrder {
public:
    MidpointOrder(std::vector<PrimRef>& items, ThreadShare& share) : items(items), share(share) {}

    void run() {
        int n = static_cast<int>(items.size());
        if (n < 3) return;
        Box box;
        box.take(&items[0], n);
        split(0, n, 0, box);
    }

private:
    // Bounds in SSE registers, lanes 0-2 (a box is read as two overlapping
    // groups of four floats). The new value is the first operand of min and
    // max, so that they pick as std::min(lo, x) and std::max(hi, x) do.
    struct Box {
        __m128 lo, hi;

        void take(const PrimRef* p, int n) {
            lo = _mm_loadu_ps(p[0].box);
            hi = _mm_loadu_ps(p[0].box + 3);
            for (int i = 1; i < n; ++i) grow(p[i]);
        }
        void grow(const PrimRef& p) {
            lo = _mm_min_ps(_mm_loadu_ps(p.box), lo);
            hi = _mm_max_ps(_mm_loadu_ps(p.box + 3), hi);
        }
        float pivot(int axis) const {
            alignas(16) float l[4], h[4];
            _mm_store_ps(l, lo);
            _mm_store_ps(h, hi);
            return (l[axis] + h[axis]) * 0.5f;
        }
    };

    // A node over items[first, first + n), n >= 3, bounded by `box`, split
    // along `axis`.
    void split(int first, int n, int axis, const Box& box) {
        float pivot = box.pivot(axis);
        Box left, right;
        int m = partition(first, n, pivot, axis, left, right);
        int next = (axis + 1) % 3;
        if (m >= PARALLEL_MIN && n - m >= PARALLEL_MIN &&
            share.beside([&] { split(first + m, n - m, next, right); },
                         [&] { split(first, m, next, left); }))
            return;
        if (m >= 3) split(first, m, next, left);
        if (n - m >= 3) split(first + m, n - m, next, right);
    }

    // qsplit on the range, with the bounds of both sides.
    int partition(int first, int n, float pivot, int axis, Box& left, Box& right) {
        int m = 0;
        // Kept in locals, which stay in registers
        const float inf = std::numeric_limits<float>::infinity();
        __m128 left_lo = _mm_set1_ps(inf), left_hi = _mm_set1_ps(-inf);
        __m128 right_lo = left_lo, right_hi = left_hi;
        for (int i = 0; i < n; ++i) {
            const PrimRef& p = items[first + i];
            float centroid = (p.box[axis] + p.box[3 + axis]) * 0.5f;
            const __m128 lo = _mm_loadu_ps(p.box), hi = _mm_loadu_ps(p.box + 3);
            if (centroid < pivot) {
                left_lo = _mm_min_ps(lo, left_lo);
                left_hi = _mm_max_ps(hi, left_hi);
                std::swap(items[first + i], items[first + m]);
                ++m;
            } else {
                right_lo = _mm_min_ps(lo, right_lo);
                right_hi = _mm_max_ps(hi, right_hi);
            }
        }
        left.lo = left_lo;
        left.hi = left_hi;
        right.lo = right_lo;
        right.hi = right_hi;
        if (m == 0 || m == n) {
            m = n / 2;
            left.take(&items[first], m);
            right.take(&items[first + m], n - m);
        }
        return m;
    }

    static constexpr int PARALLEL_MIN = 1 << 14;
    std::vector<PrimRef>& items;
    ThreadShare& share;
};

// Triangles per leaf at most: the leaf test is cheap next to a box test and
// a step of the walk.
constexpr int LEAF_SIZE = 4;

}  // namespace

void IndexedTriangleSet::build_hierarchy() {
    const std::size_t n = coordinateIndices.size();
    // Leaf references keep the leaf's number in the upper 28 bits of an int
    if (n >= (std::size_t(1) << (31 - WIDE_LEAF_SHIFT))) {
        std::ostringstream msg;
        msg << "IndexedTriangleSet \"" << name << "\": " << n << " triangles, more than one set can hold";
        throw std::runtime_error(msg.str());
    }
    wide.clear();
    packets.clear();
    float inf = std::numeric_limits<float>::infinity();
    BBox all(vec3(inf, inf, inf), vec3(-inf, -inf, -inf));
    std::vector<PrimRef> refs;
    size_scratch(refs, n, threads);
    {
        // Each range's bounds, then all of them in range order
        std::vector<BBox> part_bounds(range_count(threads, n, PARALLEL_ITEMS), all);
        for_ranges(threads, n, PARALLEL_ITEMS, [&](std::size_t part, std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) {
                const int3& idx = coordinateIndices[i];
                const vec3& p0 = coordinates[idx[0]];
                BBox box(p0, p0);
                for (int k = 1; k < 3; ++k) box = surround(box, BBox(coordinates[idx[k]], coordinates[idx[k]]));
                part_bounds[part] = i > begin ? surround(part_bounds[part], box) : box;
                PrimRef& r = refs[i];
                for (int k = 0; k < 3; ++k) {
                    r.box[k] = box.min[k];
                    r.box[3 + k] = box.max[k];
                }
                r.index = static_cast<int>(i);
            }
        });
        if (n > 0) {
            all = part_bounds[0];
            for (std::size_t p = 1; p < part_bounds.size(); ++p) all = surround(all, part_bounds[p]);
        }
    }
    scale = 0;
    for (int k = 0; k < 3; ++k) scale = std::max({scale, std::fabs(all.min[k]), std::fabs(all.max[k])});

    // The ranks first, then the tree, on the same list: a big mesh's copy
    // of the boxes would cost more memory than the tree itself
    ThreadShare share(threads);
    MidpointOrder(refs, share).run();
    std::vector<int> rank;
    size_scratch(rank, n, threads);
    for_ranges(threads, n, PARALLEL_ITEMS, [&](std::size_t, std::size_t begin, std::size_t end) {
        for (std::size_t p = begin; p < end; ++p) rank[refs[p].index] = static_cast<int>(p);
    });
    std::vector<BoxNode> nodes;
    build_box_tree(refs, LEAF_SIZE, nodes, threads);
    std::vector<int> slot_index;
    size_scratch(slot_index, n, threads);
    for_ranges(threads, n, PARALLEL_ITEMS, [&](std::size_t, std::size_t begin, std::size_t end) {
        for (std::size_t s = begin; s < end; ++s) slot_index[s] = refs[s].index;
    });
    std::vector<PrimRef>().swap(refs);
    std::vector<LeafRange> leaves;
    widen_box_tree(nodes, wide, leaves, true, threads);
    std::vector<BoxNode>().swap(nodes);
    // The boxes and binary nodes may have come from the heap (the allocator
    // moves big blocks there once big blocks have been freed), where freeing
    // does not hand them back: they are handed back now, before the packets
    // take their place.
    if (n >= PARALLEL_ITEMS) malloc_trim(0);

    resize_for_writing(packets, leaves.size(), threads);
    for_ranges(threads, leaves.size(), PARALLEL_ITEMS / 4, [&](std::size_t, std::size_t begin, std::size_t end) {
        for (std::size_t l = begin; l < end; ++l) {
            TrianglePacket& p = packets[l];
            for (int lane = 0; lane < 4; ++lane) {
                vec3 v0, a, b;
                int index = -1;
                if (lane < leaves[l].count) {
                    index = slot_index[leaves[l].first + lane];
                    const int3& idx = coordinateIndices[index];
                    v0 = coordinates[idx[0]];
                    a = v0 - coordinates[idx[1]];
                    b = v0 - coordinates[idx[2]];
                }
                for (int k = 0; k < 3; ++k) {
                    p.v0[k][lane] = v0[k];
                    p.a[k][lane] = a[k];
                    p.b[k][lane] = b[k];
                }
                p.index[lane] = index;
            }
        }
    });
    ranks = std::move(rank);
    // Handed back too, so that tracing does not add to the peak
    if (n >= PARALLEL_ITEMS) {
        std::vector<int>().swap(slot_index);
        std::vector<LeafRange>().swap(leaves);
        malloc_trim(0);
    }
    Surface* root = &tree;
    bounds = all;
    bvh = std::make_unique<BVH>(&root, n == 0 ? 0 : 1);
    find_plane();
    build_plane_grid();
}

namespace {

// The magnitudes within which the bound of plane_clears holds: every product
// the triangle test forms of them stays a normal float.
constexpr double PLANE_LARGE = 0x1p40, PLANE_SMALL = 0x1p-40, PLANE_COORDINATE = 0x1p60;
// Triangles more ill-shaped than this leave the set without a plane.
constexpr double PLANE_CONDITION = 1e4;

bool in_plane_range(double x) { return x == 0 || (std::fabs(x) >= PLANE_SMALL && std::fabs(x) <= PLANE_LARGE); }

// A float's bits without its sign: for two floats that are not NaN, the
// larger magnitude has the larger bits, and a NaN's exceed every other.
inline std::uint32_t magnitude_bits(float x) {
    std::uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b & 0x7FFFFFFFu;
}

const std::uint32_t PLANE_COORDINATE_BITS = magnitude_bits(float(PLANE_COORDINATE));
const std::uint32_t PLANE_LARGE_BITS = magnitude_bits(float(PLANE_LARGE));

}  // namespace

// With every corner on the plane x_k = p, the edges a, b have a_k = b_k = 0
// exactly, and the test's numerator and determinant are each one rounded
// sum of two twice-rounded products: c_k (a_i b_j - a_j b_i) and -d_k
// (a_i b_j - a_j b_i), off by at most (2K + 1) u of themselves, where K =
// (|a_i b_j| + |a_j b_i|) / |a_i b_j - a_j b_i| measures how ill-shaped the
// triangle is and u = 2^-24. With c_k = p - o_k rounded once, and the
// reciprocal and product rounded, the test's t is (p - o_k) / d_k within a
// share (4K + 5) u of itself, to first order; that share, with room for the
// second, is kept.
void IndexedTriangleSet::find_plane() {
    plane_axis = -1;
    if (coordinateIndices.empty()) return;
    const vec3& first = coordinates[coordinateIndices[0][0]];
    for (int k = 0; k < 3 && plane_axis < 0; ++k) {
        const float c = first[k];
        const int i = (k + 1) % 3, j = (k + 2) % 3;
        double worst = 0;
        bool flat = std::isfinite(c);
        for (std::size_t t = 0; flat && t < coordinateIndices.size(); ++t) {
            const int3& idx = coordinateIndices[t];
            const vec3& v0 = coordinates[idx[0]];
            for (int m = 0; m < 3 && flat; ++m) {
                const vec3& v = coordinates[idx[m]];
                flat = v[k] == c;
                for (int l = 0; l < 3; ++l) flat = flat && std::fabs(v[l]) <= PLANE_COORDINATE;
            }
            if (!flat) break;
            // The edges as the test has them
            const vec3 a = v0 - coordinates[idx[1]], b = v0 - coordinates[idx[2]];
            for (int l : {i, j}) flat = flat && in_plane_range(a[l]) && in_plane_range(b[l]);
            const double p = double(a[i]) * b[j], q = double(a[j]) * b[i];
            const double area = p - q;
            if (!flat || area == 0) {
                flat = false;
                break;
            }
            worst = std::max(worst, (std::fabs(p) + std::fabs(q)) / std::fabs(area));
        }
        if (!flat || worst > PLANE_CONDITION) continue;
        plane_axis = k;
        plane_value = c;
        plane_reach = 1 + 2 * (4 * worst + 8) * 0x1p-24 * 1.01;
    }
}

bool IndexedTriangleSet::plane_keeps_clear(const vec3& o, const vec3& d, float below) const {
    const int k = plane_axis;
    // Every |o_l| <= PLANE_COORDINATE and |d_l| <= PLANE_LARGE (no NaN),
    // compared on the floats' bits
    if (std::max({magnitude_bits(o[0]), magnitude_bits(o[1]), magnitude_bits(o[2])}) > PLANE_COORDINATE_BITS ||
        std::max({magnitude_bits(d[0]), magnitude_bits(d[1]), magnitude_bits(d[2])}) > PLANE_LARGE_BITS)
        return false;
    // Parallel: every determinant is exactly zero, and no triangle is met
    if (d[k] == 0) return true;
    const double gap = double(plane_value) - double(o[k]), dk = d[k];
    if (!in_plane_range(gap) || !in_plane_range(dk)) return false;
    // The plane's t = gap / dk, compared without dividing
    const double g = dk > 0 ? gap : -gap, m = std::fabs(dk);
    // Behind the origin, every test's t is negative
    if (g <= -1e-30 * m) return true;
    return below >= 0 && below <= std::numeric_limits<float>::max() && g >= double(below) * plane_reach * m;
}

namespace {

// Grid cells per triangle of a plane set, and entries of the cells' lists
// per triangle beyond which the set keeps no grid.
constexpr double GRID_CELLS = 1, GRID_ENTRIES = 8;
constexpr int GRID_MAX_COLUMNS = 2048;

}  // namespace

void IndexedTriangleSet::build_plane_grid() {
    for (auto& e : grid_edges) e.clear();
    cell_start.clear();
    cell_packets.clear();
    if (plane_axis < 0 || packets.size() < 2) return;
    const int axes[2] = {(plane_axis + 1) % 3, (plane_axis + 2) % 3};
    const double triangles = static_cast<double>(coordinateIndices.size());
    const double extent[2] = {double(bounds.max[axes[0]]) - bounds.min[axes[0]],
                              double(bounds.max[axes[1]]) - bounds.min[axes[1]]};
    if (!(extent[0] > 0 && extent[1] > 0 && std::isfinite(extent[0]) && std::isfinite(extent[1]))) return;
    // Square-ish cells, about GRID_CELLS per triangle (the lists and their
    // starts then cost a few bytes per triangle)
    const double side = std::sqrt(extent[0] * extent[1] / (GRID_CELLS * triangles));
    int columns[2];
    for (int g = 0; g < 2; ++g) {
        columns[g] = static_cast<int>(std::clamp(std::ceil(extent[g] / side), 1.0, double(GRID_MAX_COLUMNS)));
        grid_low[g] = bounds.min[axes[g]];
        grid_per[g] = columns[g] / extent[g];
        std::vector<double>& e = grid_edges[g];
        e.resize(columns[g] + 1);
        for (int c = 1; c < columns[g]; ++c) e[c] = grid_low[g] + extent[g] * c / columns[g];
        e[0] = -std::numeric_limits<double>::infinity();
        e[columns[g]] = std::numeric_limits<double>::infinity();
    }
    // The columns [first, last] whose open interval a box's [lo, hi] reaches into
    auto span = [&](int g, double lo, double hi, int& first, int& last) {
        const std::vector<double>& e = grid_edges[g];
        first = static_cast<int>(std::upper_bound(e.begin(), e.end(), lo) - e.begin()) - 1;
        last = static_cast<int>(std::lower_bound(e.begin(), e.end(), hi) - e.begin()) - 1;
        first = std::clamp(first, 0, columns[g] - 1);
        last = std::clamp(last, first, columns[g] - 1);
    };
    // Each packet once per cell: counted, then listed
    const std::size_t cells = static_cast<std::size_t>(columns[0]) * columns[1];
    std::vector<int> count(cells + 1, 0), seen(cells, -1);
    for (int pass = 0; pass < 2; ++pass) {
        std::fill(seen.begin(), seen.end(), -1);
        for (std::size_t p = 0; p < packets.size(); ++p)
            for (int lane = 0; lane < 4 && packets[p].index[lane] >= 0; ++lane) {
                const int3& idx = coordinateIndices[packets[p].index[lane]];
                int first[2], last[2];
                for (int g = 0; g < 2; ++g) {
                    const int k = axes[g];
                    const float lo = std::min({coordinates[idx[0]][k], coordinates[idx[1]][k], coordinates[idx[2]][k]});
                    const float hi = std::max({coordinates[idx[0]][k], coordinates[idx[1]][k], coordinates[idx[2]][k]});
                    span(g, lo, hi, first[g], last[g]);
                }
                for (int y = first[1]; y <= last[1]; ++y)
                    for (int x = first[0]; x <= last[0]; ++x) {
                        const std::size_t c = static_cast<std::size_t>(y) * columns[0] + x;
                        if (seen[c] == static_cast<int>(p)) continue;
                        seen[c] = static_cast<int>(p);
                        if (pass == 0)
                            ++count[c + 1];
                        else
                            cell_packets[count[c]++] = static_cast<int>(p);
                    }
            }
        if (pass == 0) {
            // Summed in 64 bits: the sum is checked before it becomes the ints
            std::int64_t sum = 0;
            for (std::size_t c = 0; c <= cells; ++c) sum += count[c];
            if (double(sum) > std::min(GRID_ENTRIES * triangles + 64, double(INT_MAX))) {
                for (auto& e : grid_edges) e.clear();
                return;
            }
            for (std::size_t c = 0; c < cells; ++c) count[c + 1] += count[c];
            cell_start = count;
            cell_packets.resize(count[cells]);
        }
    }
}

int IndexedTriangleSet::plane_cell(const vec3& o, const vec3& d, float pad) const {
    const int k = plane_axis;
    if (!(d[k] != 0)) return -1;
    // Where the ray meets the plane, in doubles: off by far less than the
    // reach below
    const double inv = 1.0 / d[k], t = (double(plane_value) - o[k]) * inv, slope = pad * std::fabs(inv);
    int cell = 0, stride = 1;
    static const int kAxes[5] = {0, 1, 2, 0, 1};
    for (int g = 0; g < 2; ++g) {
        const int l = kAxes[k + 1 + g];  // (k + 1 + g) % 3
        const double q = o[l] + t * d[l];
        // The widened boxes the ray meets reach the plane within `pad` of
        // it, so the ray passes them within pad |d_l| / |d_k| of q; the box
        // itself is widened by pad too
        const double reach = 1.01 * (pad + slope * std::fabs(d[l])) + 1e-30;
        const std::vector<double>& e = grid_edges[g];
        const int columns = static_cast<int>(e.size()) - 1;
        const double x = (q - grid_low[g]) * grid_per[g];
        if (!(std::fabs(x) < 1e9 && reach < 1e30)) return -1;
        // Truncated: everything below the grid is column 0, which reaches to -inf
        const int c = std::min(std::max(static_cast<int>(x), 0), columns - 1);
        if (!(e[c] < q - reach && q + reach < e[c + 1])) return -1;
        cell += c * stride;
        stride = columns;
    }
    return cell;
}

std::vector<int> IndexedTriangleSet::leaf_order() const {
    std::vector<int> order(ranks.size());
    for (std::size_t i = 0; i < ranks.size(); ++i) order[ranks[i]] = static_cast<int>(i);
    return order;
}

TreeTriangle IndexedTriangleSet::tree_triangle(int leaf, int lane) const {
    const TrianglePacket& p = packets[leaf];
    TreeTriangle t;
    for (int k = 0; k < 3; ++k) {
        t.v0[k] = p.v0[k][lane];
        t.a[k] = p.a[k][lane];
        t.b[k] = p.b[k][lane];
    }
    t.index = p.index[lane];
    t.rank = t.index < 0 ? -1 : ranks[t.index];
    return t;
}

void IndexedTriangleSet::hit_packet(const TrianglePacket& packet, const PacketRay& r, RayHit& h) const {
    PacketMeet m;
    int mask = meet_packet(packet, r, m);
    int lanes[4], count = 0;
    for (; mask; mask &= mask - 1) {
        // In rank order, by insertion
        const int lane = __builtin_ctz(static_cast<unsigned>(mask));
        const int rank = ranks[packet.index[lane]];
        int i = count++;
        for (; i > 0 && ranks[packet.index[lanes[i - 1]]] > rank; --i) lanes[i] = lanes[i - 1];
        lanes[i] = lane;
    }
    for (int i = 0; i < count; ++i) {
        const int lane = lanes[i];
        keep_hit(*this, packet.index[lane], m.t[lane], m.beta[lane], m.gamma[lane], h);
    }
}

bool IndexedTriangleSet::blocks_packet(const TrianglePacket& packet, const PacketRay& r, float below,
                                       RayHit& h) const {
    PacketMeet m;
    for (int mask = meet_packet(packet, r, m); mask; mask &= mask - 1) {
        const int lane = __builtin_ctz(static_cast<unsigned>(mask));
        if (!in_shadow_range(m.t[lane], below)) continue;
        // Only a blocker is recorded, as the plain walk would record it
        keep_hit(*this, packet.index[lane], m.t[lane], m.beta[lane], m.gamma[lane], h);
        return true;
    }
    return false;
}

void IndexedTriangleSet::triangle_hit(const TrianglePacket& p, int lane, RayHit& h) const {
    const TreeTriangle t = tree_triangle(static_cast<int>(&p - packets.data()), lane);
    hit_triangle(*this, t.index, t.v0, t.a, t.b, h);
}

// What a walk of the tree keeps of its ray. Boxes are widened by a share of
// the magnitudes of the ray's origin and of the set's coordinates, so that
// rounding in the slab test and in the triangle test never drops a triangle
// the test meets.
struct IndexedTriangleSet::TreeRay : WideRay {
    TreeRay(const RayHit& h, const RayReciprocals& r, float set_scale)
        : WideRay(&h.origin[0], r.inv, r.negative, pad_for(h, set_scale)) {}

    static float pad_for(const RayHit& h, float set_scale) {
        float reach = set_scale;
        for (int k = 0; k < 3; ++k) reach = std::max(reach, std::fabs(h.origin[k]));
        return 1e-5f * reach;
    }
};

// The nearest hit of the leaves given. The plain walk keeps the nearest hit with
// a sequential rule (hit_triangle) whose outcome depends on the order of hits
// within 0.0001 of each other. Hits whose distances lie more than that apart
// cannot interact: once the walk meets a hit of the group nearest the origin,
// no farther hit replaces it or marks it. So it is enough to find every hit
// within a window beyond the nearest one, take the group up to the first gap
// wider than the tie distance, and replay the rule on that group in rank
// order. A group reaching the window's edge, or more hits than the buffer
// holds, return false: the caller then takes every hit. A tree's leaves come
// nearer boxes first, so that the window soon closes the farther ones.
template <class Leaves>
bool IndexedTriangleSet::gather_near(RayHit& h, Leaves&& leaves) const {
    constexpr float INF = std::numeric_limits<float>::infinity();
    // Hits closer than WINDOW to the nearest are kept; TIE_GAP separates groups
    constexpr float WINDOW = 0.001f, TIE_GAP = 0.00015f;
    constexpr int MAX_HITS = 16;
    struct Found {
        int index;
        float distance, t, beta, gamma;
    };
    Found found[MAX_HITS];
    int count = 0;
    float nearest = INF;
    const vec3& d = h.direction;
    const float length = std::sqrt(d.dot(d)), inv_length = 1.0f / length;
    const PacketRay ray(h.origin, d);
    // Boxes entered beyond the window are skipped, with a margin for rounding
    float limit = INF;

    bool crowded = false;
    auto leaf = [&](int leaf) {
        const TrianglePacket& packet = packets[leaf];
        PacketMeet m;
        for (int mask = meet_packet(packet, ray, m); mask; mask &= mask - 1) {
            const int lane = __builtin_ctz(static_cast<unsigned>(mask));
            float distance = length * m.t[lane];
            if (!(distance < nearest + WINDOW)) continue;
            if (distance < nearest) {
                nearest = distance;
                limit = (nearest + WINDOW) * inv_length * 1.001f;
                // Drop what fell out of the window
                int kept = 0;
                for (int i = 0; i < count; ++i)
                    if (found[i].distance < nearest + WINDOW) found[kept++] = found[i];
                count = kept;
            }
            if (count == MAX_HITS) return crowded = true;
            found[count++] = {packet.index[lane], distance, m.t[lane], m.beta[lane], m.gamma[lane]};
        }
        return false;
    };
    leaves(leaf, limit);
    if (crowded) return false;
    if (count == 0) return true;

    // A few hits, mostly one: sorted in place. Neither order depends on how
    // equal distances fall: the group does not, and ranks are unique.
    auto sort = [&found](int n, auto less) {
        for (int i = 1; i < n; ++i) {
            const Found x = found[i];
            int j = i;
            for (; j > 0 && less(x, found[j - 1]); --j) found[j] = found[j - 1];
            found[j] = x;
        }
    };
    // The group nearest the origin: sorted by distance up to the first wide gap
    sort(count, [](const Found& a, const Found& b) { return a.distance < b.distance; });
    int group = 1;
    while (group < count && found[group].distance - found[group - 1].distance < TIE_GAP) ++group;
    if (found[group - 1].distance + TIE_GAP >= nearest + WINDOW) return false;
    sort(group, [this](const Found& a, const Found& b) { return ranks[a.index] < ranks[b.index]; });
    for (int i = 0; i < group; ++i)
        keep_hit(*this, found[i].index, found[i].t, found[i].beta, found[i].gamma, h);
    return true;
}

bool IndexedTriangleSet::walk_near(const TreeRay* r, RayHit& h) const {
    return gather_near(h, [&](auto& leaf, const float& limit) {
        if (r)
            walk_wide(wide.data(), *r, limit, [&](int ref) { return each_leaf(ref, leaf); });
        else
            leaf(0);
    });
}

// A shadow query: any triangle met with t in [0, below) blocks, whichever it
// is, so boxes are visited in no particular order (sorting them costs more
// than it finds) and the walk stops at the first blocker. Boxes entered
// beyond `below` are skipped with a margin for rounding.
void IndexedTriangleSet::walk_any(const TreeRay* r, RayHit& h, float below, int* blocker) const {
    const float limit = below * 1.001f;
    const PacketRay ray(h.origin, h.direction);
    auto leaf = [&](int ref) {
        return each_leaf(ref, [&](int packet) {
            if (!blocks_packet(packets[packet], ray, below, h)) return false;
            if (blocker) *blocker = packet;
            return true;
        });
    };
    if (r)
        walk_wide_any(wide.data(), *r, limit, leaf);
    else
        leaf(wide[0].child[0]);
}

// Every hit, the rule applied in rank order. With a ray, only the triangles
// of boxes it meets are tested (the widened boxes hold every triangle the
// test meets); without, every triangle: the plain walk.
void IndexedTriangleSet::walk_all(const TreeRay* r, RayHit& h) const {
    const PacketRay ray(h.origin, h.direction);
    struct Met {
        const TrianglePacket* packet;
        int lane;
    };
    // Kept per thread: the plain walk and the crowded-window fallback
    // allocate nothing per ray once warm
    thread_local std::vector<Met> hits;
    thread_local std::vector<int> stack;
    hits.clear();
    auto test = [&](const TrianglePacket& packet) {
        PacketMeet m;
        for (int mask = meet_packet(packet, ray, m); mask; mask &= mask - 1)
            hits.push_back({&packet, __builtin_ctz(static_cast<unsigned>(mask))});
    };
    if (!r) {
        for (const TrianglePacket& packet : packets) test(packet);
    } else {
        stack.assign(1, 0);
        alignas(16) float entry[WIDE_NODE];
        while (!stack.empty()) {
            int ref = stack.back();
            stack.pop_back();
            if (ref < 0) {
                each_leaf(ref, [&](int p) {
                    test(packets[p]);
                    return false;
                });
                continue;
            }
            const WideNode& n = wide[ref];
            int mask = r->enter(n, std::numeric_limits<float>::infinity(), entry);
            for (int c = 0; c < WIDE_NODE; ++c)
                if (mask & (1 << c)) stack.push_back(n.child[c]);
        }
    }
    std::sort(hits.begin(), hits.end(),
              [this](const Met& a, const Met& b) {
                  return ranks[a.packet->index[a.lane]] < ranks[b.packet->index[b.lane]];
              });
    for (const Met& m : hits) triangle_hit(*m.packet, m.lane, h);
}


void IndexedTriangleSet::hit(RayHit& h, float below, const RayReciprocals* reciprocals, Walk walk,
                             int* blocker) const {
    if (wide.empty()) return;
    if (walk == Walk::plain) {
        walk_all(nullptr, h);
        return;
    }
    const bool shadow = below >= 0 && !h.details;
    const bool nearest = below < 0 && h.details && !h.hit;
    if (shadow && plane_clears(h.origin, h.direction, below)) return;
    // A set of one leaf (up to four triangles, a floor or a wall) skips the
    // tree: the caller has met its box already
    if (packets.size() == 1 && (shadow || nearest)) {
        if (shadow && !(h.hit && in_shadow_range(h.t, below))) walk_any(nullptr, h, below, blocker);
        if (nearest && !walk_near(nullptr, h)) walk_all(nullptr, h);
        return;
    }
    // A floor or a wall: the packets of the cell where the ray meets its plane
    if (nearest && !cell_start.empty()) {
        const int cell = plane_cell(h.origin, h.direction, TreeRay::pad_for(h, scale));
        // A cell without triangles: the ray misses the set
        if (cell >= 0 && cell_start[cell] == cell_start[cell + 1]) return;
        if (cell >= 0 && gather_near(h, [&](auto& leaf, const float&) {
                for (int p = cell_start[cell]; p < cell_start[cell + 1]; ++p)
                    if (leaf(cell_packets[p])) return;
            }))
            return;
    }
    const RayReciprocals& rec = reciprocals ? *reciprocals : RayReciprocals(h.direction);
    const TreeRay r(h, rec, scale);
    if (shadow) {
        if (!(h.hit && in_shadow_range(h.t, below))) walk_any(&r, h, below, blocker);
        return;
    }
    // The nearest hit of a fresh record, nearer boxes first; else every hit
    if (nearest && walk_near(&r, h)) return;
    walk_all(&r, h);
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
// the faces around it (smooth), added in triangle order. A degenerate face
// adds nothing. On several threads each takes a range of vertices (smooth)
// or of triangles (flat), so every sum is made in the same order.
void IndexedTriangleSet::compute_normals() {
    const std::size_t first = normals.size(), count = coordinateIndices.size();
    auto face = [&](std::size_t i) {
        const int3& idx = coordinateIndices[i];
        vec3 e1 = coordinates[idx[1]] - coordinates[idx[0]];
        vec3 e2 = coordinates[idx[2]] - coordinates[idx[1]];
        vec3 n = cgmath::Vec_Cross(e1, e2);
        float len2 = n.dot(n);
        return len2 > 0 ? (1.0f / std::sqrt(len2)) * n : vec3();
    };
    if (smooth) {
        resize_for_writing(normals, coordinates.size(), threads);
        for_ranges(threads, normals.size(), PARALLEL_ITEMS, [&](std::size_t, std::size_t begin, std::size_t end) {
            const bool all = begin == 0 && end == normals.size();
            auto mine = [&](int v) { return all || (static_cast<std::size_t>(v) >= begin && static_cast<std::size_t>(v) < end); };
            for (std::size_t i = 0; i < count; ++i) {
                const int3& idx = coordinateIndices[i];
                if (!mine(idx[0]) && !mine(idx[1]) && !mine(idx[2])) continue;
                const vec3 n = face(i);
                for (int k = 0; k < 3; ++k)
                    if (mine(idx[k])) normals[idx[k]] += n;
            }
        });
        // Per vertex: the coordinate indices serve, without a copy
        normalIndices.clear();
        normalIndices.shrink_to_fit();
        return;
    }
    resize_for_writing(normals, first + count, threads);
    normalIndices.resize(count);
    for_ranges(threads, count, PARALLEL_ITEMS, [&](std::size_t, std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            normals[first + i] = face(i);
            int j = static_cast<int>(first + i);
            normalIndices[i] = int3(j, j, j);
        }
    });
}
