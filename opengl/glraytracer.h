// The local ray tracer shown in the OpenGL window.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "raytrace/raytracer.h"

// Draws a frame of RGB floats (row 0 at the bottom) from the window's lower
// left corner over the scene's background, with colours clamped to 0..1 and
// quantised as 8-bit images store them, then swaps the buffers. A null frame
// leaves just the background. `pixels` is scratch space kept by the caller.
void draw_frame(Scene* scene, const float* frame, unsigned width, unsigned height,
                std::vector<unsigned char>& pixels);
// The same for 8-bit RGB rows, bottom row first.
void draw_rgb8(Scene* scene, const unsigned char* rgb, unsigned width, unsigned height);

// Draws the traced frame with colours clamped to 0..1 (as 8-bit images store
// them). The frame is traced when first drawn after initialise or after a
// resize that changed the image size, so the window never shows an untraced
// buffer; regen traces at once as usual.
//
// A moving camera is followed progressively: moved() traces every
// PREVIEW_STEP-th pixel of every PREVIEW_STEP-th row at once and shows each
// as a block; once the camera has rested for REST, tick() starts tracing the
// full frame on another thread (which spreads it over every core), band by
// band from the bottom, and shows each band as it is done. The full frame is
// the one regen would trace. Anything that changes the scene must call hold()
// first, which stops that thread.
class GLRayTracer : public RayTracer {
public:
    static constexpr unsigned PREVIEW_STEP = 8;
    static constexpr std::chrono::milliseconds REST{200};

    using RayTracer::RayTracer;
    ~GLRayTracer() override;

    // Allocates the frame buffer; the trace follows at the first render
    // unless regen comes first.
    void initialise(Scene* scene) override;
    void clean_up(Scene* scene) override;
    void regen(Scene* scene) override;
    // Viewport, background, the frame's pixels, buffer swap.
    void render(Scene* scene) override;
    // A new image size makes the next render trace the frame again.
    void resized(Scene* scene) override;

    // Stops the full frame being traced in the background, if it is.
    void hold();
    // The camera moved: the reduced frame now, the full one once it rests.
    void moved(Scene* scene);
    // Moves the refinement on: starts it once the camera has rested, notices
    // bands finished. Returns true when it has shown something new; `again`
    // tells whether to call once more (after a few milliseconds).
    bool tick(Scene* scene, bool* again);
    // Whether the frame shown is the full trace of the current view.
    bool refined() const { return !stale_ && state_ == State::FULL; }

    // Whether the frame buffer holds no trace of the current size yet.
    bool stale() const { return stale_; }

private:
    enum class State { FULL, PREVIEW, REFINING };
    void trace_preview(Scene* scene);
    void refine(Scene* scene);

    bool stale_ = true;
    std::vector<unsigned char> pixels;  // the frame as clamped 8-bit RGB
    State state_ = State::FULL;
    std::chrono::steady_clock::time_point moved_at_;
    // Every PREVIEW_STEP-th pixel of every PREVIEW_STEP-th row
    std::vector<float> preview_;
    unsigned preview_w_ = 0, preview_h_ = 0;
    std::vector<float> shown_;  // full rows done, preview blocks above them
    std::thread refiner_;
    std::atomic<bool> cancel_{false};
    std::atomic<unsigned> rows_done_{0};
    unsigned rows_shown_ = 0;
};
