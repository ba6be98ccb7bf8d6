// The scene graph: a tree of transformation nodes with shapes at its leaves,
// and the interface of the visitors that walk it.
#pragma once

#include <vector>

class Shape;
class Translation;
class Rotation;
class Scaling;

class SceneGraphVisitor {
public:
    virtual void start_translation(const Translation* node) = 0;
    virtual void end_translation(const Translation* node) = 0;
    virtual void start_rotation(const Rotation* node) = 0;
    virtual void end_rotation(const Rotation* node) = 0;
    virtual void start_scaling(const Scaling* node) = 0;
    virtual void end_scaling(const Scaling* node) = 0;
    virtual void init_shape(const Shape* shape) = 0;
    virtual void start_shape(const Shape* shape) = 0;
    virtual ~SceneGraphVisitor() = default;
};

// A node knows its parent and its children but owns neither: nodes belong to
// the scene they were built for.
class SceneGraphNode {
public:
    // Appends the new node to parent's children when parent is given.
    explicit SceneGraphNode(SceneGraphNode* parent);
    virtual ~SceneGraphNode() = default;
    SceneGraphNode(const SceneGraphNode&) = delete;
    SceneGraphNode& operator=(const SceneGraphNode&) = delete;

    void add(SceneGraphNode* child) { children.push_back(child); }

    // Pre-order walk calling init on every node (renderer set-up).
    void prepare(SceneGraphVisitor* v);
    // start, the children in order, end: transformations bracket their subtree.
    void execute(SceneGraphVisitor* v);

    virtual void init(SceneGraphVisitor* /*v*/) {}
    virtual void start(SceneGraphVisitor* v) = 0;
    virtual void end(SceneGraphVisitor* v) = 0;

    SceneGraphNode* parent;                // null for the root
    std::vector<SceneGraphNode*> children;  // in insertion order
};
