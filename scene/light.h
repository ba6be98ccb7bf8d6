// Light sources: the abstract base, and the interface of the renderers that
// the lights hand themselves to.
#pragma once

#include "scene/cgmath.h"
#include "scene/namedobject.h"

class DirectionalLight;
class PointLight;
class SpotLight;

class LightRenderer {
public:
    virtual ~LightRenderer() = default;
    virtual void render_directional_light(const DirectionalLight* light) = 0;
    virtual void render_pointlight(const PointLight* light) = 0;
    virtual void render_spotlight(const SpotLight* light) = 0;
    virtual void disable_light(int light_id) = 0;
};

class Light : public NamedObject {
public:
    using vec3 = cgmath::Vec<3, float>;

    Light(const std::string& name, int light_id, float intensity, const vec3& color)
        : NamedObject(name), color(color), intensity(intensity), light_id(light_id) {}

    virtual void display(LightRenderer* r) const = 0;
    void disable(LightRenderer* r) const { r->disable_light(light_id); }

    vec3 color;
    float intensity;
    int light_id;  // renderer light slot (GL_LIGHT0 + k for OpenGL)
};
