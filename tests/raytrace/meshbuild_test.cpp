// Building a big triangle set on several threads: the normals, the ranks, the
// tree and its packets come out byte for byte as on one thread. Here rather
// than with the scene tests so that the thread sanitizer runs them too.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "scene/mesh.h"
#include "scene/threadshare.h"

using V3 = cgmath::Vec<3, float>;
using I3 = cgmath::Vec<3, int>;

namespace {

// A wavy sheet of side x side vertices, two triangles per cell, large enough
// for every step of the build to split its work. Every seventh cell is cut
// the other way, and the triangles come in an order that is not the grid's.
std::unique_ptr<IndexedTriangleSet> sheet(int side, bool smooth, unsigned threads) {
    std::vector<V3> c;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            c.push_back(V3(float(x), std::sin(0.37f * x) * std::cos(0.21f * y) * 3.0f, float(y)));
    std::vector<I3> idx;
    for (int y = 0; y + 1 < side; ++y)
        for (int x = 0; x + 1 < side; ++x) {
            int a = y * side + x, b = a + 1, d = a + side, e = d + 1;
            if ((x + y) % 7) {
                idx.push_back(I3(a, b, e));
                idx.push_back(I3(a, e, d));
            } else {
                idx.push_back(I3(a, b, d));
                idx.push_back(I3(b, e, d));
            }
        }
    // Interleaved from both ends
    std::vector<I3> mixed;
    for (std::size_t i = 0, j = idx.size(); i < j;) {
        mixed.push_back(idx[i++]);
        if (i < j) mixed.push_back(idx[--j]);
    }
    return std::make_unique<IndexedTriangleSet>("sheet", c, std::vector<V3>(), std::vector<cgmath::Vec<2, float>>(),
                                                mixed, std::vector<I3>(), std::vector<I3>(), smooth, threads);
}

template <typename T>
bool same_bytes(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

}  // namespace

TEST(MeshBuild, AnyThreadCountBuildsTheSameSet) {
    for (bool smooth : {true, false}) {
        SCOPED_TRACE(smooth ? "smooth" : "flat");
        auto one = sheet(260, smooth, 1);
        ASSERT_GT(one->tree_packets().size(), 30000u);
        for (unsigned threads : {2u, 3u}) {
            SCOPED_TRACE(threads);
            auto many = sheet(260, smooth, threads);
            EXPECT_TRUE(same_bytes(one->normals, many->normals));
            EXPECT_TRUE(same_bytes(one->normal_indices(), many->normal_indices()));
            EXPECT_TRUE(same_bytes(one->tree_nodes(), many->tree_nodes()));
            EXPECT_TRUE(same_bytes(one->tree_packets(), many->tree_packets()));
            EXPECT_EQ(one->leaf_order(), many->leaf_order());
            EXPECT_EQ(one->bvh->box.min, many->bvh->box.min);
            EXPECT_EQ(one->bvh->box.max, many->bvh->box.max);
        }
        // Switching the normals recomputes them as the constructor does
        auto other = sheet(260, !smooth, 2);
        other->set_smooth(smooth);
        EXPECT_TRUE(same_bytes(one->normals, other->normals));
        EXPECT_TRUE(same_bytes(one->normal_indices(), other->normal_indices()));
    }
}

// Ranges cover the items once each, in order; a failure on any thread comes
// back to the caller after every range has run.
TEST(MeshBuild, RangesCoverEveryItemAndReportFailures) {
    struct Case {
        unsigned threads;
        std::size_t n, min_each, ranges;
    } cases[] = {{1, 1000, 10, 1}, {4, 1000, 10, 4}, {4, 25, 10, 2}, {4, 5, 10, 1}, {3, 0, 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(range_count(c.threads, c.n, c.min_each), c.ranges);
        std::vector<std::size_t> begins(c.ranges, 0), ends(c.ranges, 0);
        std::vector<std::atomic<int>> seen(c.n);
        for_ranges(c.threads, c.n, c.min_each, [&](std::size_t part, std::size_t begin, std::size_t end) {
            begins[part] = begin;
            ends[part] = end;
            for (std::size_t i = begin; i < end; ++i) ++seen[i];
        });
        for (std::size_t i = 0; i < c.n; ++i) EXPECT_EQ(seen[i].load(), 1);
        EXPECT_EQ(begins.front(), 0u);
        EXPECT_EQ(ends.back(), c.n);
        for (std::size_t p = 1; p < c.ranges; ++p) EXPECT_EQ(begins[p], ends[p - 1]);
    }
    std::atomic<int> ran{0};
    EXPECT_THROW(for_ranges(4, 400, 100,
                            [&](std::size_t part, std::size_t, std::size_t) {
                                ++ran;
                                if (part == 2) throw std::runtime_error("range 2");
                            }),
                 std::runtime_error);
    EXPECT_EQ(ran.load(), 4);

    // With a thread to spare both halves run at once; the own half's failure wins
    ThreadShare share(2);
    std::atomic<int> halves{0};
    EXPECT_TRUE(share.beside([&] { ++halves; }, [&] { ++halves; }));
    EXPECT_EQ(halves.load(), 2);
    ThreadShare alone(1);
    EXPECT_FALSE(alone.beside([] {}, [] {}));
    EXPECT_THROW(share.beside([] { throw std::logic_error("other"); }, [] { throw std::runtime_error("own"); }),
                 std::runtime_error);
}
