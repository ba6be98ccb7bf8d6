// The render farm's masters in the OpenGL window.
#pragma once

#include <vector>

#include "distri/districaprt.h"
#include "distri/distrirt.h"

// Shows the distributed frame as its chunks arrive. A frame is asked for
// when the window first shows this renderer and after a size change, so the
// window never waits for a menu entry to show anything.
class GLDistriRayTracer : public DistriRayTracer {
public:
    using DistriRayTracer::DistriRayTracer;

    // Viewport and a black frame buffer; the frame follows at the first render
    // unless regen comes first.
    void initialise(Scene* scene) override;
    void regen(Scene* scene) override;
    // Background, the frame buffer's pixels, buffer swap.
    void render(Scene* scene) override;
    // A new image size asks for a new frame at the next render.
    void resized(Scene* scene) override;

private:
    bool stale_ = true;
    bool tracing_ = false;
    std::vector<unsigned char> pixels_;
};

// Captures the sequence when the window first shows this renderer, showing
// each frame in the window as it is written; afterwards the last frame stays.
class GLDistriRayCaptor : public DistriRayCaptor {
public:
    using DistriRayCaptor::DistriRayCaptor;

    void initialise(Scene* scene) override;
    void regen(Scene* scene) override;
    void render(Scene* scene) override;

    // The frame shown last (8-bit RGB, bottom row first); empty before any.
    const std::vector<unsigned char>& last_frame() const { return last_; }

private:
    void show(Scene* scene, const unsigned char* rgb, unsigned w, unsigned h);

    bool pending_ = true;
    bool capturing_ = false;
    std::vector<unsigned char> last_;
    unsigned last_width_ = 0, last_height_ = 0;
};
