// The interactive OpenGL preview: a SceneRenderer that compiles the scene graph
// into one display list and redraws it with the current camera, lights, fog
// and look-at marker on every frame, and the fixed-function renderers of each
// family of scene objects.
#pragma once

#include <memory>

#include "scene/camera.h"
#include "scene/cgmath.h"
#include "scene/fog.h"
#include "scene/geometry.h"
#include "scene/light.h"
#include "scene/material.h"
#include "scene/scene.h"
#include "scene/scenegraphnode.h"
#include "scene/texture.h"

struct GLUquadric;

// (v, w) as the four floats that OpenGL's vector calls take (use `.v`).
cgmath::Vec<4, float> to_vec4f(const cgmath::Vec<3, float>& v, float w);

// Viewport covering a w x h window; installed as the scene's viewport hook.
void gl_viewport(unsigned int w, unsigned int h);

// Perspective projection and look-at view of a camera, and its look-at marker.
class OpenGLCameraRenderer : public CameraRenderer {
public:
    void set_view(const Camera* camera) override;
    void draw_axis(const Camera* camera) override;
};

class OpenGLFogRenderer : public FogRenderer {
public:
    void render_no_fog(const NoFog* fog) override;
    void render_linear_fog(const LinearFog* fog) override;
    void render_exponential_fog(const ExponentialFog* fog) override;
};

// Material colours. Basic materials reached through a combination add up:
// each call adds its weighted colour, so a 50/50 mix of two diffuse materials
// shows their average.
class OpenGLMaterialRenderer : public MaterialRenderer {
public:
    void render_diffuse(const DiffuseMaterial* material, float weight) override;
    void render_phong(const PhongMaterial* material, float weight) override;
    void render_transparent(const TransparentMaterial* material, float weight) override;
    void reset_all() override;

private:
    cgmath::Vec<3, float> diffuse, specular;
};

class OpenGLTextureRenderer : public TextureRenderer {
public:
    void init_texture(const Texture* texture) override;
    void start_texture(const Texture* texture) override;
    void stop_texture(const Texture* texture) override;
};

// Draws geometry with GLU quadrics, GLUT solids and immediate-mode triangles.
class OpenGLGeometryRenderer : public GeometryRenderer {
public:
    // Owns the quadric it creates; the quadric's draw style follows the mode.
    OpenGLGeometryRenderer(RenderMode mode, int slices, int stacks, int loops, int sides,
                           int rings);
    ~OpenGLGeometryRenderer() override;
    OpenGLGeometryRenderer(const OpenGLGeometryRenderer&) = delete;
    OpenGLGeometryRenderer& operator=(const OpenGLGeometryRenderer&) = delete;

    void set_render_mode(RenderMode mode) override;
    void set_normal_calc(NormalCalc calc) override { normal_calc = calc; }
    void render_sphere(const Sphere* sphere) override;
    void render_cylinder(const Cylinder* cylinder) override;
    void render_cone(const Cone* cone) override;
    void render_torus(const Torus* torus) override;
    void render_indexed_triangle_set(IndexedTriangleSet* set) override;
    void render_teapot(const Teapot* teapot) override;

    int slices, stacks, loops, sides, rings;

private:
    // Disk of `radius` at z = 0 facing -z.
    void back_disk(float radius);

    GLUquadric* quadric;
};

class OpenGLLightRenderer : public LightRenderer {
public:
    void render_directional_light(const DirectionalLight* light) override;
    void render_pointlight(const PointLight* light) override;
    void render_spotlight(const SpotLight* light) override;
    void disable_light(int light_id) override;

    bool show_light_sources = false;  // draw a marker at each point and spot light
    float marker_size = 0.1f;

private:
    // Whether `light_id` names one of the implementation's lights (else it is
    // skipped, with a warning the first time).
    bool usable(int light_id);

    bool warned = false;
};

// Walks the scene graph: transformations on the modelling matrix, shapes drawn
// with their material or texture.
class OpenGLGraphRenderer : public SceneGraphVisitor {
public:
    explicit OpenGLGraphRenderer(OpenGLMaterialRenderer* materials) : materials(materials) {}

    void start_translation(const Translation* node) override;
    void end_translation(const Translation* node) override;
    void start_rotation(const Rotation* node) override;
    void end_rotation(const Rotation* node) override;
    void start_scaling(const Scaling* node) override;
    void end_scaling(const Scaling* node) override;
    void init_shape(const Shape* shape) override;
    void start_shape(const Shape* shape) override;

private:
    OpenGLMaterialRenderer* materials;  // not owned
    OpenGLTextureRenderer textures;
};

class OpenGLRenderer : public SceneRenderer {
public:
    OpenGLRenderer();
    ~OpenGLRenderer() override;
    OpenGLRenderer(const OpenGLRenderer&) = delete;
    OpenGLRenderer& operator=(const OpenGLRenderer&) = delete;

    void initialise(Scene* scene) override;
    void clean_up(Scene* scene) override;
    void regen(Scene* scene) override;
    void render(Scene* scene) override;
    void resized(Scene* scene) override;

    OpenGLLightRenderer* light_renderer() { return lights.get(); }

    bool culling = false;  // back-face culling

private:
    void compile(Scene* scene);
    void delete_list();

    unsigned int list = 0;  // display list of the whole graph, 0: none
    std::unique_ptr<OpenGLMaterialRenderer> materials;
    std::unique_ptr<OpenGLGraphRenderer> graph;
    std::unique_ptr<OpenGLLightRenderer> lights;
    OpenGLCameraRenderer camera_renderer;
    OpenGLFogRenderer fog_renderer;
};
