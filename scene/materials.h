// The kinds of material.
#pragma once

#include "scene/cgmath.h"
#include "scene/material.h"

// Colour only; render_add passes the weight it receives straight to render_diffuse, so inside a
// LinearCombinedMaterial it gets the product of the weights above it.
class DiffuseMaterial : public Material {
public:
    using vec3 = cgmath::Vec<3, float>;
    DiffuseMaterial(const std::string& name, const vec3& color) : Material(name), color(color) {}
    void render_add(MaterialRenderer* r, float w) const override { r->render_diffuse(this, w); }
    vec3 get_color() const { return color; }

    vec3 color;
};

class PhongMaterial : public Material {
public:
    using vec3 = cgmath::Vec<3, float>;
    PhongMaterial(const std::string& name, const vec3& color, float shininess)
        : Material(name), color(color), shininess(shininess) {}
    void render_add(MaterialRenderer* r, float w) const override { r->render_phong(this, w); }
    vec3 get_color() const { return color; }
    float get_shininess() const { return shininess; }

    vec3 color;
    float shininess;
};

class TransparentMaterial : public Material {
public:
    using vec3 = cgmath::Vec<3, float>;
    // Density and refraction are stored as given; what they mean is left to render_transparent.
    TransparentMaterial(const std::string& name, const vec3& color, float density,
                        float refraction)
        : Material(name), color(color), density(density), refraction(refraction) {}
    void render_add(MaterialRenderer* r, float w) const override {
        r->render_transparent(this, w);
    }

    vec3 color;
    float density;
    float refraction;  // index of refraction
};

// weight1 x material1 + weight2 x material2; the weights are not normalised.
class LinearCombinedMaterial : public Material {
public:
    // Both materials must be non-null and outlive this one: render_add dereferences them without a
    // check.
    LinearCombinedMaterial(const std::string& name, const Material* material1, float weight1,
                           const Material* material2, float weight2)
        : Material(name),
          material1(material1),
          material2(material2),
          weight1(weight1),
          weight2(weight2) {}
    // Recurses into both parts, scaling the weight: with weights 0.5 and 0.5 under an outer 0.4,
    // each basic material gets 0.2; a material reached through both parts is handed over twice.
    void render_add(MaterialRenderer* r, float w) const override {
        // material1 goes first, so the renderer sees the parts in that order.
        material1->render_add(r, w * weight1);
        material2->render_add(r, w * weight2);
    }

    const Material* material1;  // not owned
    const Material* material2;  // not owned
    float weight1, weight2;
};
