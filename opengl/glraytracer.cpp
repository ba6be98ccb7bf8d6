/*
 * Draws the ray tracer's frame in the window and follows a moving camera. moved() traces a reduced
 * preview at once, and tick() later starts a refiner thread that traces the full frame into the
 * frame buffer band by band. render() draws finished rows with preview blocks above them. The
 * refiner reports progress in rows_done_ with release stores, which render and tick read with
 * acquire loads. hold() sets cancel_ and joins the thread, and it runs before anything that
 * touches the scene or the buffer. draw_frame and draw_rgb8 quantise a frame and copy it straight
 * to the window.
 */
#include "opengl/glraytracer.h"

#include <GL/freeglut.h>
#include <GL/gl.h>

#include <algorithm>
#include <memory>
#include <system_error>

#include "raytrace/raycaster.h"
#include "scene/mesh.h"

namespace {

// The shapes gathered once for every ray of a trace, as trace_pixels does.
std::unique_ptr<CastProgram> cast_program(Scene* scene) {
    return std::make_unique<CastProgram>(scene);
}

}  // namespace

// A std::thread that is still joinable calls std::terminate when destroyed, so the refiner is
// stopped and joined first.
GLRayTracer::~GLRayTracer() { hold(); }

void GLRayTracer::initialise(Scene* scene) {
    // The refiner writes through a pointer into the frame buffer, so it is stopped before the base
    // class reallocates that buffer.
    hold();
    glViewport(0, 0, static_cast<GLsizei>(scene->width), static_cast<GLsizei>(scene->height));
    RayTracer::resized(scene);
    stale_ = true;
    state_ = State::FULL;
}

void GLRayTracer::clean_up(Scene* scene) {
    hold();
    RayTracer::clean_up(scene);
    stale_ = true;
    state_ = State::FULL;
}

void GLRayTracer::regen(Scene* scene) {
    hold();
    // The synchronous trace leaves the full frame in the buffer, so the state goes to FULL and the
    // buffer is no longer stale.
    RayTracer::regen(scene);
    stale_ = false;
    state_ = State::FULL;
}

void GLRayTracer::resized(Scene* scene) {
    // The same size keeps what is shown, and a refinement under way resumes
    hold();
    if (image() && image_width() == scene->width && image_height() == scene->height) return;
    RayTracer::resized(scene);
    stale_ = true;
    state_ = State::FULL;
}

void GLRayTracer::render(Scene* scene) {
    // A stale buffer is traced synchronously before it is drawn, so an untraced buffer is never
    // shown.
    if (stale_) regen(scene);
    if (state_ == State::FULL) {
        draw_frame(scene, image(), image_width(), image_height(), pixels);
        return;
    }
    // The rows traced in full so far, the reduced frame's blocks above them
    const unsigned W = image_width(), H = image_height();
    // The acquire pairs with the refiner's release store, so rows below `done` are fully written
    // when they are copied. With W=640, H=480 and done=120, rows 0 to 119 come from the frame and
    // later rows come from the preview.
    const unsigned done = std::min(rows_done_.load(std::memory_order_acquire), H);
    const float* full = image();
    shown_.resize(static_cast<std::size_t>(W) * H * 3);
    std::copy(full, full + static_cast<std::size_t>(done) * W * 3, shown_.begin());
    for (unsigned y = done; y < H; ++y)
        for (unsigned x = 0; x < W; ++x) {
            // Each preview sample covers a PREVIEW_STEP square: pixel (17, 130) reads sample
            // (17/8, 130/8) = (2, 16).
            const float* p = &preview_[(static_cast<std::size_t>(y / PREVIEW_STEP) * preview_w_ +
                                        x / PREVIEW_STEP) * 3];
            std::copy(p, p + 3, shown_.begin() + (static_cast<std::size_t>(y) * W + x) * 3);
        }
    draw_frame(scene, shown_.data(), W, H, pixels);
}

void GLRayTracer::hold() {
    // With no refiner running this returns at once, which keeps hold() cheap before every change.
    if (!refiner_.joinable()) return;
    cancel_ = true;
    refiner_.join();
    cancel_ = false;
    // A cancelled refinement drops back to PREVIEW, so the next tick restarts it from the bottom
    // row.
    if (state_ == State::REFINING) state_ = State::PREVIEW;
}

void GLRayTracer::moved(Scene* scene) {
    hold();
    // The buffer is reallocated only when it is missing or has another size.
    if (image_width() != scene->width || image_height() != scene->height || !image())
        RayTracer::resized(scene);
    // The preview now stands for the view, so render must not start a full synchronous trace.
    stale_ = false;
    trace_preview(scene);
    // With no rows done, render shows preview blocks over the whole window until refinement has
    // progress.
    rows_done_ = 0;
    rows_shown_ = 0;
    state_ = State::PREVIEW;
    moved_at_ = std::chrono::steady_clock::now();
}

bool GLRayTracer::tick(Scene* scene, bool* again) {
    *again = false;
    switch (state_) {
    case State::FULL:
        return false;
    case State::PREVIEW:
        *again = true;
        // Until the camera has rested for REST, the caller is asked to call again, but nothing
        // starts.
        if (std::chrono::steady_clock::now() - moved_at_ < REST) return false;
        rows_done_ = 0;
        rows_shown_ = 0;
        state_ = State::REFINING;
        // The thread writes the frame buffer and rows_done_ until it is joined, either by hold()
        // or below once every row is done.
        refiner_ = std::thread([this, scene] { refine(scene); });
        return false;
    case State::REFINING: {
        unsigned done = rows_done_.load(std::memory_order_acquire);
        // Every row is done, so the refiner has left its loop and the join returns quickly.
        // Returning true makes the caller show the finished frame.
        if (done >= image_height()) {
            refiner_.join();
            state_ = State::FULL;
            return true;
        }
        *again = true;
        // This returns true only when new bands arrived since the last call, so the caller redraws
        // only then.
        if (done == rows_shown_) return false;
        rows_shown_ = done;
        return true;
    }
    }
    return false;
}

