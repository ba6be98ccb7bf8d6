#include "raytrace/teapothit.h"

#include <cmath>
#include <memory>
#include <vector>

using Vec2f = cgmath::Vec<2, float>;
using Vec3f = cgmath::Vec<3, float>;
using Int3 = cgmath::Vec<3, int>;

namespace {

// Steps along each parameter of a patch: chords of a patch that spans a
// quarter of the body then stay within 0.2% of the size from the surface.
constexpr int STEPS = 10;

void bernstein(double t, double b[4], double db[4]) {
    double s = 1 - t;
    b[0] = s * s * s;
    b[1] = 3 * t * s * s;
    b[2] = 3 * t * t * s;
    b[3] = t * t * t;
    db[0] = -3 * s * s;
    db[1] = 3 * s * s - 6 * t * s;
    db[2] = 6 * t * s - 3 * t * t;
    db[3] = 3 * t * t;
}

// Point and derivatives of patch `k` at (u, v); u runs down the rows of its
// control points, v along them.
void evaluate(int k, double u, double v, double p[3], double pu[3], double pv[3]) {
    double bu[4], dbu[4], bv[4], dbv[4];
    bernstein(u, bu, dbu);
    bernstein(v, bv, dbv);
    for (int c = 0; c < 3; ++c) p[c] = pu[c] = pv[c] = 0;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            const float* q = teapot_data::POINTS[teapot_data::PATCHES[k][4 * i + j] - 1];
            for (int c = 0; c < 3; ++c) {
                p[c] += bu[i] * bv[j] * q[c];
                pu[c] += dbu[i] * bv[j] * q[c];
                pv[c] += bu[i] * dbv[j] * q[c];
            }
        }
}

// Outward normal at (u, v): every patch of the data turns dP/dv x dP/du
// outwards. Where a row of control points collapses to one point (the top of
// the lid, the middle of the bottom) that product vanishes: the normal is
// taken a little way into the patch.
void outward_normal(int k, double u, double v, double n[3]) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        double p[3], pu[3], pv[3];
        evaluate(k, u, v, p, pu, pv);
        n[0] = pv[1] * pu[2] - pv[2] * pu[1];
        n[1] = pv[2] * pu[0] - pv[0] * pu[2];
        n[2] = pv[0] * pu[1] - pv[1] * pu[0];
        double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        if (len > 1e-9) {
            for (int c = 0; c < 3; ++c) n[c] /= len;
            return;
        }
        u = u < 0.5 ? u + 1e-3 : u - 1e-3;
    }
}

// From the data's frame to the preview's: moved down by 1.5 along z, halved,
// then turned by 270 degrees about x, so that z up becomes y up.
Vec3f placed(const double p[3]) { return Vec3f(0.5 * p[0], 0.5 * (p[2] - 1.5), -0.5 * p[1]); }
Vec3f turned(const double n[3]) { return Vec3f(n[0], n[2], -n[1]); }

std::unique_ptr<IndexedTriangleSet> tessellate() {
    std::vector<Vec3f> points, normals;
    std::vector<Vec2f> uv;
    std::vector<Int3> triangles;
    const int side = STEPS + 1;
    for (int k = 0; k < 32; ++k) {
        const int first = static_cast<int>(points.size());
        for (int i = 0; i <= STEPS; ++i)
            for (int j = 0; j <= STEPS; ++j) {
                double u = double(i) / STEPS, v = double(j) / STEPS;
                double p[3], pu[3], pv[3], n[3];
                evaluate(k, u, v, p, pu, pv);
                outward_normal(k, u, v, n);
                points.push_back(placed(p));
                normals.push_back(turned(n));
                uv.push_back(Vec2f(u, v));
            }
        auto at = [&](int i, int j) { return first + i * side + j; };
        auto add = [&](int a, int b, int c) {
            // Corners that coincide (a collapsed row) give no triangle
            if (points[a] == points[b] || points[b] == points[c] || points[a] == points[c]) return;
            triangles.push_back(Int3(a, b, c));
        };
        for (int i = 0; i < STEPS; ++i)
            for (int j = 0; j < STEPS; ++j) {
                add(at(i, j), at(i, j + 1), at(i + 1, j + 1));
                add(at(i, j), at(i + 1, j + 1), at(i + 1, j));
            }
    }
    std::vector<Int3> indices = triangles;
    std::vector<Int3> same = triangles;
    return std::make_unique<IndexedTriangleSet>("teapot", std::move(points), std::move(normals),
                                                std::move(uv), std::move(triangles),
                                                std::move(indices), std::move(same), true);
}

}  // namespace

const IndexedTriangleSet& teapot_triangles() {
    static const std::unique_ptr<IndexedTriangleSet> set = tessellate();
    return *set;
}

// The teapot of size s is the one of size 1 scaled by s: the ray divided by
// s meets it at the same ray parameter.
bool hit_teapot(const Teapot& teapot, RayHit& h, float below) {
    const float s = teapot.size;
    if (!(s != 0) || !std::isfinite(s)) return false;
    RayHit local(Ray{(1 / s) * h.origin, (1 / s) * h.direction}, h.details);
    teapot_triangles().hit(local, below);
    if (!local.hit) return false;
    h.t = local.t;
    if (h.details) {
        h.point = s * local.point;
        h.normal = s > 0 ? local.normal : -local.normal;
        h.distance = h.t * cgmath::length(h.direction);
        h.u = local.u;
        h.v = local.v;
        h.coincident = local.coincident;
        h.outside = h.normal.dot(h.direction) < 0;
    }
    h.hit = true;
    return true;
}

BBox teapot_bounds(const Teapot& teapot) {
    const BBox& box = teapot_triangles().bvh->box;
    const float s = teapot.size;
    Vec3f a = s * box.min, b = s * box.max;
    Vec3f lo, hi;
    for (int k = 0; k < 3; ++k) {
        lo[k] = std::fmin(a[k], b[k]);
        hi[k] = std::fmax(a[k], b[k]);
    }
    return BBox(lo, hi);
}
