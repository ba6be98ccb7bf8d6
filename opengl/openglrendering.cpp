/*
 * Renders a scene graph with fixed-function OpenGL through a set of visitor renderers. The graph
 * renderer pushes and pops the modelview matrix around transformation nodes. For each shape it
 * applies the material or texture, then draws the geometry with GLU quadrics, GLUT solids or
 * immediate-mode triangles. OpenGLRenderer sets up depth testing and lighting, prepares the graph
 * and compiles it into one display list. Each render sets the camera, clears, updates lights and
 * fog, then calls that list. Material colours add up across calls until reset_all, and lights
 * beyond GL_MAX_LIGHTS are skipped with one warning.
 */
#include "opengl/openglrendering.h"

#include <GL/freeglut.h>
#include <GL/gl.h>
#include <GL/glu.h>

#include <algorithm>
#include <cmath>
#include <iostream>

#include "scene/lightsources.h"
#include "scene/materials.h"
#include "scene/mesh.h"
#include "scene/objects.h"
#include "scene/shape.h"
#include "scene/transformations.h"

using vec3 = cgmath::Vec<3, float>;
using vec4 = cgmath::Vec<4, float>;

// The light renderers pass w=0 for a directional light and w=1 for a positioned one, as OpenGL
// distinguishes them.
cgmath::Vec<4, float> to_vec4f(const cgmath::Vec<3, float>& v, float w) {
    return vec4(v[0], v[1], v[2], w);
}

void gl_viewport(unsigned int w, unsigned int h) {
    glViewport(0, 0, static_cast<GLsizei>(w), static_cast<GLsizei>(h));
}

namespace {

// Opaque black switches a material channel off.
const vec4 black(0.0f, 0.0f, 0.0f, 1.0f);

void material(GLenum face, GLenum what, const vec4& value) { glMaterialfv(face, what, value.v); }

}  // namespace

// Camera

void OpenGLCameraRenderer::set_view(const Camera* c) {
    // The near and far planes are fixed at 0.1 and 100, so geometry beyond 100 units from the
    // camera is clipped.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(c->fovy, c->aspect, 0.1, 100.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    gluLookAt(c->position[0], c->position[1], c->position[2], c->look_at[0], c->look_at[1],
              c->look_at[2], c->up[0], c->up[1], c->up[2]);
}

void OpenGLCameraRenderer::draw_axis(const Camera* c) {
    const vec3& t = c->look_at;
    // The marker is coloured by emission, so it shows white whatever the lights are.
    material(GL_FRONT, GL_EMISSION, vec4(1.0f, 1.0f, 1.0f, 1.0f));
    glPointSize(5.0f);
    glBegin(GL_POINTS);
    glVertex3f(t[0], t[1], t[2]);
    glEnd();
    glBegin(GL_LINES);
    // Three lines of length 10 run from the look-at point along +x, +y and +z.
    for (int k = 0; k < 3; ++k) {
        vec3 end = t;
        end[k] += 10.0f;
        glVertex3f(t[0], t[1], t[2]);
        glVertex3f(end[0], end[1], end[2]);
    }
    glEnd();
    glPointSize(1.0f);
}

// Fog

void OpenGLFogRenderer::render_no_fog(const NoFog*) { glDisable(GL_FOG); }

void OpenGLFogRenderer::render_linear_fog(const LinearFog* fog) {
    glFogi(GL_FOG_MODE, GL_LINEAR);
    glHint(GL_FOG_HINT, GL_NICEST);
    glFogfv(GL_FOG_COLOR, fog->color.v);
    glFogf(GL_FOG_START, fog->start);
    glFogf(GL_FOG_END, fog->end);
    glEnable(GL_FOG);
}

void OpenGLFogRenderer::render_exponential_fog(const ExponentialFog* fog) {
    // Any exponent other than EXP gives GL_EXP2.
    glFogi(GL_FOG_MODE, fog->exponent == ExponentialFog::EXP ? GL_EXP : GL_EXP2);
    glHint(GL_FOG_HINT, GL_NICEST);
    glFogfv(GL_FOG_COLOR, fog->color.v);
    glFogf(GL_FOG_DENSITY, fog->density);
    glEnable(GL_FOG);
}

