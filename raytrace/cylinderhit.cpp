#include "raytrace/cylinderhit.h"

#include <algorithm>
#include <cmath>

#include "raytrace/hitlimits.h"

using Vec3f = cgmath::Vec<3, float>;

namespace {

// u once round the z axis starting at +x, as on the cone.
float around(float x, float y) {
    float phi = std::atan2(y, x);
    return (phi >= 0 ? phi : phi + 6.283185f) * 0.1591549f;
}

}  // namespace

bool hit_cylinder(const Cylinder& cylinder, RayHit& h) {
    const Vec3f& o = h.origin;
    const Vec3f& d = h.direction;
    const float r = std::fabs(cylinder.radius);
    const float z0 = std::min(0.0f, cylinder.height), z1 = std::max(0.0f, cylinder.height);

    enum Part { NONE, SIDE, BOTTOM, TOP } part = NONE;
    float t = 0;
    bool outside = true;

    // The tube: roots of x^2 + y^2 = r^2, nearer one first, cut to z0 <= z <= z1
    float a = d[0] * d[0] + d[1] * d[1];
    float b = o[0] * d[0] + o[1] * d[1];
    float c = o[0] * o[0] + o[1] * o[1] - r * r;
    float disc = b * b - a * c;
    if (a > 0 && disc >= 0) {
        float root = std::sqrt(disc);
        const float roots[2] = {(-b - root) / a, (root - b) / a};
        for (int i = 0; i < 2; ++i) {
            float z = o[2] + roots[i] * d[2];
            if (roots[i] > RAY_T_MIN && z >= z0 && z <= z1) {
                t = roots[i];
                part = SIDE;
                outside = i == 0;
                break;
            }
        }
    }

    // The discs, where nearer than the tube
    if (cylinder.capped && d[2] != 0) {
        for (Part cap : {BOTTOM, TOP}) {
            float tc = ((cap == BOTTOM ? z0 : z1) - o[2]) / d[2];
            if (!(tc > RAY_T_MIN) || (part != NONE && !(tc < t))) continue;
            float x = o[0] + tc * d[0], y = o[1] + tc * d[1];
            if (x * x + y * y > r * r) continue;
            t = tc;
            part = cap;
            // Entering through a disc means travelling against its outer normal
            outside = cap == BOTTOM ? d[2] > 0 : d[2] < 0;
        }
    }
    if (part == NONE) return false;

    h.t = t;
    h.outside = outside;
    if (h.details) {
        h.point = o + t * d;
        h.distance = t * cgmath::length(d);
        const Vec3f& p = h.point;
        if (part == SIDE) {
            h.normal = cgmath::normalize(Vec3f(p[0], p[1], 0));
            h.u = around(p[0], p[1]);
            h.v = cylinder.height != 0 ? p[2] / cylinder.height : 0;
        } else {
            h.normal = Vec3f(0, 0, part == TOP ? 1.0f : -1.0f);
            // Across the disc, as a texture laid flat on it
            h.u = r > 0 ? 0.5f + 0.5f * p[0] / r : 0.5f;
            h.v = r > 0 ? 0.5f + 0.5f * p[1] / r : 0.5f;
        }
    }
    h.hit = true;
    return true;
}

BBox cylinder_bounds(const Cylinder& cylinder) {
    const float r = std::fabs(cylinder.radius);
    return BBox(Vec3f(-r, -r, std::min(0.0f, cylinder.height)),
                Vec3f(r, r, std::max(0.0f, cylinder.height)));
}