// Every PREVIEW_STEP-th pixel of every PREVIEW_STEP-th row: exactly the
// pixels the full frame will have there, on every core.
void GLRayTracer::trace_preview(Scene* scene) {
    const unsigned W = scene->width, H = scene->height;
    // The size is rounded up so that a partial block at the right or top edge still gets a sample:
    // W=100 gives 13 samples.
    preview_w_ = (W + PREVIEW_STEP - 1) / PREVIEW_STEP;
    preview_h_ = (H + PREVIEW_STEP - 1) / PREVIEW_STEP;
    preview_.assign(static_cast<std::size_t>(preview_w_) * preview_h_ * 3, 0.0f);
    if (W == 0 || H == 0) return;
    std::unique_ptr<CastProgram> program = cast_program(scene);
    // Threads take rows from this counter one at a time, so each preview row is traced exactly
    // once.
    std::atomic<unsigned> next_row{0};
    auto work = [&] {
        for (unsigned r; (r = next_row.fetch_add(1)) < preview_h_;)
            for (unsigned c = 0; c < preview_w_; ++c) {
                // The sample at (c, r) is full-image pixel (c*8, r*8), counted row-major. With
                // W=640, r=2 and c=3, this gives 2*8*640+3*8 = 10264.
                unsigned index = r * PREVIEW_STEP * W + c * PREVIEW_STEP;
                vec3 colour = gen_pixel(scene, index, program.get());
                float* out = &preview_[(static_cast<std::size_t>(r) * preview_w_ + c) * 3];
                out[0] = colour[0];
                out[1] = colour[1];
                out[2] = colour[2];
            }
    };
    // No more threads are started than there are rows, since an extra thread would find no row to
    // take.
    run_on_threads(std::min(threads(), preview_h_), work);
}

// The full frame in bands of rows from the bottom, each traced on every core;
// a hold() between two bands stops it.
void GLRayTracer::refine(Scene* scene) {
    const unsigned W = scene->width, H = scene->height;
    // The frame is split into about 32 bands: H=480 gives bands of 15 rows, and an image under 32
    // rows uses one-row bands.
    const unsigned band = std::max(1u, H / 32);
    std::unique_ptr<CastProgram> program = cast_program(scene);
    float* frame = frame_buffer().data();
    // cancel_ is checked only between bands, so hold() waits for at most one band to finish.
    for (unsigned y = 0; y < H && !cancel_; y += band) {
        unsigned end = std::min(H, y + band);
        // Pixels are numbered row-major, so rows y to end-1 are pixels y*W up to end*W. They are
        // written at the same offset, times three floats.
        trace_pixels(scene, static_cast<unsigned long long>(y) * W,
                     static_cast<unsigned long long>(end) * W,
                     frame + static_cast<std::size_t>(y) * W * 3, Progress(), program.get());
        // The release store publishes the band's pixels before render or tick can see the new row
        // count.
        rows_done_.store(end, std::memory_order_release);
    }
}

void draw_frame(Scene* scene, const float* frame, unsigned width, unsigned height,
                std::vector<unsigned char>& pixels) {
    if (!frame) {
        draw_rgb8(scene, nullptr, width, height);
        return;
    }
    // Clamp to 0..1 and quantise as 8-bit image files do (NaN gives 0)
    std::size_t n = static_cast<std::size_t>(width) * height * 3;
    pixels.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        float v = frame[i];
        // NaN fails v > 0 and becomes 0. The cast truncates, so 0.5 gives 127.
        v = v > 0 ? (v < 1 ? v : 1) : 0;
        pixels[i] = static_cast<unsigned char>(v * 255);
    }
    draw_rgb8(scene, pixels.data(), width, height);
}

void draw_rgb8(Scene* scene, const unsigned char* rgb, unsigned width, unsigned height) {
    // Pixels go straight to the window: no depth test, lighting, fog or
    // texturing left over from the preview may touch them
    glPushAttrib(GL_ENABLE_BIT | GL_VIEWPORT_BIT | GL_TRANSFORM_BIT | GL_PIXEL_MODE_BIT);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_LIGHTING);
    glDisable(GL_FOG);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_CULL_FACE);
    // The viewport is set to the window size for the blit; glPushAttrib saved the old one.
    glViewport(0, 0, static_cast<GLsizei>(scene->width), static_cast<GLsizei>(scene->height));
    const auto& bg = scene->background;
    glClearColor(bg[0], bg[1], bg[2], 0.0f);
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    if (rgb) {
        // Row 0 is the bottom row: start at the lower left corner
        glMatrixMode(GL_PROJECTION);
        glPushMatrix();
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glPushMatrix();
        glLoadIdentity();
        // With identity matrices, (-1, -1) is the viewport's lower left corner.
        glRasterPos2f(-1.0f, -1.0f);
        // Rows are 3*width bytes and need not be 4-byte aligned: a width of 5 gives 15-byte rows
        // with no padding.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glPixelZoom(1.0f, 1.0f);
        glDrawPixels(static_cast<GLsizei>(width), static_cast<GLsizei>(height),
                     GL_RGB, GL_UNSIGNED_BYTE, rgb);
        glPopMatrix();
        glMatrixMode(GL_PROJECTION);
        glPopMatrix();
        glMatrixMode(GL_MODELVIEW);
    }
    // This restores the enables, viewport and matrix mode saved above.
    glPopAttrib();
    glFlush();
    glutSwapBuffers();
}