// Materials

void OpenGLMaterialRenderer::render_diffuse(const DiffuseMaterial* m, float weight) {
    // Each call adds to the earlier ones, so weighted parts sum: weights 0.5 on red and 0.5 on
    // blue give (0.5, 0, 0.5). Ambient gets the same colour as diffuse.
    diffuse += weight * m->color;
    vec4 c = to_vec4f(diffuse, 1.0f);
    material(GL_FRONT_AND_BACK, GL_AMBIENT, c);
    material(GL_FRONT_AND_BACK, GL_DIFFUSE, c);
}

void OpenGLMaterialRenderer::render_phong(const PhongMaterial* m, float weight) {
    // Specular colours add up across calls in the same way as the diffuse ones.
    specular += weight * m->color;
    material(GL_FRONT_AND_BACK, GL_SPECULAR, to_vec4f(specular, 1.0f));
    // OpenGL accepts exponents from 0 to 128 only
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, std::clamp(m->shininess, 0.0f, 128.0f));
}

// Nothing is set, so a transparent part leaves the material as the other parts made it.
void OpenGLMaterialRenderer::render_transparent(const TransparentMaterial*, float) {}

void OpenGLMaterialRenderer::reset_all() {
    // Clearing both sums and every channel keeps the next shape from inheriting the last shape's
    // colours.
    diffuse = vec3();
    specular = vec3();
    for (GLenum what : {GL_AMBIENT, GL_DIFFUSE, GL_SPECULAR, GL_EMISSION})
        material(GL_FRONT_AND_BACK, what, black);
}

// Textures

void OpenGLTextureRenderer::init_texture(const Texture* t) {
    // A texture shared by several shapes, or met again after a renderer
    // switch, is uploaded once per context.
    if (t->texture_id != 0 && glIsTexture(t->texture_id)) return;
    // With alignment 1, rows of any width are read tightly packed.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    GLuint id = 0;
    glGenTextures(1, &id);
    // The id is stored on the texture so that later calls find it and skip the upload.
    t->texture_id = id;
    glBindTexture(GL_TEXTURE_2D, id);
    // Coordinates outside 0..1 repeat the image.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    if (!t->data) return;  // allocation failed at load time: nothing to show
    // A one-component image is grey: uploaded as luminance so that it shows
    // as grey levels rather than as a transparency mask.
    GLenum format = t->components == 1 ? GL_LUMINANCE : static_cast<GLenum>(t->format);
    // The internal format is the same as the data's format.
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format), t->width, t->height, 0, format,
                 static_cast<GLenum>(t->type), t->data);
}

void OpenGLTextureRenderer::start_texture(const Texture* t) {
    glEnable(GL_TEXTURE_2D);
    if (t->environment) {
        // An environment texture takes its coordinates from sphere mapping instead of from the
        // geometry.
        glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP);
        glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP);
        glEnable(GL_TEXTURE_GEN_S);
        glEnable(GL_TEXTURE_GEN_T);
    }
    // GL_MODULATE multiplies texels by the lit colour. White ambient and diffuse with no specular
    // let the texture show its own colours under the lights. White emission makes an environment
    // map show at full brightness.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glBindTexture(GL_TEXTURE_2D, t->texture_id);
    material(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE, vec4(1.0f, 1.0f, 1.0f, 1.0f));
    material(GL_FRONT_AND_BACK, GL_SPECULAR, black);
    material(GL_FRONT_AND_BACK, GL_EMISSION,
             t->environment ? vec4(1.0f, 1.0f, 1.0f, 1.0f) : black);
}

void OpenGLTextureRenderer::stop_texture(const Texture* t) {
    // Sphere-map generation is switched off only for environment textures, mirroring start_texture
    // for the same texture.
    glDisable(GL_TEXTURE_2D);
    if (t->environment) {
        glDisable(GL_TEXTURE_GEN_S);
        glDisable(GL_TEXTURE_GEN_T);
    }
}

// Geometry

