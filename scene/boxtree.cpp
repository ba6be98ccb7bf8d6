#include "scene/boxtree.h"

#include <emmintrin.h>

#include <algorithm>
#include <atomic>
#include <limits>

#include "scene/threadshare.h"

namespace {

constexpr float INF = std::numeric_limits<float>::infinity();
constexpr int BINS = 16;
// Below this depth splits follow the heuristic; from there on they halve by
// count, which bounds the depth by this plus log2 of the count.
constexpr int SAH_DEPTH = 48;
// Subtrees at least this large are worth a thread of their own.
constexpr int PARALLEL_MIN = 1 << 15;
// Ranges at least this large are binned on two threads when one is spare.
constexpr int PARALLEL_BINS = 1 << 17;
// Trees of at least this many binary nodes are widened on several threads.
constexpr std::size_t PARALLEL_WIDEN = 1 << 16;

// A box in SSE registers: lanes 0-2 are x, y, z, lane 3 is unused (a
// primitive's box is read as two overlapping groups of four floats).
struct Bounds {
    __m128 lo = _mm_set1_ps(INF), hi = _mm_set1_ps(-INF);

    void grow(const float* box) {
        lo = _mm_min_ps(lo, _mm_loadu_ps(box));
        hi = _mm_max_ps(hi, _mm_loadu_ps(box + 3));
    }
    void grow(const Bounds& b) {
        lo = _mm_min_ps(lo, b.lo);
        hi = _mm_max_ps(hi, b.hi);
    }
    void grow_point(__m128 p) {
        lo = _mm_min_ps(lo, p);
        hi = _mm_max_ps(hi, p);
    }
    void get(float* l, float* h) const {
        alignas(16) float a[4], b[4];
        _mm_store_ps(a, lo);
        _mm_store_ps(b, hi);
        for (int k = 0; k < 3; ++k) l[k] = a[k], h[k] = b[k];
    }
    float half_area() const {
        alignas(16) float e[4];
        _mm_store_ps(e, _mm_sub_ps(hi, lo));
        return e[0] * e[1] + e[1] * e[2] + e[2] * e[0];
    }
};

// A primitive's box centre, doubled (min + max), in lanes 0-2.
inline __m128 centre4(const PrimRef& p) {
    return _mm_add_ps(_mm_loadu_ps(p.box), _mm_loadu_ps(p.box + 3));
}

class Builder {
public:
    Builder(std::vector<PrimRef>& prims, int max_leaf, ThreadShare& share)
        : prims(prims), max_leaf(max_leaf), share(share) {}

    // The subtree over slots [begin, end), whose boxes and doubled centres
    // span `box` and `cb`, appended to `nodes`, its root's index returned;
    // inner nodes' second children index `nodes` itself.
    int build(int begin, int end, int depth, std::vector<BoxNode>& nodes, const Bounds& box,
              const Bounds& cb) {
        const int at = static_cast<int>(nodes.size());
        BoxNode node;
        box.get(node.box, node.box + 3);
        node.first = begin;
        node.count = end - begin;
        nodes.push_back(node);
        const int n = end - begin;
        if (n <= 1) return at;

        Side left, right;
        int mid = split(begin, end, depth, cb, left, right);
        if (mid < 0) return at;  // a leaf is cheaper

        int second = -1;
        if (n >= PARALLEL_MIN && mid - begin >= PARALLEL_MIN / 4 && end - mid >= PARALLEL_MIN / 4) {
            // The second child into a list of its own on a spare thread, then
            // appended: the same nodes in the same order as one thread makes
            std::vector<BoxNode> second_nodes;
            const bool forked = share.beside(
                [&] {
                    // At least 32 MB of address space, of which only the
                    // pages written count: the allocator then maps a block
                    // of its own, handed back whole when freed, whereas
                    // smaller blocks made on another thread may stay in that
                    // thread's heap for good
                    second_nodes.reserve(
                        std::max<std::size_t>(node_bound(end - mid), (32 << 20) / sizeof(BoxNode)));
                    prefer_huge_pages(second_nodes.data(), second_nodes.capacity() * sizeof(BoxNode));
                    build(mid, end, depth + 1, second_nodes, right.box, right.cb);
                },
                [&] { build(begin, mid, depth + 1, nodes, left.box, left.cb); });
            if (forked) {
                second = static_cast<int>(nodes.size());
                for (BoxNode& b : second_nodes)
                    if (b.count == 0) b.first += second;
                // Most pages the copy lands on are new: mapped on every
                // thread first (both are free again at the top of the tree)
                map_for_writing(nodes.data() + nodes.size(), second_nodes.size() * sizeof(BoxNode),
                                share.threads());
                nodes.insert(nodes.end(), second_nodes.begin(), second_nodes.end());
            }
        }
        if (second < 0) {
            build(begin, mid, depth + 1, nodes, left.box, left.cb);
            second = build(mid, end, depth + 1, nodes, right.box, right.cb);
        }
        nodes[at].first = second;
        nodes[at].count = 0;
        return at;
    }

