#include "raytrace/rayshading.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "scene/lightsources.h"
#include "scene/materials.h"
#include "scene/shape.h"

namespace {

// Deepest level whose rays are traced.
constexpr int MAX_DEPTH = 4;

Vec3f mul(const Vec3f& a, const Vec3f& b) { return Vec3f(a[0] * b[0], a[1] * b[1], a[2] * b[2]); }

// sqrt(1 - c^2), the sine of an angle whose cosine is c; 0 where rounding puts
// |c| past 1.
float sine_of(float c) {
    float s = 1 - c * c;
    return std::sqrt(s > 0 ? s : 0.0f);
}

// Share of the hit point's largest coordinate by which a secondary ray starts
// off the surface, along the normal on the side it leaves to. Rounding of the
// hit point and of the transformations grows with the coordinates, so a fixed
// distance stops protecting large scenes; at grazing angles the fixed step
// along the ray hardly moves it off the surface at all. 2^-15 is some 256
// float steps of the largest coordinate; the 1 keeps a floor near the origin.
constexpr float SURFACE_OFFSET = 1.0f / 32768;

// Where a ray along `direction` leaving the hit starts: `along` times the
// direction beyond the hit point, and off the surface on the direction's side.
Vec3f leave_surface(const RayHit& hit, const Vec3f& direction, float along) {
    const Vec3f& p = hit.point;
    float reach = std::max({std::fabs(p[0]), std::fabs(p[1]), std::fabs(p[2])});
    float off = SURFACE_OFFSET * (1 + reach);
    if (hit.normal.dot(direction) < 0) off = -off;
    return p + along * direction + off * hit.normal;
}

// Whether adding `term` leaves a colour as it is: every component is zero.
// Colours sum from +0 and so are never -0, the one value that adding +0
// changes; a term with NaN is not zero. Such a term needs no shadow ray.
bool adds_nothing(const Vec3f& term) { return term[0] == 0 && term[1] == 0 && term[2] == 0; }

// Whether the shadow ray from `origin` along `direction` towards `light`
// meets something with t in [0, below).
bool shadowed(Scene* scene, const Light* light, const Vec3f& origin, const Vec3f& direction, float below,
              const Casting& casting) {
    RayCaster caster(Ray{origin, direction}, false);
    caster.set_shadow_range(below);
    if (casting.hints) caster.set_shadow_hint(casting.hints->of(light));
    cast_through(scene, caster, casting);
    return caster.blocked();
}

// Adds Lambert's term of every light that reaches the hit, for a surface
// colour, weighted. A face turned away from the light gets nothing unless an
// opposite face lies in the same place (then it is lit from both sides).
void add_diffuse(Scene* scene, const RayHit& hit, const Casting& casting, const Vec3f& surface, float weight,
                 Vec3f& colour) {
    for (const Light* light : scene->lights) {
        RayLight rl(scene, hit, casting);
        rl.deferred = true;
        light->display(&rl);
        if (!rl.reachable) continue;
        float a = hit.normal.dot(rl.L);
        if (a < 0) a = hit.coincident ? -a : 0;
        const Vec3f term = (weight * a) * mul(rl.colour, surface);
        if (!adds_nothing(term) && rl.cast_shadow()) colour += term;
    }
}

}  // namespace

// RayColor

void RayColor::visit(Scene* scene) {
    if (depth > MAX_DEPTH) return;

    RayCaster caster(ray, true);
    cast_through(scene, caster, casting);
    RayHit& hit = caster.h;

    if (hit.hit) {
        const Shape* shape = hit.shape;
        // Bump map: perturb the normal by the map's colour around grey
        if (shape->texture2) {
            Vec3f c = shape->texture2->get_color(hit.u, hit.v);
            hit.normal += 0.2f * (2.0f * c - Vec3f(1, 1, 1));
        }
        hit.depth = depth + 1;
        if (shape->material) {
            RayMaterialRenderer mr(scene, hit, casting);
            shape->material->render(&mr);
            colour += mr.colour;
        } else if (shape->texture) {
            RayTextureRenderer tr(scene, hit, casting);
            shape->texture->gl_start(&tr);
            colour += tr.colour;
        }
        return;
    }

    if (scene->environment) {
        // Same spherical mapping as a sphere's texture coordinates
        Vec3f n = cgmath::normalize(ray.direction);
        float theta = std::atan2(sine_of(n[2]), n[2]);
        float phi = std::atan2(n[1], n[0]);
        float u = (phi >= 0 ? phi : phi + 6.283185) * 0.1591549;
        float v = (3.141592653589793 - theta) * 0.3183098;
        colour += scene->environment->get_color(u, v);
    } else {
        colour += scene->background;
    }
}

