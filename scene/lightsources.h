// The three kinds of light source.
#pragma once

#include "scene/light.h"

// A light defined by direction alone: it holds no position, and display hands it to
// render_directional_light.
class DirectionalLight : public Light {
public:
    DirectionalLight(const std::string& name, int light_id, float intensity, const vec3& color,
                     const vec3& direction)
        : Light(name, light_id, intensity, color), direction(direction) {}
    void display(LightRenderer* r) const override;

    vec3 direction;  // the direction in which the light travels
};

// A light defined by position alone, with no direction or cut-off.
class PointLight : public Light {
public:
    PointLight(const std::string& name, int light_id, float intensity, const vec3& color,
               const vec3& position)
        : Light(name, light_id, intensity, color), position(position) {}
    void display(LightRenderer* r) const override;

    vec3 position;
};

class SpotLight : public Light {
public:
    // Position, direction and angle are stored as given: the direction is not normalised and the
    // angle is not range-checked here.
    SpotLight(const std::string& name, int light_id, float intensity, const vec3& color,
              const vec3& position, const vec3& direction, float angle)
        : Light(name, light_id, intensity, color),
          position(position),
          direction(direction),
          angle(angle) {}
    void display(LightRenderer* r) const override;

    vec3 position;
    // The axis of the cone, of any length.
    vec3 direction;
    float angle;  // cut-off angle, degrees
};
