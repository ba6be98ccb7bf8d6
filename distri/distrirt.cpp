/*
 * Traces one frame of the scene's current view on the render farm. allocate keeps the float buffer
 * matched to the scene's size. trace opens a MasterLink and sends the settings, the camera and a
 * render request for frame 0. It then copies each RESULTS chunk into the buffer, reporting
 * progress and calling render, until the first DONE. get_pixel reads the buffer back.
 */
#include "distri/distrirt.h"

#include <algorithm>
#include <iostream>
#include <memory>

#include "net/protocol.h"

DistriRayTracer::DistriRayTracer(unsigned subsampling, std::string scene_file, std::string host)
    : scene_file_(std::move(scene_file)), subsampling_(subsampling) {
    link_.host = std::move(host);
}

void DistriRayTracer::allocate(unsigned width, unsigned height) {
    // Three floats per pixel, all zero, so pixels not yet reported read as black.
    frame_.assign(3 * std::size_t(width) * height, 0.0f);
    width_ = width;
    height_ = height;
}

void DistriRayTracer::initialise(Scene* scene) { allocate(scene->width, scene->height); }

void DistriRayTracer::clean_up(Scene* /*scene*/) {
    frame_.clear();
    frame_.shrink_to_fit();
    width_ = height_ = 0;
}

void DistriRayTracer::resized(Scene* scene) { allocate(scene->width, scene->height); }

void DistriRayTracer::render(Scene* /*scene*/) {}

void DistriRayTracer::regen(Scene* scene) { trace(scene); }

DistriRayTracer::vec3 DistriRayTracer::get_pixel(Scene* /*scene*/, unsigned x, unsigned y) {
    if (x >= width_ || y >= height_ || frame_.empty()) return vec3(0, 0, 0);
    const float* p = &frame_[3 * (std::size_t(y) * width_ + x)];
    return vec3(p[0], p[1], p[2]);
}

bool DistriRayTracer::trace(Scene* scene) {
    // Reallocating on a size change also clears the previous frame.
    if (frame_.empty() || width_ != scene->width || height_ != scene->height)
        allocate(scene->width, scene->height);
    const unsigned pixels = width_ * height_;

    MasterLink link(link_);
    if (!link.open()) return false;
    link.send_settings(scene_file_, width_, height_, subsampling_);
    link.send_camera(*scene->camera);
    link.send_render(0);
    std::cout << "Waiting for chunks... " << std::flush;

    unsigned arrived = 0;
    MasterEvents events;
    events.results = [&](unsigned frame, unsigned start, unsigned end, const float* rgb) {
        // Only frame 0 was asked for: anything else is a stale report
        if (frame != 0) return true;
        // start is a pixel index, so the chunk's floats begin at 3 × start.
        std::copy(rgb, rgb + 3 * std::size_t(end - start), frame_.begin() + 3 * std::size_t(start));
        arrived += end - start;
        // Overlapping or repeated chunks can push arrived past the frame's pixel count, so the
        // reported count is capped at the total.
        if (progress_) progress_(std::min(arrived, pixels), pixels);
        render(scene);
        return true;
    };
    // The first DONE of any frame ends receive. No chunks_sent handler is set, so those notices
    // are skipped.
    events.done = [](unsigned) { return false; };
    const bool ok = link.receive(pixels, events);
    link.close();
    return ok;
}