// Lights

void RayLight::reach(const Light* light, const Vec3f& origin, const Vec3f& direction, float below) {
    reachable = true;
    light_ = light;
    shadow_origin_ = origin;
    shadow_direction_ = direction;
    shadow_below_ = below;
    if (!deferred) cast_shadow();
}

bool RayLight::cast_shadow() {
    lit = reachable && !shadowed(scene, light_, shadow_origin_, shadow_direction_, shadow_below_, casting);
    return lit;
}

void RayLight::render_directional_light(const DirectionalLight* light) {
    Vec3f towards = -light->direction;
    L = cgmath::normalize(towards);
    colour = light->intensity * light->color;
    reach(light, leave_surface(hit, towards, 0.001f), towards, std::numeric_limits<float>::infinity());
}

// The shadow ray runs from the light to the point, which lies at t = 1.
void RayLight::render_pointlight(const PointLight* light) {
    L = cgmath::normalize(light->position - hit.point);
    colour = light->intensity * light->color;
    reach(light, light->position, hit.point - light->position, 0.9999f);
}

// Full intensity on the axis, falling off with the square of the angle to
// nothing at the cut-off angle.
void RayLight::render_spotlight(const SpotLight* light) {
    Vec3f to_light = cgmath::normalize(light->position - hit.point);
    float c = -to_light.dot(cgmath::normalize(light->direction));
    float alpha = std::atan2(sine_of(c), c);
    float m = light->angle * 0.01745333274205526f;
    if (alpha > m) return;
    L = to_light;
    float f = (m * m - alpha * alpha) / (m * m);
    colour = (f * light->intensity) * light->color;
    reach(light, light->position, hit.point - light->position, 0.99f);
}

// Materials

void RayMaterialRenderer::render_diffuse(const DiffuseMaterial* material, float weight) {
    add_diffuse(scene, hit, casting, material->get_color(), weight, colour);
}

// A highlight around the mirror direction of the incoming ray, then the
// mirrored ray itself, untinted.
void RayMaterialRenderer::render_phong(const PhongMaterial* material, float weight) {
    const Vec3f& n = hit.normal;
    Vec3f v = -cgmath::normalize(hit.direction);
    Vec3f r = (2 * v.dot(n)) * n - v;

    for (const Light* light : scene->lights) {
        RayLight rl(scene, hit, casting);
        rl.deferred = true;
        light->display(&rl);
        if (!rl.reachable) continue;
        // Only a light on the mirror side counts: a negative R.L raised to an
        // even power would light faces turned away from it
        float rl_dot = r.dot(rl.L);
        float s = rl_dot > 0 ? std::pow(rl_dot, material->get_shininess()) : 0.0f;
        if (!(s >= 0)) s = 0;
        const Vec3f term = (weight * s) * mul(rl.colour, material->get_color());
        if (!adds_nothing(term) && rl.cast_shadow()) colour += term;
    }

    if (hit.depth > 5) return;
    RayColor reflected(Ray{leave_surface(hit, r, 0.0001f), r}, hit.depth, casting);
    scene->accept(&reflected);
    colour += weight * reflected.colour;
}

// Refraction only (no reflected part, no tint); nothing on total internal
// reflection.
void RayMaterialRenderer::render_transparent(const TransparentMaterial* material,
                                             float weight) {
    if (hit.depth > 5) return;
    Vec3f d = cgmath::normalize(hit.direction);
    Vec3f n = hit.normal;
    float c = d.dot(n);
    float ratio;
    if (c >= 0) {  // leaving the body
        n = -n;
        c = -c;
        ratio = material->refraction;
    } else {
        ratio = 1 / material->refraction;
    }
    float k = 1 - (1 - c * c) * ratio * ratio;
    if (k < 0) return;
    Vec3f t = ratio * (d - c * n) - std::sqrt(k) * n;
    RayColor refracted(Ray{leave_surface(hit, t, 0.00001f), t}, hit.depth, casting);
    scene->accept(&refracted);
    colour += weight * refracted.colour;
}

// Texture

void RayTextureRenderer::start_texture(const Texture* texture) {
    add_diffuse(scene, hit, casting, texture->get_color(hit.u, hit.v), 1.0f, colour);
}