    // The bounds of slots [begin, end).
    void bounds(int begin, int end, Bounds& box, Bounds& cb) const {
        box = Bounds();
        cb = Bounds();
        for (int i = begin; i < end; ++i) {
            box.grow(prims[i].box);
            cb.grow_point(centre4(prims[i]));
        }
    }

    // Nodes a subtree over n primitives has at most.
    static std::size_t node_bound(int n) { return 2 * static_cast<std::size_t>(n) - 1; }

private:
    // The boxes and doubled centres of one side of a split.
    struct Side {
        Bounds box, cb;
    };

    // Where to split slots [begin, end), reordering them, with the bounds of
    // both sides; -1 for a leaf.
    int split(int begin, int end, int depth, const Bounds& centres, Side& left, Side& right) {
        int mid = choose(begin, end, depth, centres, left, right);
        if (mid == SPLIT_HALVES) {
            mid = begin + (end - begin) / 2;
            bounds(begin, mid, left.box, left.cb);
            bounds(mid, end, right.box, right.cb);
        }
        return mid;
    }

    // A split whose sides' bounds are still to be taken.
    static constexpr int SPLIT_HALVES = -2;

    // split() but for the sides' bounds, which it leaves to the caller when
    // it returns SPLIT_HALVES (halves by count).
    int choose(int begin, int end, int depth, const Bounds& centres, Side& left, Side& right) {
        const int n = end - begin;
        // A leaf of a few costs one test of them all
        if (n <= max_leaf) return -1;
        struct {
            float lo[3], hi[3];
        } cb;
        centres.get(cb.lo, cb.hi);
        int axis = 0;
        for (int k = 1; k < 3; ++k)
            if (cb.hi[k] - cb.lo[k] > cb.hi[axis] - cb.lo[axis]) axis = k;
        if (!(cb.hi[axis] - cb.lo[axis] > 0)) {
            // Every centre in one point: halves by count
            return SPLIT_HALVES;
        }
        if (depth >= SAH_DEPTH) {
            int mid = begin + n / 2;
            std::nth_element(prims.begin() + begin, prims.begin() + mid, prims.begin() + end,
                             [&](const PrimRef& a, const PrimRef& b) {
                                 float ca = centre(a.box, axis), cb2 = centre(b.box, axis);
                                 return ca < cb2 || (ca == cb2 && a.index < b.index);
                             });
            return SPLIT_HALVES;
        }

        // Primitives binned by centre along each axis in one pass: the cost of
        // every boundary between bins is the areas of the two sides weighed by
        // their counts. Small ranges get fewer bins.
        const int bins_used = std::min(BINS, std::max(4, n));
        float scale[3], lo[3];
        for (int k = 0; k < 3; ++k) {
            lo[k] = cb.lo[k];
            float extent = cb.hi[k] - cb.lo[k];
            scale[k] = extent > 0 ? bins_used / extent : 0;
        }
        // A big range is binned in two halves at once when a thread is spare
        Bins bins(bins_used, lo, scale), second_half(bins_used, lo, scale);
        const PrimRef *first = prims.data() + begin, *half = first + n / 2, *last = prims.data() + end;
        if (n >= PARALLEL_BINS &&
            share.beside([&] { second_half.add(half, last); }, [&] { bins.add(first, half); }))
            bins.merge(second_half.box, second_half.count);
        else
            bins.add(first, last);
        // Leaves are tested max_leaf primitives at a time, so a side costs
        // its count rounded up to whole leaves
        auto blocks = [this](int count) { return float((count + max_leaf - 1) / max_leaf); };
        float best_cost = INF;
        int best_axis = -1, best_bin = 0;
        for (int k = 0; k < 3; ++k) {
            if (!(scale[k] > 0)) continue;
            float right_area[BINS];
            int right_count[BINS];
            Bounds acc;
            int count = 0;
            for (int b = bins_used - 1; b > 0; --b) {
                acc.grow(bins.box[k][b]);
                count += bins.count[k][b];
                right_area[b] = acc.half_area();
                right_count[b] = count;
            }
            acc = Bounds();
            count = 0;
            for (int b = 0; b + 1 < bins_used; ++b) {
                acc.grow(bins.box[k][b]);
                count += bins.count[k][b];
                if (count == 0 || right_count[b + 1] == 0) continue;
                float cost = acc.half_area() * blocks(count) + right_area[b + 1] * blocks(right_count[b + 1]);
                if (cost < best_cost) {
                    best_cost = cost;
                    best_axis = k;
                    best_bin = b;
                }
            }
        }
        if (best_axis < 0) return SPLIT_HALVES;

        // The bins again, by the same floats. The partition is the one
        // std::partition makes (from both ends, swapping misplaced pairs), and
        // it gathers each side's bounds as it tests the primitives, once each.
        auto first_side = [&](const PrimRef& p) {
            float x = (centre(p.box, best_axis) - lo[best_axis]) * scale[best_axis];
            int b = x > 0 ? (x < bins_used ? static_cast<int>(x) : bins_used - 1) : 0;
            return b <= best_bin;
        };
        // Kept in locals, which stay in registers
        Bounds left_box, left_cb, right_box, right_cb;
        auto grow = [](Bounds& box, Bounds& cb, const PrimRef& p) {
            box.grow(p.box);
            cb.grow_point(centre4(p));
        };
        PrimRef* lo_p = prims.data() + begin;
        PrimRef* hi_p = prims.data() + end;
        for (;;) {
            for (;;) {
                if (lo_p == hi_p) goto done;
                if (!first_side(*lo_p)) {
                    grow(right_box, right_cb, *lo_p);
                    break;
                }
                grow(left_box, left_cb, *lo_p);
                ++lo_p;
            }
            --hi_p;
            for (;;) {
                if (lo_p == hi_p) goto done;
                if (first_side(*hi_p)) {
                    grow(left_box, left_cb, *hi_p);
                    break;
                }
                grow(right_box, right_cb, *hi_p);
                --hi_p;
            }
            std::swap(*lo_p, *hi_p);
            ++lo_p;
        }
    done:
        left = {left_box, left_cb};
        right = {right_box, right_cb};
        int mid = static_cast<int>(lo_p - prims.data());
        if (mid == begin || mid == end) return SPLIT_HALVES;
        return mid;
    }

