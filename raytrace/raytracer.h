// The local ray tracer: primary rays from the scene's camera, s x s samples
// per pixel averaged into a frame buffer of RGB floats. It computes the frame
// only; showing it is the business of a subclass that overrides render().
#pragma once

#include <functional>
#include <vector>

#include "scene/cgmath.h"
#include "scene/mesh.h"
#include "scene/ray.h"
#include "scene/scene.h"
#include "scene/threadshare.h"

class CastProgram;
struct Casting;

class RayTracer : public SceneRenderer {
public:
    using vec3 = cgmath::Vec<3, float>;
    // Called now and then during a trace with the pixels done so far and the
    // total, from whichever thread finished a block (one call at a time).
    using Progress = std::function<void(unsigned long long done, unsigned long long total)>;

    // `subsampling` samples per pixel along each axis (0: every pixel black).
    // Traces with as many threads as the machine has cores.
    explicit RayTracer(unsigned int subsampling);

    // Allocates the frame buffer for the scene's size and traces it.
    void initialise(Scene* scene) override;
    // Releases the frame buffer.
    void clean_up(Scene* scene) override;
    // Traces every pixel of the scene's current size into the frame buffer.
    void regen(Scene* scene) override;
    // Draws nothing here: a display subclass shows image().
    void render(Scene* scene) override;
    // Resizes the frame buffer to the scene's new size; the contents stay
    // undefined until the next regen.
    void resized(Scene* scene) override;
    // Pixel (x, y) of the last regen, row 0 at the bottom; black outside the
    // frame buffer.
    vec3 get_pixel(Scene* scene, unsigned int x, unsigned int y) override;

    // Primary ray through image-plane position (px, py), in pixels from the
    // lower left corner. The direction is not normalised.
    Ray create_ray(const Scene* scene, float px, float py) const;
    // What primary rays share: the camera's position, viewing vector, unit
    // right and up vectors, and the image plane's height at the look-at
    // point. View(scene).ray(px, py) is create_ray(scene, px, py); callers
    // casting many primary rays make the view once.
    struct View {
        explicit View(const Scene* scene);
        // Inline: a ray returned through memory and read back at once in
        // other pieces would stall on store forwarding
        Ray ray(float px, float py) const {
            if (!valid) return Ray{vec3(0, 0, 0), vec3(0, 0, 0)};
            float a = (2 * px / W - 1) * (h * W / H) * 0.5f;
            float b = h * (2 * py / H - 1) * 0.5f;
            return Ray{position, d + a * right + b * up};
        }
        bool valid = false;  // a scene without a camera casts zero rays
        float W = 0, H = 0, h = 0;
        vec3 position, d, right, up;
    };
    // Average of the s x s samples of pixel `index` = y x width + x, taken on a
    // grid whose first sample is the pixel's lower left corner. `program`,
    // when given for this scene, carries the rays (with the fast walk).
    vec3 gen_pixel(Scene* scene, unsigned int index, const CastProgram* program = nullptr) const;

    // Traces pixels [first, end) of the scene's frame into out[0 .. 3 (end -
    // first)), with threads() threads. The floats are the same as gen_pixel's,
    // for every thread count. Returns the number of rays cast. `program`, when
    // given for this scene, saves gathering the scene's shapes again (callers
    // that trace one scene in many pieces keep one).
    unsigned long long trace_pixels(Scene* scene, unsigned long long first,
                                    unsigned long long end, float* out,
                                    const Progress& progress = Progress(),
                                    const CastProgram* program = nullptr) const;

    unsigned int subsampling() const { return subsampling_; }
    void set_subsampling(unsigned int s) { subsampling_ = s; }
    unsigned int threads() const { return threads_; }
    // 0 means the number of cores.
    void set_threads(unsigned int n);
    // How triangle sets are walked, and whether traces gather the scene's
    // shapes into a program (fast) or walk the graph (plain): the plain walk
    // is the reference that tests compare the fast paths with.
    Walk walk() const { return walk_; }
    void set_walk(Walk walk) { walk_ = walk; }
    // Reported during regen.
    void set_progress(Progress progress) { progress_ = std::move(progress); }

    // The frame buffer: image_width() x image_height() RGB triples, pixel
    // index y x width + x, row 0 at the bottom; null before initialise and
    // after clean_up.
    const float* image() const { return frame_.empty() ? nullptr : frame_.data(); }
    const std::vector<float>& frame() const { return frame_; }
    unsigned int image_width() const { return width_; }
    unsigned int image_height() const { return height_; }
    // Rays cast by the last regen: primary, reflected, refracted and shadow rays.
    unsigned long long rays_cast() const { return rays_; }

protected:
    // The frame buffer for subclasses that fill it in pieces, at the size of
    // the last initialise, resized or regen.
    std::vector<float>& frame_buffer() { return frame_; }

private:
    vec3 gen_pixel(Scene* scene, unsigned int index, const View& view, const Casting& casting) const;

    void allocate(unsigned int width, unsigned int height);

    unsigned int subsampling_;
    unsigned int threads_;
    std::vector<float> frame_;
    unsigned int width_ = 0, height_ = 0;
    unsigned long long rays_ = 0;
    Progress progress_;
    Walk walk_ = Walk::fast;
};