namespace {

GLenum draw_style(GeometryRenderer::RenderMode mode) {
    switch (mode) {
        case GeometryRenderer::POINTS: return GLU_POINT;
        case GeometryRenderer::LINES: return GLU_LINE;
        // FILLED and any other mode draw filled surfaces.
        default: return GLU_FILL;
    }
}

}  // namespace

// Slices and stacks divide quadrics, loops divide disks, and sides and rings divide the torus.
OpenGLGeometryRenderer::OpenGLGeometryRenderer(RenderMode mode, int slices, int stacks,
                                               int loops, int sides, int rings)
    : GeometryRenderer(mode),
      slices(slices),
      stacks(stacks),
      loops(loops),
      sides(sides),
      rings(rings),
      quadric(gluNewQuadric()) {
    gluQuadricDrawStyle(quadric, draw_style(mode));
    // Texture coordinates, so that textured quadrics show their image
    gluQuadricTexture(quadric, GL_TRUE);
}

OpenGLGeometryRenderer::~OpenGLGeometryRenderer() { gluDeleteQuadric(quadric); }

void OpenGLGeometryRenderer::set_render_mode(RenderMode mode) {
    render_mode = mode;
    // The quadric's draw style must follow the mode, or quadrics keep drawing in the old style.
    gluQuadricDrawStyle(quadric, draw_style(mode));
}

void OpenGLGeometryRenderer::back_disk(float radius) {
    glPushMatrix();
    // gluDisk faces +z. A half turn about x makes it face -z, so it closes the base at z=0 from
    // outside.
    glRotatef(180.0f, 1.0f, 0.0f, 0.0f);
    gluDisk(quadric, 0.0, radius, slices, loops);
    glPopMatrix();
}

void OpenGLGeometryRenderer::render_sphere(const Sphere* s) {
    gluSphere(quadric, s->radius, slices, stacks);
}

void OpenGLGeometryRenderer::render_cylinder(const Cylinder* c) {
    // The cylinder runs along +z from 0 to height, with equal radii at both ends.
    gluCylinder(quadric, c->radius, c->radius, c->height, slices, stacks);
    if (!c->capped) return;
    back_disk(c->radius);
    glPushMatrix();
    // The top cap sits at z=height and faces +z.
    glTranslatef(0.0f, 0.0f, c->height);
    gluDisk(quadric, 0.0, c->radius, slices, loops);
    glPopMatrix();
}

void OpenGLGeometryRenderer::render_cone(const Cone* c) {
    // The top radius is 0, so the cone ends in a point at z=height and only its base can be
    // capped.
    gluCylinder(quadric, c->radius, 0.0, c->height, slices, stacks);
    if (c->capped) back_disk(c->radius);
}

void OpenGLGeometryRenderer::render_torus(const Torus* t) {
    // GLUT draws the torus itself with sides by rings facets; the quadric is not used.
    if (render_mode == LINES)
        glutWireTorus(t->innerRadius, t->outerRadius, sides, rings);
    else if (render_mode == FILLED)
        glutSolidTorus(t->innerRadius, t->outerRadius, sides, rings);
}

void OpenGLGeometryRenderer::render_teapot(const Teapot* t) {
    if (render_mode == LINES)
        glutWireTeapot(t->size);
    else if (render_mode == FILLED)
        glutSolidTeapot(t->size);
}

