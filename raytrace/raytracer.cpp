#include "raytrace/raytracer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>

#include "raytrace/raycaster.h"
#include "raytrace/rayshading.h"
#include "scene/camera.h"
#include "scene/mesh.h"

namespace {

// Pixels handed to a thread at a time: small enough to balance the load at
// the end of a frame, large enough to keep the shared counter cold.
constexpr unsigned long long BLOCK = 64;

}  // namespace

RayTracer::RayTracer(unsigned int subsampling) : subsampling_(subsampling), threads_(default_thread_count()) {}

void RayTracer::set_threads(unsigned int n) { threads_ = n ? n : default_thread_count(); }

void RayTracer::allocate(unsigned int width, unsigned int height) {
    frame_.assign(static_cast<std::size_t>(width) * height * 3, 0.0f);
    frame_.shrink_to_fit();
    width_ = width;
    height_ = height;
}

void RayTracer::initialise(Scene* scene) {
    allocate(scene->width, scene->height);
    regen(scene);
}

void RayTracer::clean_up(Scene* /*scene*/) {
    frame_.clear();
    frame_.shrink_to_fit();
    width_ = height_ = 0;
}

void RayTracer::regen(Scene* scene) {
    if (width_ != scene->width || height_ != scene->height || frame_.empty())
        allocate(scene->width, scene->height);
    rays_ = trace_pixels(scene, 0, static_cast<unsigned long long>(width_) * height_,
                         frame_.data(), progress_);
}

void RayTracer::render(Scene* /*scene*/) {}

void RayTracer::resized(Scene* scene) { allocate(scene->width, scene->height); }

RayTracer::vec3 RayTracer::get_pixel(Scene* /*scene*/, unsigned int x, unsigned int y) {
    if (x >= width_ || y >= height_ || frame_.empty()) return vec3(0, 0, 0);
    const float* p = &frame_[(static_cast<std::size_t>(y) * width_ + x) * 3];
    return vec3(p[0], p[1], p[2]);
}

// Pinhole camera whose image plane passes through the look-at point; pi is
// taken as 3.1416 in the field of view.
RayTracer::View::View(const Scene* scene) {
    const Camera* cam = scene->camera;
    if (!cam) return;
    valid = true;
    W = static_cast<float>(scene->width);
    H = static_cast<float>(scene->height);
    position = cam->position;
    d = cam->look_at - cam->position;
    right = cgmath::normalize(cgmath::Vec_Cross(d, cam->up));
    up = cgmath::normalize(cgmath::Vec_Cross(right, d));
    h = 2 * cgmath::length(d) * static_cast<float>(std::tan(cam->fovy * 0.008726666666666667));
}

Ray RayTracer::create_ray(const Scene* scene, float px, float py) const {
    return View(scene).ray(px, py);
}

RayTracer::vec3 RayTracer::gen_pixel(Scene* scene, unsigned int index, const CastProgram* program) const {
    return gen_pixel(scene, index, View(scene), Casting{walk_ == Walk::fast ? program : nullptr, walk_});
}

RayTracer::vec3 RayTracer::gen_pixel(Scene* scene, unsigned int index, const View& view,
                                     const Casting& casting) const {
    vec3 sum(0, 0, 0);
    const unsigned int W = scene->width, s = subsampling_;
    if (W == 0 || s == 0) return sum;
    const unsigned int x = index % W, y = index / W;
    const float weight = 1.0f / static_cast<float>(s * s);
    // Row by row of the sub-grid, bottom row first
    for (unsigned int i = 0; i < s * s; ++i) {
        float px = static_cast<float>(x) + static_cast<float>(i % s) / static_cast<float>(s);
        float py = static_cast<float>(y) + static_cast<float>(i / s) / static_cast<float>(s);
        RayColor rc(view.ray(px, py), 0, casting);
        scene->accept(&rc);
        sum += weight * rc.colour;
    }
    return sum;
}

// Blocks of pixels go to the threads from a shared counter. Each pixel's
// floats depend on nothing but the pixel and the read-only scene, so the
// result is the same for any thread count and any interleaving.
unsigned long long RayTracer::trace_pixels(Scene* scene, unsigned long long first,
                                           unsigned long long end, float* out,
                                           const Progress& progress,
                                           const CastProgram* given) const {
    if (end <= first) return 0;
    const unsigned long long total = end - first;
    const unsigned long long blocks = (total + BLOCK - 1) / BLOCK;

    std::atomic<unsigned long long> next{0}, done{0}, rays{0};
    std::mutex progress_mutex;

    // The graph's walk recorded once for all threads; the plain walk walks
    // the graph
    std::unique_ptr<CastProgram> own;
    const CastProgram* program = nullptr;
    if (walk_ == Walk::fast) {
        if (!given || given->scene != scene) own = std::make_unique<CastProgram>(scene);
        program = own ? own.get() : given;
    }

    // The camera's frame, once for all pixels
    const View view(scene);

    auto work = [&] {
        ShadowHints hints;
        const Casting casting{program, walk_, program ? &hints : nullptr};
        unsigned long long before = rays_cast_by_this_thread();
        for (;;) {
            unsigned long long b = next.fetch_add(1, std::memory_order_relaxed);
            if (b >= blocks) break;
            unsigned long long lo = first + b * BLOCK, hi = std::min(end, lo + BLOCK);
            float* o = out + (lo - first) * 3;
            for (unsigned long long j = lo; j < hi; ++j, o += 3) {
                vec3 c = gen_pixel(scene, static_cast<unsigned int>(j), view, casting);
                o[0] = c[0];
                o[1] = c[1];
                o[2] = c[2];
            }
            unsigned long long now = done.fetch_add(hi - lo) + (hi - lo);
            if (progress) {
                std::lock_guard<std::mutex> lock(progress_mutex);
                progress(now, total);
            }
        }
        rays.fetch_add(rays_cast_by_this_thread() - before);
    };

    run_on_threads(std::min<unsigned long long>(threads_, blocks), work);
    return rays.load();
}
