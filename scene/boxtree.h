// A binary tree of boxes over primitives, built by the surface area heuristic
// on binned centroids and folded into wide nodes, and the walk of a ray
// through it: the acceleration structure of a scene's shapes and of each
// triangle mesh.
#pragma once

#include <xmmintrin.h>

#include <utility>
#include <vector>

// Node of a tree, 32 bytes, in depth-first order. box = min x, y, z then max
// x, y, z. An inner node (count 0) has its first child right after it and its
// second at `first`; a leaf holds the primitives at slots [first, first +
// count) of the tree's slot order.
struct BoxNode {
    float box[6];
    int first, count;
};

// A primitive's bounds (min x, y, z then max x, y, z) and its number.
struct PrimRef {
    float box[6];
    int index;
};

// Builds the tree over `prims` into `nodes` (root first; empty for no
// primitives), reordering `prims` into slot order. Leaves hold at most
// `max_leaf` primitives. Deep down the splits halve by count, so that no path
// is longer than BOX_TREE_DEPTH. Large subtrees are built on up to `threads`
// threads (0: one per core); the tree is the same for any count.
void build_box_tree(std::vector<PrimRef>& prims, int max_leaf, std::vector<BoxNode>& nodes,
                    unsigned threads);

// No path from the root to a leaf has more nodes than this.
constexpr int BOX_TREE_DEPTH = 96;

// Node of the wide tree: the boxes of up to WIDE_NODE children side by side
// (box[r][c] is row r = min x, y, z, max x, y, z of child c), so that SSE
// tests meet four at once. child[c] >= 0 is a node; leaves are ~(leaf * 8 +
// n): the n leaves (one, or two paired) numbered from `leaf`, leaves
// numbered in depth-first order. Unused children (c >= used) have empty
// boxes. Eight children halve the depth of four: the walks then meet half as
// many nodes, each a little dearer.
constexpr int WIDE_NODE = 8;
struct alignas(16) WideNode {
    float box[6][WIDE_NODE];
    int child[WIDE_NODE];
    int used;
    int pad[3];
};

// Leaf references hold the number of leaves in three bits.
constexpr int WIDE_LEAF_SHIFT = 3;
constexpr int WIDE_LEAF_MASK = (1 << WIDE_LEAF_SHIFT) - 1;

// Calls leaf(l) for each leaf l that the leaf reference `ref` stands for, in
// order, until one returns true; whether one did.
template <class Leaf>
inline bool each_leaf(int ref, Leaf&& leaf) {
    const int first = ~ref >> WIDE_LEAF_SHIFT, n = ~ref & WIDE_LEAF_MASK;
    for (int l = first; l < first + n; ++l)
        if (leaf(l)) return true;
    return false;
}

// Where a leaf's primitives lie in slot order.
struct LeafRange {
    int first, count;
};

// The binary tree folded into wide nodes, root first, depth-first: each node
// takes the children of its largest inner children until it has WIDE_NODE.
// `leaves` gets the binary leaves in the order the wide tree numbers them.
// Empty for an empty tree. With `pair_leaves`, a child left over whose own
// two children are leaves becomes one reference to both instead of a node of
// two: a walk then tests both leaves' primitives without testing their
// boxes, which costs about what testing the boxes would, and saves a node.
// A big tree is widened on up to `threads` threads (0: one per core); the
// result is the same for any count.
void widen_box_tree(const std::vector<BoxNode>& nodes, std::vector<WideNode>& wide,
                    std::vector<LeafRange>& leaves, bool pair_leaves = false, unsigned threads = 1);

// A ray prepared for the box tests of wide nodes, four children at a time.
// Boxes are widened by `pad`: the planes are moved by shifting the origin,
// per side, so that a caller can make rounding in the slab test (and in its
// own tests of what the boxes hold) never drop a primitive the ray meets.
struct WideRay {
    // `inv` holds the reciprocals of the direction's components, `negative`
    // their sign bits (-0 counts as negative).
    WideRay(const float* origin, const float* inv_direction, const bool* negative, float pad) {
        for (int k = 0; k < 3; ++k) {
            inv[k] = _mm_set1_ps(inv_direction[k]);
            near[k] = negative[k] ? 3 + k : k;
            far[k] = negative[k] ? k : 3 + k;
            // near plane - pad - origin (min side), or + pad (max side)
            org_near[k] = _mm_set1_ps(origin[k] + (negative[k] ? -pad : pad));
            org_far[k] = _mm_set1_ps(origin[k] + (negative[k] ? pad : -pad));
        }
    }