void OpenGLGeometryRenderer::render_indexed_triangle_set(IndexedTriangleSet* set) {
    GLenum primitive = render_mode == POINTS  ? GL_POINTS
                       : render_mode == LINES ? GL_LINE_LOOP
                                              : GL_TRIANGLES;
    // Texture coordinates and normals are sent only when the set has indices for them.
    bool with_texture = !set->textureCoordinateIndices.empty();
    const auto& normal_indices = set->normal_indices();
    bool with_normals = !normal_indices.empty();
    glBegin(primitive);
    for (std::size_t i = 0; i < set->coordinateIndices.size(); ++i) {
        for (int k = 0; k < 3; ++k) {
            if (with_texture) {
                const auto& tc = set->textureCoordinates[set->textureCoordinateIndices[i][k]];
                glTexCoord2f(tc[0], tc[1]);
            }
            if (with_normals) {
                int n = normal_indices[i][k];
                // An out-of-range normal index is reported, and that vertex keeps the normal sent
                // before it.
                if (n < 0 || static_cast<std::size_t>(n) >= set->normals.size()) {
                    std::cerr << "Erroneous data!" << std::endl;
                } else {
                    const vec3& nv = set->normals[n];
                    glNormal3f(nv[0], nv[1], nv[2]);
                }
            }
            const vec3& p = set->coordinates[set->coordinateIndices[i][k]];
            glVertex3f(p[0], p[1], p[2]);
        }
        // Each outline is its own loop
        if (primitive == GL_LINE_LOOP) {
            glEnd();
            // Points and triangles need no break: GL_TRIANGLES takes vertices in threes.
            glBegin(primitive);
        }
    }
    glEnd();
}

// Lights

bool OpenGLLightRenderer::usable(int id) {
    // 8 is kept if the query leaves it unchanged; it is the least number of lights OpenGL offers.
    GLint max_lights = 8;
    glGetIntegerv(GL_MAX_LIGHTS, &max_lights);
    // light_id is a GL_LIGHTi value, so GL_LIGHT0+8 is out of range when the maximum is 8.
    if (id >= GL_LIGHT0 && id < GL_LIGHT0 + max_lights) return true;
    // The warning is printed only once per renderer, however many lights are dropped.
    if (!warned) {
        std::cerr << "OpenGL preview: only the first " << max_lights
                  << " lights are shown" << std::endl;
        warned = true;
    }
    return false;
}

void OpenGLLightRenderer::render_directional_light(const DirectionalLight* l) {
    if (!usable(l->light_id)) return;
    GLenum id = static_cast<GLenum>(l->light_id);
    vec4 colour = to_vec4f(l->intensity * l->color, 1.0f);
    // OpenGL takes a directional light's position as the direction towards it, so a light shining
    // along -y gets (0, 1, 0, 0).
    glLightfv(id, GL_POSITION, to_vec4f(-l->direction, 0.0f).v);
    glLightfv(id, GL_DIFFUSE, colour.v);
    glLightfv(id, GL_SPECULAR, colour.v);
    glEnable(id);
}

void OpenGLLightRenderer::render_pointlight(const PointLight* l) {
    if (!usable(l->light_id)) return;
    GLenum id = static_cast<GLenum>(l->light_id);
    vec4 colour = to_vec4f(l->intensity * l->color, 1.0f);
    glLightfv(id, GL_POSITION, to_vec4f(l->position, 1.0f).v);
    glLightfv(id, GL_DIFFUSE, colour.v);
    glLightfv(id, GL_SPECULAR, colour.v);
    glEnable(id);
    if (!show_light_sources) return;

    // Marker: a small glowing ball
    material(GL_FRONT_AND_BACK, GL_AMBIENT, black);
    material(GL_FRONT_AND_BACK, GL_DIFFUSE, black);
    material(GL_FRONT_AND_BACK, GL_SPECULAR, black);
    material(GL_FRONT_AND_BACK, GL_EMISSION, colour);
    glPushMatrix();
    glTranslatef(l->position[0], l->position[1], l->position[2]);
    glutSolidSphere(0.5 * marker_size, 10, 10);
    glPopMatrix();
}