    // Primitives counted and bounded per bin along each axis.
    struct Bins {
        Bins(int used, const float* lo, const float* scale)
            : used(used),
              lo4(_mm_setr_ps(lo[0], lo[1], lo[2], 0)),
              scale4(_mm_setr_ps(scale[0], scale[1], scale[2], 0)),
              top(_mm_set1_epi32(used - 1)) {}

        // Neighbours mostly fall in the same bins: alternate primitives go to
        // two sets of bins, merged after, so that the updates of one bin do
        // not wait for each other.
        void add(const PrimRef* p, const PrimRef* end) {
            Bounds odd_box[3][BINS];
            int odd_count[3][BINS] = {};
            for (; p + 1 < end; p += 2) {
                alignas(16) int b[4], odd[4];
                bin_of(p[0], b);
                bin_of(p[1], odd);
                for (int k = 0; k < 3; ++k) {
                    ++count[k][b[k]];
                    box[k][b[k]].grow(p[0].box);
                    ++odd_count[k][odd[k]];
                    odd_box[k][odd[k]].grow(p[1].box);
                }
            }
            if (p < end) {
                alignas(16) int b[4];
                bin_of(*p, b);
                for (int k = 0; k < 3; ++k) {
                    ++count[k][b[k]];
                    box[k][b[k]].grow(p->box);
                }
            }
            merge(odd_box, odd_count);
        }

        void merge(const Bounds (*other_box)[BINS], const int (*other_count)[BINS]) {
            for (int k = 0; k < 3; ++k)
                for (int b = 0; b < used; ++b) {
                    box[k][b].grow(other_box[k][b]);
                    count[k][b] += other_count[k][b];
                }
        }

        Bounds box[3][BINS];
        int count[3][BINS] = {};
        const int used;

    private:

        // The bin along each axis, clamped to [0, used - 1] (SSE2 has no
        // integer min and max).
        void bin_of(const PrimRef& p, int* bin) const {
            __m128i b = _mm_cvttps_epi32(_mm_mul_ps(_mm_sub_ps(centre4(p), lo4), scale4));
            b = _mm_and_si128(b, _mm_cmpgt_epi32(b, _mm_setzero_si128()));
            const __m128i over = _mm_cmpgt_epi32(b, top);
            b = _mm_or_si128(_mm_and_si128(over, top), _mm_andnot_si128(over, b));
            _mm_store_si128(reinterpret_cast<__m128i*>(bin), b);
        }

