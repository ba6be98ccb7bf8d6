// The record of a ray's nearest hit: filled by intersection, read by shading.
#pragma once

#include "scene/cgmath.h"
#include "scene/ray.h"

#include <limits>

class Shape;

struct RayHit {
    using vec3 = cgmath::Vec<3, float>;

    RayHit() = default;
    // A record with no hit yet for `ray` (in the current space).
    RayHit(const Ray& ray, bool details)
        : origin(ray.origin), direction(ray.direction), details(details) {}

    bool hit = false;
    float distance = 0;  // t x |direction|, in the current space
    float t = 0;         // ray parameter; unchanged by transformations
    vec3 point;
    vec3 normal;  // unit normal at the hit
    // Each on 16 bytes of its own: callers write the ray's floats in pieces,
    // and a read spanning the end of one vector and the start of the next
    // would stall waiting for both writes
    alignas(16) vec3 origin;
    alignas(16) vec3 direction;  // not necessarily unit
    const Shape* shape = nullptr;
    bool outside = true;   // entered the surface from outside
    bool details = false;  // fill point, normal, distance and u, v too
    int depth = 0;         // recursion level for rays spawned from this hit
    bool coincident = false;  // an opposite-facing surface lies at the same distance
    float u = 0, v = 0;       // texture coordinates (of spheres and cones: when textured)

    // Takes what `o` found (whether and where it hit, and what is there)
    // member by member, keeping this record's ray, details and depth. A
    // record just written member by member and copied whole, in wider
    // pieces, would stall on store forwarding.
    void take_outcome(const RayHit& o) {
        hit = o.hit;
        distance = o.distance;
        t = o.t;
        point = o.point;
        normal = o.normal;
        shape = o.shape;
        outside = o.outside;
        coincident = o.coincident;
        u = o.u;
        v = o.v;
    }
};

// Whether a hit at ray parameter t settles a shadow query for the range
// [0, below); below = infinity takes every t >= 0.
inline bool in_shadow_range(float t, float below) {
    return t >= 0 && (t < below || below == std::numeric_limits<float>::infinity());
}
