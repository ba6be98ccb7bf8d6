// Shading: the colour of one ray, from the nearest hit's material or texture
// and the lights that reach it, with reflected and refracted rays traced in
// turn.
#pragma once

#include "raytrace/raycaster.h"
#include "scene/light.h"
#include "scene/material.h"
#include "scene/ray.h"
#include "scene/rayhit.h"
#include "scene/scene.h"
#include "scene/texture.h"

// Follows one ray (world space) and adds its colour to `colour`. Levels 0 to
// 4 are traced; a ray at a deeper level contributes nothing.
class RayColor : public SceneVisitor {
public:
    RayColor(const Ray& ray, int depth, const Casting& casting = Casting())
        : ray(ray), depth(depth), colour(0, 0, 0), casting(casting) {}
    void visit(Scene* scene) override;

    Ray ray;
    int depth;
    Vec3f colour;
    Casting casting;
};

// What one light contributes at a hit: its colour as seen from the hit point
// and the unit direction towards it, unless the light is blocked or (spot
// light) the point lies outside its cone.
class RayLight : public LightRenderer {
public:
    RayLight(Scene* scene, const RayHit& hit, const Casting& casting = Casting())
        : scene(scene), hit(hit), casting(casting) {}
    RayLight(Scene*, RayHit&&, const Casting& = Casting()) = delete;  // the hit must outlive it

    void render_directional_light(const DirectionalLight* light) override;
    void render_pointlight(const PointLight* light) override;
    void render_spotlight(const SpotLight* light) override;
    void disable_light(int) override {}

    // Casts the shadow ray a deferred display kept; sets and returns `lit`.
    bool cast_shadow();

    Vec3f colour;  // light colour x intensity (x spot falloff)
    Vec3f L;       // unit direction from the hit point towards the light
    bool lit = false;
    // With `deferred` set, displaying a light finds L and colour only
    // (`reachable` false outside a spot light's cone) and keeps the shadow
    // ray for cast_shadow(): a caller whose term for the light is zero
    // whatever the shadow need not cast it.
    bool deferred = false;
    bool reachable = false;
    Scene* scene;
    // The hit shaded, read in place: a copy read back at once would stall
    const RayHit& hit;
    Casting casting;

private:
    // L and colour are set: the shadow ray from `origin` along `direction`
    // decides, at once unless deferred.
    void reach(const Light* light, const Vec3f& origin, const Vec3f& direction, float below);

    const Light* light_ = nullptr;
    Vec3f shadow_origin_, shadow_direction_;
    float shadow_below_ = 0;
};

// Shades a hit with the weighted basic materials of the shape's material.
class RayMaterialRenderer : public MaterialRenderer {
public:
    RayMaterialRenderer(Scene* scene, const RayHit& hit, const Casting& casting = Casting())
        : scene(scene), hit(hit), casting(casting) {}
    RayMaterialRenderer(Scene*, RayHit&&, const Casting& = Casting()) = delete;

    void render_diffuse(const DiffuseMaterial* material, float weight) override;
    void render_phong(const PhongMaterial* material, float weight) override;
    void render_transparent(const TransparentMaterial* material, float weight) override;
    void reset_all() override { colour = Vec3f(0, 0, 0); }

    Vec3f colour;
    Scene* scene;
    // The hit shaded, read in place: a copy read back at once would stall
    const RayHit& hit;
    Casting casting;
};

// Shades a hit as a diffuse surface of the texture's colour there.
class RayTextureRenderer : public TextureRenderer {
public:
    RayTextureRenderer(Scene* scene, const RayHit& hit, const Casting& casting = Casting())
        : scene(scene), hit(hit), casting(casting) {}
    RayTextureRenderer(Scene*, RayHit&&, const Casting& = Casting()) = delete;

    void init_texture(const Texture*) override {}
    void start_texture(const Texture* texture) override;
    void stop_texture(const Texture*) override {}

    Vec3f colour;
    Scene* scene;
    // The hit shaded, read in place: a copy read back at once would stall
    const RayHit& hit;
    Casting casting;
};