        const __m128 lo4, scale4;
        const __m128i top;
    };

    // A box's centre, doubled (min + max): only its order and bins matter.
    static float centre(const float* box, int k) { return box[k] + box[3 + k]; }

    std::vector<PrimRef>& prims;
    const int max_leaf;
    ThreadShare& share;
};

}  // namespace

void build_box_tree(std::vector<PrimRef>& prims, int max_leaf, std::vector<BoxNode>& nodes,
                    unsigned threads) {
    nodes.clear();
    const int n = static_cast<int>(prims.size());
    if (n == 0) return;
    ThreadShare share(threads);
    Builder builder(prims, std::max(1, max_leaf), share);
    // Room for the most nodes there can be: pages never written cost no memory
    nodes.reserve(Builder::node_bound(n));
    prefer_huge_pages(nodes.data(), nodes.capacity() * sizeof(BoxNode));
    Bounds box, cb;
    builder.bounds(0, n, box, cb);
    builder.build(0, n, 0, nodes, box, cb);
}

namespace {

float node_area(const BoxNode& n) {
    float x = n.box[3] - n.box[0], y = n.box[4] - n.box[1], z = n.box[5] - n.box[2];
    return x * y + y * z + z * x;
}

// The children node `node` takes: its own, then in turn those of its largest
// inner child, until it has WIDE_NODE. Returns their count.
int gather(const std::vector<BoxNode>& nodes, int node, int* kids) {
    int used = 0;
    const BoxNode& n = nodes[node];
    if (n.count > 0) {
        kids[used++] = node;  // a root that is a leaf
    } else {
        kids[used++] = node + 1;
        kids[used++] = n.first;
    }
    while (used < WIDE_NODE) {
        int best = -1;
        float best_area = -1;
        for (int c = 0; c < used; ++c) {
            const BoxNode& k = nodes[kids[c]];
            if (k.count == 0 && node_area(k) > best_area) {
                best_area = node_area(k);
                best = c;
            }
        }
        if (best < 0) break;
        int inner = kids[best];
        kids[best] = inner + 1;
        kids[used++] = nodes[inner].first;
    }
    return used;
}

// Whether inner node `node` has two leaves for children.
bool is_twig(const std::vector<BoxNode>& nodes, int node) {
    return nodes[node + 1].count > 0 && nodes[nodes[node].first].count > 0;
}

// What the subtree below a node becomes: wide nodes and leaves.
struct WideSize {
    std::size_t nodes = 0, leaves = 0;
};

// Where the next wide node and the next leaf go.
struct WideCursor {
    std::size_t node = 0, leaf = 0;
};

// How a gathered child is referred to: one leaf, a pair of leaves, or a node.
enum class ChildKind { LEAF, PAIR, NODE };

ChildKind kind_of(const std::vector<BoxNode>& nodes, int kid, bool pair_leaves) {
    if (nodes[kid].count > 0) return ChildKind::LEAF;
    if (pair_leaves && is_twig(nodes, kid)) return ChildKind::PAIR;
    return ChildKind::NODE;
}

// What a gathered child adds to its node's subtree: a leaf or a pair of
// leaves, or a node whose subtree has size `sub`.
void add_child(WideSize& total, ChildKind kind, const WideSize& sub) {
    total.leaves += kind == ChildKind::LEAF ? 1 : kind == ChildKind::PAIR ? 2 : sub.leaves;
    total.nodes += kind == ChildKind::NODE ? sub.nodes : 0;
}

WideSize size_of_wide(const std::vector<BoxNode>& nodes, int node, bool pair_leaves) {
    int kids[WIDE_NODE];
    const int used = gather(nodes, node, kids);
    WideSize total{1, 0};
    for (int c = 0; c < used; ++c) {
        const ChildKind kind = kind_of(nodes, kids[c], pair_leaves);
        add_child(total, kind, kind == ChildKind::NODE ? size_of_wide(nodes, kids[c], pair_leaves) : WideSize());
    }
    return total;
}

// Writes into lists sized for the whole tree.
class Widener {
public:
    Widener(const std::vector<BoxNode>& nodes, std::vector<WideNode>& wide, std::vector<LeafRange>& leaves,
            bool pair_leaves)
        : nodes(nodes), wide(wide), leaves(leaves), pair_leaves(pair_leaves) {}

