// Materials: the abstract base, and the interface of the renderers that
// materials hand themselves to with a weight.
#pragma once

#include "scene/namedobject.h"

class DiffuseMaterial;
class PhongMaterial;
class TransparentMaterial;

class MaterialRenderer {
public:
    virtual ~MaterialRenderer() = default;
    virtual void render_diffuse(const DiffuseMaterial* material, float weight) = 0;
    virtual void render_phong(const PhongMaterial* material, float weight) = 0;
    virtual void render_transparent(const TransparentMaterial* material, float weight) = 0;
    virtual void reset_all() = 0;
};

class Material : public NamedObject {
public:
    using NamedObject::NamedObject;

    // Resets the renderer, then hands it every basic material reached, each
    // with the product of the weights on its path.
    void render(MaterialRenderer* r) const {
        r->reset_all();
        render_add(r, 1.0f);
    }
    virtual void render_add(MaterialRenderer* r, float weight) const = 0;
};
