#include "opengl/glraytracer.h"

#include <GL/freeglut.h>
#include <GL/gl.h>

void GLRayTracer::initialise(Scene* scene) {
    glViewport(0, 0, static_cast<GLsizei>(scene->width), static_cast<GLsizei>(scene->height));
    RayTracer::resized(scene);
    stale_ = true;
}

void GLRayTracer::regen(Scene* scene) {
    RayTracer::regen(scene);
    stale_ = false;
}

void GLRayTracer::resized(Scene* scene) {
    if (image() && image_width() == scene->width && image_height() == scene->height) return;
    RayTracer::resized(scene);
    stale_ = true;
}

void GLRayTracer::render(Scene* scene) {
    if (stale_) regen(scene);
    draw_frame(scene, image(), image_width(), image_height(), pixels);
}

void draw_frame(Scene* scene, const float* frame, unsigned width, unsigned height,
                std::vector<unsigned char>& pixels) {
    // Pixels go straight to the window: no depth test, lighting, fog or
    // texturing left over from the preview may touch them
    glPushAttrib(GL_ENABLE_BIT | GL_VIEWPORT_BIT | GL_TRANSFORM_BIT | GL_PIXEL_MODE_BIT);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_LIGHTING);
    glDisable(GL_FOG);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_CULL_FACE);
    glViewport(0, 0, static_cast<GLsizei>(scene->width), static_cast<GLsizei>(scene->height));
    const auto& bg = scene->background;
    glClearColor(bg[0], bg[1], bg[2], 0.0f);
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    if (frame) {
        // Clamp to 0..1 and quantise as 8-bit image files do (NaN gives 0)
        std::size_t n = static_cast<std::size_t>(width) * height * 3;
        pixels.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            float v = frame[i];
            v = v > 0 ? (v < 1 ? v : 1) : 0;
            pixels[i] = static_cast<unsigned char>(v * 255);
        }
        // Row 0 of the frame is the bottom row: start at the lower left corner
        glMatrixMode(GL_PROJECTION);
        glPushMatrix();
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glPushMatrix();
        glLoadIdentity();
        glRasterPos2f(-1.0f, -1.0f);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glPixelZoom(1.0f, 1.0f);
        glDrawPixels(static_cast<GLsizei>(width), static_cast<GLsizei>(height),
                     GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
        glPopMatrix();
        glMatrixMode(GL_PROJECTION);
        glPopMatrix();
        glMatrixMode(GL_MODELVIEW);
    }
    glPopAttrib();
    glFlush();
    glutSwapBuffers();
}
