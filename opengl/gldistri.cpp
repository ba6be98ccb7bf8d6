#include "opengl/gldistri.h"

#include <GL/freeglut.h>
#include <GL/gl.h>

#include "opengl/glraytracer.h"

void GLDistriRayTracer::initialise(Scene* scene) {
    glViewport(0, 0, static_cast<GLsizei>(scene->width), static_cast<GLsizei>(scene->height));
    DistriRayTracer::initialise(scene);
    stale_ = true;
}

void GLDistriRayTracer::regen(Scene* scene) {
    // A failed frame is not asked for again at every redraw
    stale_ = false;
    tracing_ = true;
    DistriRayTracer::regen(scene);
    tracing_ = false;
}

void GLDistriRayTracer::resized(Scene* scene) {
    if (image() && image_width() == scene->width && image_height() == scene->height) return;
    DistriRayTracer::resized(scene);
    stale_ = true;
}

void GLDistriRayTracer::render(Scene* scene) {
    // The frame draws itself after every chunk; drawn once more when done
    if (stale_ && !tracing_) regen(scene);
    draw_frame(scene, image(), image_width(), image_height(), pixels_);
}

void GLDistriRayCaptor::initialise(Scene* scene) {
    DistriRayCaptor::initialise(scene);
    pending_ = true;
}

void GLDistriRayCaptor::regen(Scene* scene) {
    pending_ = false;
    capturing_ = true;
    DistriRayCaptor::regen(scene);
    capturing_ = false;
}

void GLDistriRayCaptor::render(Scene* scene) {
    if (pending_ && !capturing_) regen(scene);
}
