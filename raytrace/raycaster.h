// Ray casting: carrying a ray through the scene graph's transformations and
// intersecting it with each shape's geometry in the shape's own space.
#pragma once

#include "scene/cgmath.h"
#include "scene/geometry.h"
#include "scene/ray.h"
#include "scene/rayhit.h"
#include "scene/scenegraphnode.h"

#include <vector>

using Vec3f = cgmath::Vec<3, float>;

// a^T diag(b) c: the quadratic form of a diagonal quadric matrix b.
inline float terdot(const Vec3f& a, const Vec3f& b, const Vec3f& c) {
    return a[0] * b[0] * c[0] + a[1] * b[1] * c[1] + a[2] * b[2] * c[2];
}

// Sum over the components of the product of the four vectors.
inline float quaddot(const Vec3f& a, const Vec3f& b, const Vec3f& c, const Vec3f& d) {
    return a[0] * b[0] * c[0] * d[0] + a[1] * b[1] * c[1] * d[1] + a[2] * b[2] * c[2] * d[2];
}

inline cgmath::Vec<3, double> to_vec3d(const Vec3f& v) {
    return cgmath::Vec<3, double>(double(v[0]), double(v[1]), double(v[2]));
}

// v rotated by `angle` radians about the line through the origin along `axis`,
// clockwise under the right-hand rule for a positive angle (as rotate_v).
inline Vec3f rotate(const Vec3f& v, const Vec3f& axis, float angle) {
    return rotate_v(v, axis, angle);
}

// Intersects the ray of its hit record with one geometry, in the geometry's
// own space. Cylinders, tori and teapots are not ray traced: they stay
// invisible to rays.
class RayIntersector : public GeometryRenderer {
public:
    // A record without a hit for `ray`, with all details asked for.
    explicit RayIntersector(const Ray& ray) : GeometryRenderer(FILLED, NORMALS_GIVEN), h(ray, true) {}

    void render_sphere(const Sphere* sphere) override;
    void render_cylinder(const Cylinder*) override {}
    void render_cone(const Cone* cone) override;
    void render_torus(const Torus*) override {}
    void render_indexed_triangle_set(IndexedTriangleSet* set) override;
    void render_teapot(const Teapot*) override {}

    RayHit h;
    // Shadow query: the end of the range [0, below) where a hit blocks (a
    // negative value asks for the nearest hit). Triangle sets may then stop at
    // any blocker instead of the nearest one.
    float below = -1;
    // Leave spheres and triangle sets out: they cannot change a shadow query
    // whose record already holds a blocker (their hits have t >= 0).
    bool cones_only = false;
};

// Walks the scene graph with one ray, keeping the nearest hit. The ray and the
// hit are moved into each node's space on the way down and back on the way
// up, so that once the walk is over the record is in world space again.
class RayCaster : public SceneGraphVisitor {
public:
    // `ray` in world space; `details` asks for point, normal and u, v as well.
    RayCaster(const Ray& ray, bool details);

    void start_translation(const Translation* node) override;
    void end_translation(const Translation* node) override;
    void start_rotation(const Rotation* node) override;
    void end_rotation(const Rotation* node) override;
    void start_scaling(const Scaling* node) override;
    void end_scaling(const Scaling* node) override;
    void init_shape(const Shape*) override {}
    void start_shape(const Shape* shape) override;

    const RayHit& result() const { return h; }

    // Makes this a shadow query for the range [0, below) of the ray parameter
    // (below = infinity: every t >= 0). Only whether the record ends with a hit
    // in that range is then meaningful, not which hit it is: once it holds
    // one, only cones are still intersected, as only a cone's base (which can
    // lie behind the origin) may yield a nearer hit outside the range.
    void set_shadow_range(float below) { below_ = below; }

    RayHit h;  // the nearest hit so far, in the current space

private:
    bool blocked() const;

    float below_ = -1;
};

class Scene;
class Sphere;

// The walk of a scene graph recorded once as a list of steps, so that casting
// replays the same operations in the same order without virtual calls. A
// sphere whose quadratic has no real root is passed over without setting up
// an intersection (the test's first lines, with the same floats). The graph
// must not change while the program is in use.
class CastProgram : public SceneGraphVisitor {
public:
    explicit CastProgram(Scene* scene);

    // Carries the caster's ray through the graph, as scene->execute does.
    void run(RayCaster& caster) const;

    void start_translation(const Translation* node) override { add(START_TRANSLATION, node); }
    void end_translation(const Translation* node) override { add(END_TRANSLATION, node); }
    void start_rotation(const Rotation* node) override { add(START_ROTATION, node); }
    void end_rotation(const Rotation* node) override { add(END_ROTATION, node); }
    void start_scaling(const Scaling* node) override { add(START_SCALING, node); }
    void end_scaling(const Scaling* node) override { add(END_SCALING, node); }
    void init_shape(const Shape*) override {}
    void start_shape(const Shape* shape) override;

    const Scene* scene;

private:
    enum Kind : unsigned char {
        START_TRANSLATION, END_TRANSLATION, START_ROTATION, END_ROTATION,
        START_SCALING, END_SCALING, SHAPE, SPHERE
    };
    struct Step {
        Kind kind;
        const void* node;
        float radius;  // of a SPHERE step
    };
    void add(Kind kind, const void* node, float radius = 0) { steps.push_back({kind, node, radius}); }

    std::vector<Step> steps;
};

// Installs a program for the calling thread while in scope; casts through its
// scene then replay it.
class CastProgramScope {
public:
    explicit CastProgramScope(const CastProgram* program);
    ~CastProgramScope();
    CastProgramScope(const CastProgramScope&) = delete;
    CastProgramScope& operator=(const CastProgramScope&) = delete;

private:
    const CastProgram* saved;
};

// Carries the caster through the scene: by the program installed for this
// thread when it is the scene's, else by walking the graph.
void cast_through(Scene* scene, RayCaster& caster);

// Rays cast by this thread so far (every caster counts one): for statistics.
unsigned long long rays_cast_by_this_thread();
