// DistriRayTracer: one frame of the current view, traced by the render farm.
// It fills a frame buffer chunk by chunk and calls render() after each chunk;
// showing the buffer is the business of a display subclass.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "distri/master.h"
#include "scene/scene.h"

class DistriRayTracer : public SceneRenderer {
public:
    using vec3 = cgmath::Vec<3, float>;
    // Pixels arrived so far and the frame's pixels, after each chunk.
    using Progress = std::function<void(unsigned done, unsigned total)>;

    DistriRayTracer(unsigned subsampling, std::string scene_file, std::string host);

    // Allocates a black frame buffer for the scene's size.
    void initialise(Scene* scene) override;
    void clean_up(Scene* scene) override;
    // One distributed frame; see trace().
    void regen(Scene* scene) override;
    // Draws nothing here.
    void render(Scene* scene) override;
    void resized(Scene* scene) override;
    // Pixel (x, y), row 0 at the bottom; black outside the frame buffer.
    vec3 get_pixel(Scene* scene, unsigned x, unsigned y) override;

    // Asks the server for one frame of the scene's size through its camera
    // and waits until every chunk has arrived. True when the server reported
    // the frame done.
    bool trace(Scene* scene);

    void set_port(unsigned short port) { link_.port = port; }
    // Seconds without any message from the server before giving up; 0 waits
    // for ever.
    void set_timeout(unsigned seconds) { link_.timeout = seconds; }
    void set_progress(Progress progress) { progress_ = std::move(progress); }

    // RGB floats, pixel index y x width + x, row 0 at the bottom; null before
    // initialise and after clean_up.
    const float* image() const { return frame_.empty() ? nullptr : frame_.data(); }
    unsigned image_width() const { return width_; }
    unsigned image_height() const { return height_; }

private:
    void allocate(unsigned width, unsigned height);

    std::vector<float> frame_;
    std::string scene_file_;
    MasterSettings link_;
    unsigned subsampling_;
    unsigned width_ = 0, height_ = 0;
    Progress progress_;
};
