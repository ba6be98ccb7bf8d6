// Geometry: the abstract shape description, and the interface of the renderers
// (drawing or ray intersection) that each kind of geometry hands itself to.
#pragma once

#include "scene/namedobject.h"

class Sphere;
class Cylinder;
class Cone;
class Torus;
class Teapot;
class IndexedTriangleSet;

class GeometryRenderer {
public:
    // How primitives are drawn: vertices as points, outlines, filled surfaces.
    enum RenderMode { POINTS = 0, LINES = 1, FILLED = 2 };
    // How a renderer derives normals; the values are each renderer's concern.
    enum NormalCalc { NORMALS_FLAT = 0, NORMALS_SMOOTH = 1, NORMALS_GIVEN = 2 };

    explicit GeometryRenderer(RenderMode mode = FILLED, NormalCalc calc = NORMALS_GIVEN)
        : render_mode(mode), normal_calc(calc) {}
    virtual ~GeometryRenderer() = default;

    virtual void set_render_mode(RenderMode /*mode*/) {}
    virtual void set_normal_calc(NormalCalc /*calc*/) {}
    virtual void render_sphere(const Sphere* sphere) = 0;
    virtual void render_cylinder(const Cylinder* cylinder) = 0;
    virtual void render_cone(const Cone* cone) = 0;
    virtual void render_torus(const Torus* torus) = 0;
    virtual void render_indexed_triangle_set(IndexedTriangleSet* set) = 0;
    virtual void render_teapot(const Teapot* teapot) = 0;

    RenderMode render_mode;
    NormalCalc normal_calc;
};

class Geometry : public NamedObject {
public:
    using NamedObject::NamedObject;
    virtual void display(GeometryRenderer* r) const = 0;
};
