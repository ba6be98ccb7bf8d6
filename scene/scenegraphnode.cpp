/*
 * Links nodes into a tree and walks it: prepare calls init on each node before its children, and
 * execute calls start, walks the children, then end.
 */
#include "scene/scenegraphnode.h"

SceneGraphNode::SceneGraphNode(SceneGraphNode* parent) : parent(parent) {
    if (parent) parent->add(this);
}

void SceneGraphNode::prepare(SceneGraphVisitor* v) {
    init(v);
    for (SceneGraphNode* child : children) child->prepare(v);
}

void SceneGraphNode::execute(SceneGraphVisitor* v) {
    start(v);
    for (SceneGraphNode* child : children) child->execute(v);
    end(v);
}