    // Which children's boxes the ray meets within [0, limit] (bit c for child
    // c), and where it enters them. A NaN (a zero direction component on a
    // plane) sets no bound: max and min then keep their second operand.
    int enter(const WideNode& n, float limit, float* entry) const {
        int mask = 0;
        // A node of four children or fewer has nothing in its second half
        for (int half = 0; half < WIDE_NODE && half < n.used; half += 4) {
            __m128 lower = _mm_setzero_ps(), upper = _mm_set1_ps(limit);
            for (int k = 0; k < 3; ++k) {
                __m128 tnear = _mm_mul_ps(_mm_sub_ps(_mm_load_ps(n.box[near[k]] + half), org_near[k]), inv[k]);
                __m128 tfar = _mm_mul_ps(_mm_sub_ps(_mm_load_ps(n.box[far[k]] + half), org_far[k]), inv[k]);
                lower = _mm_max_ps(tnear, lower);
                upper = _mm_min_ps(tfar, upper);
            }
            _mm_storeu_ps(entry + half, lower);
            // Unused children have empty boxes (min +inf, max -inf): never met
            mask |= _mm_movemask_ps(_mm_cmple_ps(lower, upper)) << half;
        }
        return mask;
    }

    __m128 org_near[3], org_far[3], inv[3];
    int near[3], far[3];
};

// The most children a walk holds waiting: all but one of each node's on
// the way down.
constexpr int WIDE_STACK = (WIDE_NODE - 1) * BOX_TREE_DEPTH + 1;

// The children waiting in a walk, with their entry parameters, in two
// arrays (whole-entry copies of just-written pairs would stall on store
// forwarding).
struct WideStack {
    int ref[WIDE_STACK];
    float t[WIDE_STACK];
    int size = 0;

    void push(int r, float entry) {
        ref[size] = r;
        t[size++] = entry;
    }
    // The met children of a node, farthest first, so that the nearest comes
    // off first.
    void push_met(const WideNode& n, int mask, const float* entry) {
        const int base = size;
        for (; mask; mask &= mask - 1) {
            const int c = __builtin_ctz(static_cast<unsigned>(mask));
            const float tc = entry[c];
            int i = size++;
            while (i > base && t[i - 1] < tc) {
                ref[i] = ref[i - 1];
                t[i] = t[i - 1];
                --i;
            }
            ref[i] = n.child[c];
            t[i] = tc;
        }
    }
};

// Walks the wide tree `nodes` (not empty) with a ray, nearer boxes first,
// skipping boxes entered beyond `limit`, which the leaf visitor may lower as
// it finds hits. `leaf(ref)` gets each leaf reference met (~(leaf * 8 + n))
// and returns true to end the walk. A node whose boxes the ray
// meets once goes straight on to that child, and of two the nearer: most
// nodes are left without touching the stack or sorting.
template <class Leaf>
inline void walk_wide(const WideNode* nodes, const WideRay& given, const float& limit, Leaf&& leaf) {
    // A copy whose address is never taken: the compiler may keep it in
    // registers instead of reloading it after every store to the stack
    const WideRay ray = given;
    WideStack stack;
    alignas(16) float entry[WIDE_NODE];
    int ref = 0;
    // The nearest waiting child the limit has not passed; false when none
    auto pop = [&] {
        while (stack.size > 0) {
            --stack.size;
            if (stack.t[stack.size] <= limit) {
                ref = stack.ref[stack.size];
                return true;
            }
        }
        return false;
    };
    for (;;) {
        if (ref >= 0) {
            const WideNode& n = nodes[ref];
            int mask = ray.enter(n, limit, entry);
            if (mask == 0) {
                if (!pop()) return;
                continue;
            }
            int c = __builtin_ctz(static_cast<unsigned>(mask));
            int rest = mask & (mask - 1);
            if (rest == 0) {
                ref = n.child[c];
                continue;
            }
            if ((rest & (rest - 1)) == 0) {
                int d = __builtin_ctz(static_cast<unsigned>(rest));
                if (entry[d] < entry[c]) std::swap(c, d);
                stack.push(n.child[d], entry[d]);
                ref = n.child[c];
                continue;
            }
            stack.push_met(n, mask, entry);
            ref = stack.ref[--stack.size];
            continue;
        }
        if (leaf(ref) || !pop()) return;
    }
}

// Walks the wide tree `nodes` (not empty) for a query any primitive answers
// (a shadow ray): every leaf whose box the ray meets within [0, limit] is
// visited, in no particular order, until `leaf(ref)` returns true.
template <class Leaf>
inline void walk_wide_any(const WideNode* nodes, const WideRay& given, float limit, Leaf&& leaf) {
    const WideRay ray = given;
    int stack[WIDE_STACK];
    int size = 0;
    alignas(16) float entry[WIDE_NODE];
    int ref = 0;
    for (;;) {
        if (ref >= 0) {
            const WideNode& n = nodes[ref];
            int mask = ray.enter(n, limit, entry);
            if (mask != 0) {
                ref = n.child[__builtin_ctz(static_cast<unsigned>(mask))];
                for (mask &= mask - 1; mask; mask &= mask - 1)
                    stack[size++] = n.child[__builtin_ctz(static_cast<unsigned>(mask))];
                continue;
            }
        } else if (leaf(ref)) {
            return;
        }
        if (size == 0) return;
        ref = stack[--size];
    }
}