void OpenGLLightRenderer::render_spotlight(const SpotLight* l) {
    if (!usable(l->light_id)) return;
    GLenum id = static_cast<GLenum>(l->light_id);
    vec4 colour = to_vec4f(l->intensity * l->color, 1.0f);
    glLightfv(id, GL_POSITION, to_vec4f(l->position, 1.0f).v);
    glLightfv(id, GL_DIFFUSE, colour.v);
    glLightfv(id, GL_SPECULAR, colour.v);
    // OpenGL takes the cutoff as a half-angle in degrees.
    glLightf(id, GL_SPOT_CUTOFF, l->angle);
    glLightfv(id, GL_SPOT_DIRECTION, l->direction.v);
    glEnable(id);
    if (!show_light_sources) return;

    // Marker: a cone with its apex at the light, widening along the spot
    // direction with the spot's half-angle, closed by a glowing disk.
    float height = marker_size;
    // The base radius grows with the spot angle and scales with marker_size, like the height.
    float radius = std::tan(l->angle * 0.017444444444444446f) * marker_size;
    vec3 d = l->direction;
    float len = std::sqrt(d.dot(d));
    glPushMatrix();
    glTranslatef(l->position[0], l->position[1], l->position[2]);
    if (len > 0) {
        // Rotate +z onto the direction
        vec3 z(0.0f, 0.0f, 1.0f);
        // Rotating +z about z×d by the angle between them turns it onto d. For d=(0,1,0), the axis
        // is (-1,0,0) and the angle 90 degrees.
        vec3 axis = cgmath::Vec_Cross(z, d);
        // The clamp keeps acos from getting a value just past ±1 from rounding.
        float cosine = std::clamp(d[2] / len, -1.0f, 1.0f);
        float degrees = std::acos(cosine) * 57.29577951308232f;
        // A d along ±z gives a zero axis. +z needs no turn, and -z needs a half turn about x.
        if (axis.dot(axis) > 0)
            glRotatef(degrees, axis[0], axis[1], axis[2]);
        else if (cosine < 0)
            glRotatef(180.0f, 1.0f, 0.0f, 0.0f);
    }
    // The marker uses its own quadric, deleted below, so the geometry renderer's draw style does
    // not affect it.
    GLUquadric* q = gluNewQuadric();
    // The cone is lit in the light's colour, and the disk below glows in it.
    material(GL_FRONT_AND_BACK, GL_AMBIENT, colour);
    material(GL_FRONT_AND_BACK, GL_DIFFUSE, colour);
    material(GL_FRONT_AND_BACK, GL_SPECULAR, black);
    material(GL_FRONT_AND_BACK, GL_EMISSION, black);
    gluCylinder(q, 0.0, radius, height, 20, 20);
    // The disk closes the cone's open end, one marker_size from the light.
    glTranslatef(0.0f, 0.0f, height);
    material(GL_FRONT_AND_BACK, GL_AMBIENT, black);
    material(GL_FRONT_AND_BACK, GL_DIFFUSE, black);
    material(GL_FRONT_AND_BACK, GL_EMISSION, colour);
    gluDisk(q, 0.0, radius, 20, 20);
    gluDeleteQuadric(q);
    glPopMatrix();
}

void OpenGLLightRenderer::disable_light(int light_id) {
    GLint max_lights = 8;
    glGetIntegerv(GL_MAX_LIGHTS, &max_lights);
    // The same range check as usable(), with no warning.
    if (light_id >= GL_LIGHT0 && light_id < GL_LIGHT0 + max_lights)
        glDisable(static_cast<GLenum>(light_id));
}

// Scene graph

void OpenGLGraphRenderer::start_translation(const Translation* n) {
    // Each start pushes the modelview matrix and its end pops it, so a node's transform reaches
    // only its children; starts and ends must pair.
    glPushMatrix();
    glTranslatef(n->offset[0], n->offset[1], n->offset[2]);
}

void OpenGLGraphRenderer::end_translation(const Translation*) { glPopMatrix(); }

void OpenGLGraphRenderer::start_rotation(const Rotation* n) {
    glPushMatrix();
    glRotatef(n->angle, n->axis[0], n->axis[1], n->axis[2]);
}

void OpenGLGraphRenderer::end_rotation(const Rotation*) { glPopMatrix(); }

void OpenGLGraphRenderer::start_scaling(const Scaling* n) {
    glPushMatrix();
    glScalef(n->factors[0], n->factors[1], n->factors[2]);
}

void OpenGLGraphRenderer::end_scaling(const Scaling*) { glPopMatrix(); }

void OpenGLGraphRenderer::init_shape(const Shape* shape) {
    // This only uploads the texture; start_shape binds it for each shape.
    if (shape->texture) shape->texture->gl_init(&textures);
}

