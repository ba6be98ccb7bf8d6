// Fog for the OpenGL preview. The model only describes it: the viewer's
// renderer implements FogRenderer and sets up the drawing API's fog.
#pragma once

#include "scene/cgmath.h"

class NoFog;
class LinearFog;
class ExponentialFog;

class FogRenderer {
public:
    virtual ~FogRenderer() = default;
    virtual void render_no_fog(const NoFog* fog) = 0;
    virtual void render_linear_fog(const LinearFog* fog) = 0;
    virtual void render_exponential_fog(const ExponentialFog* fog) = 0;
};

class Fog {
public:
    using vec3 = cgmath::Vec<3, float>;

    explicit Fog(vec3 c) : color(c[0], c[1], c[2], 1.0f) {}
    virtual ~Fog() = default;

    // Hands the fog to the renderer that sets it up.
    virtual void gl_code(FogRenderer* r) const = 0;

    cgmath::Vec<4, float> color;  // RGB and 1
};

class NoFog : public Fog {
public:
    NoFog() : Fog(vec3(0, 0, 0)) {}
    void gl_code(FogRenderer* r) const override { r->render_no_fog(this); }
};

class LinearFog : public Fog {
public:
    LinearFog(vec3 color, float start, float end) : Fog(color), start(start), end(end) {}
    void gl_code(FogRenderer* r) const override { r->render_linear_fog(this); }

    float start, end;
};

class ExponentialFog : public Fog {
public:
    // EXP: exponential; any other value: squared exponential.
    enum Exponent { EXP = 0, EXP2 = 1 };

    ExponentialFog(vec3 color, float density, Exponent exponent)
        : Fog(color), density(density), exponent(exponent) {}
    void gl_code(FogRenderer* r) const override { r->render_exponential_fog(this); }

    float density;
    Exponent exponent;
};
