#include "opengl/gldistri.h"

#include <GL/freeglut.h>
#include <GL/gl.h>

#include <algorithm>

#include "opengl/glraytracer.h"
#include "viewer/jpeg.h"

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
    // Each frame is written as always, then shown while the next is traced
    set_writer([this, scene](const std::string& file, unsigned char* rgb, unsigned w,
                             unsigned h) {
        bool written = write_JPEG_file(rgb, static_cast<int>(h), static_cast<int>(w),
                                       file.c_str(), 95);
        show(scene, rgb, w, h);
        return written;
    });
    DistriRayCaptor::regen(scene);
    capturing_ = false;
}

void GLDistriRayCaptor::render(Scene* scene) {
    if (pending_ && !capturing_) regen(scene);
    if (!last_.empty()) draw_rgb8(scene, last_.data(), last_width_, last_height_);
}

void GLDistriRayCaptor::show(Scene* scene, const unsigned char* rgb, unsigned w, unsigned h) {
    // The frame's rows come top first; the window draws from the bottom
    const std::size_t row = static_cast<std::size_t>(w) * 3;
    last_.resize(row * h);
    for (unsigned y = 0; y < h; ++y)
        std::copy(rgb + y * row, rgb + (y + 1) * row, last_.begin() + (h - 1 - y) * row);
    last_width_ = w;
    last_height_ = h;
    draw_rgb8(scene, last_.data(), w, h);
}