void OpenGLGraphRenderer::start_shape(const Shape* shape) {
    // A fresh filled renderer with 50 divisions everywhere is made for each shape, and its quadric
    // is freed when the shape is done.
    OpenGLGeometryRenderer geometry(GeometryRenderer::FILLED, 50, 50, 50, 50, 50);
    // A material wins over a texture: they are never applied together
    if (shape->material) {
        // The material adds to the colours accumulated in materials.
        shape->material->render(materials);
        shape->geometry->display(&geometry);
    } else if (shape->texture) {
        shape->texture->gl_start(&textures);
        shape->geometry->display(&geometry);
        shape->texture->gl_stop(&textures);
    } else {
        shape->geometry->display(&geometry);
    }
}

// Renderer

OpenGLRenderer::OpenGLRenderer()
    : materials(std::make_unique<OpenGLMaterialRenderer>()),
      graph(std::make_unique<OpenGLGraphRenderer>(materials.get())),
      lights(std::make_unique<OpenGLLightRenderer>()) {}

OpenGLRenderer::~OpenGLRenderer() = default;

void OpenGLRenderer::initialise(Scene* scene) {
    glViewport(0, 0, static_cast<GLsizei>(scene->width), static_cast<GLsizei>(scene->height));
    glEnable(GL_DEPTH_TEST);
    // GL_LESS keeps the nearest fragment, against a depth buffer cleared to 1.
    glDepthFunc(GL_LESS);
    glShadeModel(GL_SMOOTH);
    glEnable(GL_POINT_SMOOTH);
    // GL_NORMALIZE rescales normals after scaling nodes, so lighting is not distorted by glScalef.
    glEnable(GL_NORMALIZE);
    vec4 ambient(0.2f, 0.2f, 0.2f, 1.0f);
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient.v);
    glEnable(GL_LIGHTING);
    // The graph renderer prepares the scene before it is compiled into a display list.
    scene->prepare(graph.get());
    compile(scene);
}

void OpenGLRenderer::clean_up(Scene*) { delete_list(); }

void OpenGLRenderer::regen(Scene* scene) { compile(scene); }

void OpenGLRenderer::compile(Scene* scene) {
    // The earlier list is freed first, so each regen replaces it rather than adding one more.
    delete_list();
    list = glGenLists(1);
    // GL_COMPILE records without drawing; the scene appears only when render calls the list.
    glNewList(list, GL_COMPILE);
    scene->execute(graph.get());
    glEndList();
}

void OpenGLRenderer::delete_list() {
    // List 0 means no list, and glGenLists also returns 0 when it fails.
    if (list != 0) glDeleteLists(list, 1);
    list = 0;
}

void OpenGLRenderer::render(Scene* scene) {
    if (culling)
        glEnable(GL_CULL_FACE);
    else
        glDisable(GL_CULL_FACE);
    // The camera sets the modelview matrix first, because light positions below are transformed by
    // the matrix in force when they are given.
    if (scene->camera) scene->camera->gl_code(&camera_renderer);
    const vec3& bg = scene->background;
    glClearColor(bg[0], bg[1], bg[2], 0.0f);
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // Lights switched off from the menu must not keep their last state
    for (const Light* light : scene->disabled_lights) light->disable(lights.get());
    // Lights are set each frame, outside the display list, so menu changes show without
    // recompiling.
    for (const Light* light : scene->lights) light->display(lights.get());
    if (scene->fog) scene->fog->gl_code(&fog_renderer);
    if (scene->show_axis && scene->camera) scene->camera->gl_axis(&camera_renderer);
    // Before initialise or after clean_up, list is 0 and only the background is drawn.
    if (list != 0) glCallList(list);
    glFlush();
    glutSwapBuffers();
}

void OpenGLRenderer::resized(Scene* scene) {
    // A zero height would divide by zero, so the aspect is then left unchanged; 800 by 600 gives
    // about 1.333.
    if (scene->camera && scene->height > 0)
        scene->camera->aspect = static_cast<float>(scene->width) / static_cast<float>(scene->height);
}
