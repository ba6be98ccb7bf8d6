// The local ray tracer shown in the OpenGL window.
#pragma once

#include <vector>

#include "raytrace/raytracer.h"

// Draws the traced frame with colours clamped to 0..1 (as 8-bit images store
// them). The frame is traced when first drawn after initialise or after a
// resize that changed the image size, so the window never shows an untraced
// buffer; regen traces at once as usual.
// Draws a frame of RGB floats (row 0 at the bottom) from the window's lower
// left corner over the scene's background, with colours clamped to 0..1 and
// quantised as 8-bit images store them, then swaps the buffers. A null frame
// leaves just the background. `pixels` is scratch space kept by the caller.
void draw_frame(Scene* scene, const float* frame, unsigned width, unsigned height,
                std::vector<unsigned char>& pixels);

class GLRayTracer : public RayTracer {
public:
    using RayTracer::RayTracer;

    // Allocates the frame buffer; the trace follows at the first render
    // unless regen comes first.
    void initialise(Scene* scene) override;
    void regen(Scene* scene) override;
    // Viewport, background, the frame's pixels, buffer swap.
    void render(Scene* scene) override;
    // A new image size makes the next render trace the frame again.
    void resized(Scene* scene) override;

    // Whether the frame buffer holds no trace of the current size yet.
    bool stale() const { return stale_; }

private:
    bool stale_ = true;
    std::vector<unsigned char> pixels;  // the frame as clamped 8-bit RGB
};
