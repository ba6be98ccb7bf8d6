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

void Triangle::hit(RayHit& h) const {
    const auto& idx = set->coordinateIndices[index];
    const vec3& v0 = set->coordinates[idx[0]];
    const vec3& v1 = set->coordinates[idx[1]];
    const vec3& v2 = set->coordinates[idx[2]];
    const vec3& o = h.origin;
    const vec3& d = h.direction;

    // Solve o + t d = v0 + beta (v1 - v0) + gamma (v2 - v0) by Cramer's rule
    vec3 a = v0 - v1, b = v0 - v2, c = v0 - o;
    vec3 p = cgmath::Vec_Cross(b, d);
    vec3 q = cgmath::Vec_Cross(a, c);
    float det = a.dot(p);
    if (det == 0) return;
    float inv = 1.0f / det;
    float beta = p.dot(c) * inv;
    float gamma = q.dot(d) * inv;
    float alpha = 1 - beta - gamma;
    float t = -(b.dot(q)) * inv;
    if (!(t >= 0 && beta >= 0 && gamma >= 0 && alpha >= 0)) return;

    float distance = std::sqrt(d.dot(d)) * t;
    const auto& ni = set->normalIndices[index];
    vec3 n = alpha * set->normals[ni[0]] + beta * set->normals[ni[1]] + gamma * set->normals[ni[2]];
    n = cgmath::normalize(n);

    // Keep the nearer hit; an opposite-facing triangle at the same distance
    // marks the stored hit as lit from both sides.
    if (h.hit) {
        if (h.details) {
            if (std::fabs(distance - h.distance) < 0.0001f && n.dot(h.normal) < 0) {
                h.coincident = true;
                return;
            }
            if (distance >= h.distance) return;
        } else if (t >= h.t) {
            return;
        }
    }

    h.t = t;
    h.coincident = false;
    if (h.details) {
        h.distance = distance;
        h.point = o + t * d;
        h.normal = n;
        if (!set->textureCoordinates.empty()) {
            const auto& ti = set->textureCoordinateIndices[index];
            auto uv = alpha * set->textureCoordinates[ti[0]] +
                      beta * set->textureCoordinates[ti[1]] +
                      gamma * set->textureCoordinates[ti[2]];
            h.u = uv[0];
            h.v = uv[1];
        }
    }
    h.hit = true;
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

IndexedTriangleSet::IndexedTriangleSet(const std::string& name, const std::vector<vec3>& coords,
                                       const std::vector<vec3>& norms,
                                       const std::vector<vec2>& texCoords,
                                       const std::vector<int3>& coordIndices,
                                       const std::vector<int3>& normalIndex,
                                       const std::vector<int3>& texCoordIndices, bool smooth)
    : Geometry(name),
      coordinates(coords),
      coordinateIndices(coordIndices),
      normals(norms),
      normalIndices(normalIndex),
      textureCoordinates(texCoords),
      textureCoordinateIndices(texCoordIndices),
      smooth(smooth),
      given_normals(!normalIndex.empty()) {
    check_indices();
    if (!given_normals) {
        described_normals = normals;
        compute_normals();
    }
    normalise_normals();

    std::vector<Surface*> list;
    list.reserve(coordinateIndices.size());
    for (std::size_t i = 0; i < coordinateIndices.size(); ++i) {
        triangles.push_back(std::make_unique<Triangle>(this, static_cast<int>(i)));
        list.push_back(triangles.back().get());
    }
    bvh = std::make_unique<BVH>(list.data(), static_cast<int>(list.size()));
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
