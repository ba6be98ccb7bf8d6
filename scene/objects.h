// Quadric-like primitives: parameter records that renderers draw or intersect.
// Each sits at the origin of its own space.
#pragma once

#include "scene/geometry.h"

class Sphere : public Geometry {
public:
    Sphere(const std::string& name, float radius) : Geometry(name), radius(radius) {}
    void display(GeometryRenderer* r) const override { r->render_sphere(this); }

    float radius;
};

// Along +z from z = 0 to z = height.
class Cylinder : public Geometry {
public:
    Cylinder(const std::string& name, float radius, float height, bool capped)
        : Geometry(name), radius(radius), height(height), capped(capped) {}
    void display(GeometryRenderer* r) const override { r->render_cylinder(this); }

    float radius;
    float height;
    bool capped;
};

// Base disc of `radius` at z = 0, apex at (0, 0, height).
class Cone : public Geometry {
public:
    Cone(const std::string& name, float radius, float height, bool capped)
        : Geometry(name), radius(radius), height(height), capped(capped) {}
    void display(GeometryRenderer* r) const override { r->render_cone(this); }

    float radius;
    float height;
    bool capped;
};

class Torus : public Geometry {
public:
    Torus(const std::string& name, float innerRadius, float outerRadius)
        : Geometry(name), innerRadius(innerRadius), outerRadius(outerRadius) {}
    void display(GeometryRenderer* r) const override { r->render_torus(this); }

    float innerRadius;
    float outerRadius;
};

// The classic teapot, drawn at `size` by renderers that can.
class Teapot : public Geometry {
public:
    Teapot(const std::string& name, float size) : Geometry(name), size(size) {}
    void display(GeometryRenderer* r) const override { r->render_teapot(this); }

    float size;
};
