// A leaf of the scene graph: a geometry with its material and textures.
#pragma once

#include "scene/scenegraphnode.h"

class Geometry;
class Material;
class Texture;

class Shape : public SceneGraphNode {
public:
    Shape(SceneGraphNode* parent, const Geometry* geometry, const Material* material,
          const Texture* texture, const Texture* texture2)
        : SceneGraphNode(parent),
          geometry(geometry),
          material(material),
          texture(texture),
          texture2(texture2) {}

    void init(SceneGraphVisitor* v) override { v->init_shape(this); }
    void start(SceneGraphVisitor* v) override { v->start_shape(this); }
    void end(SceneGraphVisitor* /*v*/) override {}

    // None owned.
    const Geometry* geometry;
    const Material* material;  // may be null
    const Texture* texture;    // may be null
    const Texture* texture2;   // bump map; may be null
};
