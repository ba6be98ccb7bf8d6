/*
 * Captures an orbiting sequence through the render farm. capture opens one MasterLink and requests
 * frame 0. On each CHUNKS_SENT from the server it turns the camera and requests the next frame.
 * RESULTS chunks are converted to bytes in a buffer for their frame, and each DONE writes that
 * frame through the writer and frees its buffer. frame_file_name builds each file name from the
 * pattern, and sequence_frames_from_env gives the default frame count.
 */
#include "distri/districaprt.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "net/protocol.h"
#include "scene/camera.h"
#include "viewer/jpeg.h"

unsigned sequence_frames_from_env() {
    const char* v = std::getenv("ZOL_DURATION");
    if (!v) return 25;
    char* end = nullptr;
    errno = 0;
    long seconds = std::strtol(v, &end, 10);
    if (end == v || *end != '\0' || errno == ERANGE || seconds <= 0 || seconds > 24 * 3600) {
        std::cerr << "ZOL_DURATION must be a whole number of seconds, not \"" << v
                  << "\": capturing 25 frames" << std::endl;
        return 25;
    }
    // 25 frames a second, so "4" gives 100 frames. The limit of 86400 seconds keeps the product at
    // most 2160000.
    return static_cast<unsigned>(seconds * 25);
}

// For example, "frame_%05d.jpg" with f 7 gives "frame_00007.jpg". Without the zero flag, spaces
// pad instead: "%5d" with 42 gives "   42".
std::string frame_file_name(const std::string& pattern, unsigned f) {
    std::string out;
    int conversions = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') {
            out += pattern[i];
            continue;
        }
        if (++i == pattern.size()) return "";
        if (pattern[i] == '%') {
            out += '%';
            continue;
        }
        bool zero = false;
        if (pattern[i] == '0') {
            zero = true;
            ++i;
        }
        unsigned width = 0;
        // The width stops growing once it reaches 100, so a long run of digits cannot overflow; a
        // width of 100 or more is refused just below.
        while (i < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[i])) &&
               width < 100)
            width = width * 10 + (pattern[i++] - '0');
        // Refused here: a pattern ending after the flag or width, any conversion letter other than
        // d, and a second %d.
        if (i == pattern.size() || pattern[i] != 'd' || width >= 100 || ++conversions > 1)
            return "";
        std::string digits = std::to_string(f);
        if (digits.size() < width) digits.insert(0, width - digits.size(), zero ? '0' : ' ');
        out += digits;
    }
    return conversions == 1 ? out : "";
}

DistriRayCaptor::DistriRayCaptor(unsigned subsampling, std::string scene_file, std::string host)
    : scene_file_(std::move(scene_file)),
      subsampling_(subsampling),
      frames_(sequence_frames_from_env()) {
    link_.host = std::move(host);
    // write_JPEG_file takes the height before the width.
    writer_ = [](const std::string& file, unsigned char* rgb, unsigned w, unsigned h) {
        return write_JPEG_file(rgb, static_cast<int>(h), static_cast<int>(w), file.c_str(), 95);
    };
}

void DistriRayCaptor::regen(Scene* scene) { capture(scene); }

bool DistriRayCaptor::capture(Scene* scene) {
    written_.clear();
    images_.clear();
    const unsigned W = scene->width, H = scene->height, F = frames_;
    const unsigned pixels = W * H;
    // Nothing to capture counts as success and opens no connection.
    if (F == 0 || pixels == 0) return true;
    // The pattern is checked once, with frame 0, before any connection is made.
    if (frame_file_name(pattern_, 0).empty()) {
        std::cerr << "Frame file pattern \"" << pattern_ << "\" needs exactly one %d" << std::endl;
        return false;
    }

    MasterLink link(link_);
    if (!link.open()) return false;
    link.send_settings(scene_file_, W, H, subsampling_);
    // Frame 0 goes through the camera as it is now, like every later frame
    link.send_camera(*scene->camera);
    link.send_render(0);
    // images_ is indexed by frame number, and a buffer is added for each frame at the moment it is
    // requested.
    images_.emplace_back(3 * std::size_t(pixels), 0);
    unsigned requested = 0, finished = 0;
    bool failed = false;

    MasterEvents events;
    // Pixel p is column p % W of row p / W, counted from the bottom; the row is flipped so the
    // image is stored top row first. With W 4 and H 3, pixel 0 lands at byte 3 × (0 + 2 × 4) = 24,
    // the start of the last row.
    events.results = [&](unsigned f, unsigned start, unsigned end, const float* rgb) {
        // A frame never asked for, or already written, is ignored
        if (f >= images_.size() || images_[f].empty()) return true;
        unsigned char* image = images_[f].data();
        for (unsigned p = start; p < end; ++p, rgb += 3) {
            unsigned x = p % W, y = p / W;
            unsigned char* dst = image + 3 * (x + std::size_t(H - 1 - y) * W);
            for (int c = 0; c < 3; ++c) dst[c] = component_byte(rgb[c]);
        }
        return true;
    };
    // Each CHUNKS_SENT triggers the next request, so a frame is requested while earlier ones may
    // still be tracing. requested counts these notices, and requests stop at F. The turn of 2 pi /
    // F (14.4 degrees for 25 frames) is applied before the camera is sent.
    events.chunks_sent = [&] {
        ++requested;
        if (requested < F) {
            scene->camera->orbit_h(static_cast<float>(2.0 * M_PI / F));
            link.send_camera(*scene->camera);
            link.send_render(requested);
            images_.emplace_back(3 * std::size_t(pixels), 0);
        }
        return true;
    };
    events.done = [&](unsigned f) {
        if (f >= images_.size() || images_[f].empty()) return true;
        ++finished;
        std::string name = frame_file_name(pattern_, f);
        std::cout << "Writing " << name << std::endl;
        if (writer_(name, images_[f].data(), W, H))
            written_.push_back(name);
        else
            failed = true;
        // Freeing the buffer also marks the frame as written, so late results or a second DONE for
        // it are ignored.
        images_[f].clear();
        images_[f].shrink_to_fit();
        // Returning false once all F frames are done makes receive return.
        return finished < F;
    };
    if (!link.receive(pixels, events)) failed = true;
    link.close();
    images_.clear();
    // Success needs every frame written, with no failed write and no broken connection.
    return !failed && finished == F;
}
