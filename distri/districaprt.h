// DistriRayCaptor: a sequence of frames traced by the render farm while the
// camera orbits, each finished frame written as an image file.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "distri/master.h"
#include "scene/scene.h"

class DistriRayCaptor : public SceneRenderer {
public:
    // Writes one finished frame (RGB bytes, top row first); false on failure.
    using Writer = std::function<bool(const std::string& file, unsigned char* rgb,
                                      unsigned width, unsigned height)>;

    DistriRayCaptor(unsigned subsampling, std::string scene_file, std::string host);

    void initialise(Scene*) override {}
    void clean_up(Scene*) override {}
    // Renders and writes the sequence; see capture().
    void regen(Scene* scene) override;
    void render(Scene*) override {}
    void resized(Scene*) override {}

    // Asks for frame_count() frames, turning the scene camera by 2 pi /
    // frames about its orbit centre between two frames, and writes each frame
    // when the server reports it done. True when every frame was written.
    bool capture(Scene* scene);

    // 25 per second of ZOL_DURATION, else 25; set_frames overrides.
    unsigned frame_count() const { return frames_; }
    void set_frames(unsigned frames) { frames_ = frames; }
    // printf-like: one %d, optionally with a zero flag and width ("frame_%05d.jpg").
    void set_pattern(std::string pattern) { pattern_ = std::move(pattern); }
    // JPEG at quality 95 unless set.
    void set_writer(Writer writer) { writer_ = std::move(writer); }
    void set_port(unsigned short port) { link_.port = port; }
    void set_timeout(unsigned seconds) { link_.timeout = seconds; }

    // Frames written by the last capture, in order of completion.
    const std::vector<std::string>& written() const { return written_; }

private:
    std::vector<std::vector<unsigned char>> images_;  // by frame number; empty once written
    std::string scene_file_;
    MasterSettings link_;
    unsigned subsampling_;
    unsigned frames_;
    std::string pattern_ = "frame_%05d.jpg";
    Writer writer_;
    std::vector<std::string> written_;
};

// The frame count of ZOL_DURATION (25 frames a second), 25 when unset; a
// value that is not a positive whole number of seconds is reported and gives 25.
unsigned sequence_frames_from_env();

// The file name of frame f: `pattern` with its one %d conversion (flags "0"
// and a width allowed) replaced; "%%" stands for "%". Empty when the pattern
// has no such conversion, more than one, or any other.
std::string frame_file_name(const std::string& pattern, unsigned f);

// A colour component as a byte: above 1 gives 255, below 0 (or NaN) 0, else
// truncated v x 255.
inline unsigned char component_byte(float v) {
    if (!(v > 0)) return 0;
    if (v > 1) v = 1;
    return static_cast<unsigned char>(v * 255);
}
