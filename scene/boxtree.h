// A binary tree of boxes over primitives, built by the surface area heuristic
// on binned centroids: the acceleration structure of triangle meshes.
#pragma once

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

// Node of the 4-wide tree: the boxes of up to four children side by side
// (box[r][c] is row r = min x, y, z, max x, y, z of child c), so that one SSE
// test meets all four. child[c] >= 0 is a node; a leaf is ~(leaf * 8 +
// count), leaf numbering the leaves in depth-first order. Unused children
// (c >= used) have empty boxes.
struct alignas(16) WideNode {
    float box[6][4];
    int child[4];
    int used;
    int pad[3];
};

// Leaf references hold the slot count in three bits.
constexpr int WIDE_LEAF_SHIFT = 3;

// Where a leaf's primitives lie in slot order.
struct LeafRange {
    int first, count;
};

// The binary tree folded into 4-wide nodes, root first, depth-first: each
// node takes the children of its largest inner children until it has four.
// `leaves` gets the binary leaves in the order the wide tree numbers them.
// Empty for an empty tree.
void widen_box_tree(const std::vector<BoxNode>& nodes, std::vector<WideNode>& wide,
                    std::vector<LeafRange>& leaves);
