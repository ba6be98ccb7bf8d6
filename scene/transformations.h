// Transformation nodes: each applies to the subtree below it.
#pragma once

#include "scene/cgmath.h"
#include "scene/scenegraphnode.h"

class Translation : public SceneGraphNode {
public:
    // The base constructor appends the node to parent's children, so nodes built earlier under the
    // same parent are walked first.
    Translation(SceneGraphNode* parent, const cgmath::Vec<3, float>& offset)
        : SceneGraphNode(parent), offset(offset) {}
    // start_translation reaches the visitor before any child of this node, and end_translation
    // after the last one.
    void start(SceneGraphVisitor* v) override { v->start_translation(this); }
    void end(SceneGraphVisitor* v) override { v->end_translation(this); }

    cgmath::Vec<3, float> offset;
};

// Counter-clockwise rotation by `angle` degrees about `axis` (right-hand rule).
class Rotation : public SceneGraphNode {
public:
    Rotation(SceneGraphNode* parent, const cgmath::Vec<3, float>& axis, float angle)
        : SceneGraphNode(parent), axis(axis), angle(angle) {}
    void start(SceneGraphVisitor* v) override { v->start_rotation(this); }
    void end(SceneGraphVisitor* v) override { v->end_rotation(this); }

    cgmath::Vec<3, float> axis;
    // Degrees; seen from the tip of axis looking back, a positive angle turns counter-clockwise.
    float angle;
};

class Scaling : public SceneGraphNode {
public:
    Scaling(SceneGraphNode* parent, const cgmath::Vec<3, float>& factors)
        : SceneGraphNode(parent), factors(factors) {}
    void start(SceneGraphVisitor* v) override { v->start_scaling(this); }
    void end(SceneGraphVisitor* v) override { v->end_scaling(this); }

    // One factor for each of the x, y and z axes.
    cgmath::Vec<3, float> factors;
};