    // The wide node of binary node `node` at the cursor, the subtrees of its
    // inner children after it, in order. Given their sizes, the subtrees are
    // only placed: `starts` gets their cursors, for widen() to fill them in.
    void widen(int node, WideCursor& at, const WideSize* sizes = nullptr, WideCursor* starts = nullptr) {
        int kids[WIDE_NODE];
        const int used = gather(nodes, node, kids);
        const std::size_t self = start(kids, used, at);
        for (int c = 0; c < used; ++c) {
            if (kind_of(nodes, kids[c], pair_leaves) != ChildKind::NODE) {
                wide[self].child[c] = leaf_ref(kids[c], at);
                continue;
            }
            wide[self].child[c] = static_cast<int>(at.node);
            if (!sizes) {
                widen(kids[c], at);
                continue;
            }
            starts[c] = at;
            at.node += sizes[c].nodes;
            at.leaf += sizes[c].leaves;
        }
    }

    // widen(0) with the root's inner children sized and then widened on up
    // to `threads` threads.
    void widen_root(unsigned threads) {
        int kids[WIDE_NODE];
        const int used = gather(nodes, 0, kids);
        auto each_inner_child = [&](auto&& f) {
            std::atomic<int> next{0};
            run_on_threads(std::min<unsigned>(threads, static_cast<unsigned>(used)), [&] {
                for (int c; (c = next.fetch_add(1)) < used;)
                    if (kind_of(nodes, kids[c], pair_leaves) == ChildKind::NODE) f(c);
            });
        };
        WideSize sizes[WIDE_NODE];
        each_inner_child([&](int c) { sizes[c] = size_of_wide(nodes, kids[c], pair_leaves); });
        WideSize total{1, 0};
        for (int c = 0; c < used; ++c) add_child(total, kind_of(nodes, kids[c], pair_leaves), sizes[c]);
        wide.reserve(total.nodes);
        prefer_huge_pages(wide.data(), wide.capacity() * sizeof(WideNode));
        wide.resize(total.nodes);
        leaves.resize(total.leaves);
        WideCursor at, starts[WIDE_NODE];
        widen(0, at, sizes, starts);
        each_inner_child([&](int c) { widen(kids[c], starts[c]); });
    }

private:
    // The wide node over the gathered children at the cursor, children
    // still to be referred to; its place.
    std::size_t start(const int* kids, int used, WideCursor& at) {
        const std::size_t self = at.node++;
        WideNode& w = wide[self];
        const float inf = std::numeric_limits<float>::infinity();
        for (int c = 0; c < WIDE_NODE; ++c) {
            for (int r = 0; r < 3; ++r) {
                w.box[r][c] = c < used ? nodes[kids[c]].box[r] : inf;
                w.box[3 + r][c] = c < used ? nodes[kids[c]].box[3 + r] : -inf;
            }
            w.child[c] = 0;
        }
        w.used = used;
        w.pad[0] = w.pad[1] = w.pad[2] = 0;
        return self;
    }

    // The reference to a leaf or a pair of leaves, which take the next
    // places in `leaves`.
    int leaf_ref(int kid, WideCursor& at) {
        const BoxNode& k = nodes[kid];
        const int first = static_cast<int>(at.leaf);
        if (k.count > 0) {
            leaves[at.leaf++] = {k.first, k.count};
            return ~((first << WIDE_LEAF_SHIFT) | 1);
        }
        for (int side : {kid + 1, k.first}) leaves[at.leaf++] = {nodes[side].first, nodes[side].count};
        return ~((first << WIDE_LEAF_SHIFT) | 2);
    }

    const std::vector<BoxNode>& nodes;
    std::vector<WideNode>& wide;
    std::vector<LeafRange>& leaves;
    const bool pair_leaves;
};

}  // namespace

void widen_box_tree(const std::vector<BoxNode>& nodes, std::vector<WideNode>& wide,
                    std::vector<LeafRange>& leaves, bool pair_leaves, unsigned threads) {
    // Sized exactly: a big mesh's lists would otherwise grow to twice their size
    std::vector<WideNode>().swap(wide);
    std::vector<LeafRange>().swap(leaves);
    if (nodes.empty()) return;
    if (threads == 0) threads = default_thread_count();
    Widener(nodes, wide, leaves, pair_leaves).widen_root(nodes.size() >= PARALLEL_WIDEN ? threads : 1);
}
