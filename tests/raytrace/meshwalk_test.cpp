#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "scene/mesh.h"

using V2 = cgmath::Vec<2, float>;
using V3 = cgmath::Vec<3, float>;
using I3 = cgmath::Vec<3, int>;

namespace {

RayHit walk(const IndexedTriangleSet& set, const Ray& ray, bool cull) {
    RayHit h(ray, true);
    set.hit(h, -1, nullptr, cull ? Walk::fast : Walk::plain);
    return h;
}

// A shadow query up to `below`, as the caster judges it.
bool blocked(const IndexedTriangleSet& set, const Ray& ray, float below, bool cull) {
    RayHit h(ray, false);
    set.hit(h, below, nullptr, cull ? Walk::fast : Walk::plain);
    return h.hit && h.t >= 0 && (h.t < below || below == std::numeric_limits<float>::infinity());
}

bool same(const RayHit& a, const RayHit& b) {
    return a.hit == b.hit && std::memcmp(&a.t, &b.t, sizeof a.t) == 0 &&
           std::memcmp(&a.distance, &b.distance, sizeof a.distance) == 0 &&
           std::memcmp(&a.point, &b.point, sizeof a.point) == 0 &&
           std::memcmp(&a.normal, &b.normal, sizeof a.normal) == 0 &&
           a.coincident == b.coincident && a.u == b.u && a.v == b.v;
}

}  // namespace

// Skipping boxes beyond the nearest hit and visiting nearer boxes first change
// nothing: the same triangle, the same floats, and the same coincident flag,
// on a soup of triangles with opposite-facing twins, flat squares with an
// opposite face just below, stacks of thin layers, and a tessellated wavy
// sheet.
TEST(MeshWalk, CullingFindsTheSameHits) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> unit(-1, 1);
    std::vector<V3> coords;
    std::vector<I3> idx;
    std::vector<V2> tex;
    for (int i = 0; i < 600; ++i) {
        V3 c(4 * unit(rng), 4 * unit(rng), 4 * unit(rng));
        int base = static_cast<int>(coords.size());
        for (int k = 0; k < 3; ++k) {
            coords.push_back(c + V3(unit(rng), unit(rng), unit(rng)));
            tex.push_back(V2(0.5f + 0.5f * unit(rng), 0.5f + 0.5f * unit(rng)));
        }
        idx.push_back(I3(base, base + 1, base + 2));
        if (i % 3 == 0) idx.push_back(I3(base, base + 2, base + 1));  // opposite twin
    }
    // Flat squares with an opposite face a hair below: their boxes start just
    // beyond the upper face's hit, yet within the coincidence tolerance
    for (int i = 0; i < 40; ++i) {
        float z = 4 * unit(rng), x = 4 * unit(rng), y = 4 * unit(rng), s = 0.5f + unit(rng) * 0.3f;
        for (float dz : {0.0f, -3e-5f}) {
            int base = static_cast<int>(coords.size());
            for (V3 c : {V3(x - s, y - s, z + dz), V3(x + s, y - s, z + dz), V3(x + s, y + s, z + dz),
                         V3(x - s, y + s, z + dz)}) {
                coords.push_back(c);
                tex.push_back(V2(0.5f, 0.5f));
            }
            if (dz == 0) {
                idx.push_back(I3(base, base + 1, base + 2));
                idx.push_back(I3(base, base + 2, base + 3));
            } else {
                idx.push_back(I3(base, base + 2, base + 1));
                idx.push_back(I3(base, base + 3, base + 2));
            }
        }
    }
    // Stacks of layers facing alternately up and down, spaced around the
    // coincidence tolerance: hits interact in chains across a stack
    for (float gap : {4e-5f, 9e-5f, 1.1e-4f, 1.4e-4f, 2e-4f, 6e-4f})
        for (int layers : {3, 8, 25}) {
            float x = 4 * unit(rng), y = 4 * unit(rng), z = 4 * unit(rng), s = 0.4f;
            for (int l = 0; l < layers; ++l) {
                int base = static_cast<int>(coords.size());
                for (V3 c : {V3(x - s, y - s, z - l * gap), V3(x + s, y - s, z - l * gap),
                             V3(x + s, y + s, z - l * gap), V3(x - s, y + s, z - l * gap)}) {
                    coords.push_back(c);
                    tex.push_back(V2(0.5f + 0.01f * l, 0.5f));
                }
                if (l % 2 == 0) {
                    idx.push_back(I3(base, base + 1, base + 2));
                    idx.push_back(I3(base, base + 2, base + 3));
                } else {
                    idx.push_back(I3(base, base + 2, base + 1));
                    idx.push_back(I3(base, base + 3, base + 2));
                }
            }
        }
    const int n = 40;
    int sheet = static_cast<int>(coords.size());
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x) {
            coords.push_back(V3(-5 + 10.0f * x / n, -5 + 10.0f * y / n, 0.3f * std::sin(x * 0.7f)));
            tex.push_back(V2(float(x) / n, float(y) / n));
        }
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            int a = sheet + y * (n + 1) + x;
            idx.push_back(I3(a, a + 1, a + n + 2));
            idx.push_back(I3(a, a + n + 2, a + n + 1));
        }
    IndexedTriangleSet set("soup", coords, {}, tex, idx, {}, idx, false);

    std::uniform_real_distribution<float> far(-12, 12);
    int hits = 0, coincident = 0;
    for (int i = 0; i < 20000; ++i) {
        Ray ray;
        if (i % 2) {
            ray = Ray{V3(far(rng), far(rng), far(rng)), V3(unit(rng), unit(rng), unit(rng))};
        } else {  // aimed through the volume from outside
            ray.origin = V3(far(rng), far(rng), 12);
            ray.direction = V3(2 * unit(rng), 2 * unit(rng), 0) - ray.origin;
        }
        RayHit a = walk(set, ray, false), b = walk(set, ray, true);
        ASSERT_TRUE(same(a, b)) << "ray " << i;
        // Shadow queries ending before, at and beyond the nearest hit
        for (float below : {0.5f, a.hit ? a.t : 2.0f, std::nextafter(a.t, 100.0f),
                            std::numeric_limits<float>::infinity()})
            ASSERT_EQ(blocked(set, ray, below, false), blocked(set, ray, below, true))
                << "ray " << i << " below " << below;
        hits += a.hit;
        coincident += a.coincident;
    }
    EXPECT_GT(hits, 5000);
    EXPECT_GT(coincident, 100);
}
