// Test helpers for the render farm's dialogue: a master played by the test,
// the frames it collects, and references rendered locally.
#ifndef ZOL_TESTS_FARM_MASTER_H
#define ZOL_TESTS_FARM_MASTER_H

#include "net/camerablock.h"
#include "scene/camera.h"
#include "sdl/scenebuilder.h"
#include "sdl/sdlparser.h"
#include "tests/farm/farm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace farm {

inline const std::string EXAMPLE = std::string(ZOL_EXAMPLES) + "/basic.sdl";
using Range = std::pair<unsigned, unsigned>;

// The camera block of one of a scene file's cameras.
inline CameraBlock camera_block(const std::string& scene, const std::string& name) {
    SDLParser parser;
    SceneBuilder builder(nullptr, 0, 0, "");
    parser.add_handler(&builder);
    CameraBlock block;
    if (!parser.try_parse(scene).empty())
        return block;
    const Camera* c = builder.cameras.lookup(name);
    for (int i = 0; i < 3; ++i) {
        block.position[i] = c->position[i];
        block.look_at[i] = c->look_at[i];
        block.up[i] = c->up[i];
    }
    block.fovy = c->fovy;
    block.aspect = c->aspect;
    return block;
}

// A frame as the master saw it.
struct Frame {
    std::vector<float> pixels;  // 3 floats per pixel; NaN where nothing arrived
    std::vector<Range> ranges;  // of each "RESULTS", in order of arrival
    int chunks_sent = 0;
    bool done = false;
    unsigned done_frame = 0;
    std::string unexpected;  // the command that ended the wait, if not "DONE"

    explicit Frame(unsigned pixel_count) : pixels(3 * std::size_t(pixel_count), NAN) {}

    std::vector<Range> sorted_ranges() const {
        std::vector<Range> r = ranges;
        std::sort(r.begin(), r.end());
        return r;
    }
    // Every pixel arrived exactly once.
    bool covered_once() const {
        unsigned next = 0;
        for (const Range& r : sorted_ranges()) {
            if (r.first != next)
                return false;
            next = r.second;
        }
        return next == pixels.size() / 3;
    }
};

inline void greet_as_master(Client& m) {
    m.send_string(Protocol::ZOL_AUTH);
    ASSERT_EQ(m.recv_string(), Protocol::ACK);
}

inline void send_settings(Client& m, const std::string& scene, unsigned w, unsigned h, unsigned s) {
    m.send_string(Protocol::SCENE);
    m.send_string(scene);
    m.send_string(Protocol::RESOLUTION);
    m.send_uint(w);
    m.send_uint(h);
    m.send_string(Protocol::SUBSAMPLING);
    m.send_uint(s);
}

inline void send_render(Client& m, unsigned frame) {
    m.send_string(Protocol::RENDER);
    m.send_uint(frame);
}

// Receives one message of the frame; false once "DONE" or anything
// unexpected came.
inline bool receive_one(Client& m, Frame& f, unsigned frame) {
    std::string command = m.recv_string();
    if (command == Protocol::CHUNKS_SENT) {
        ++f.chunks_sent;
        return true;
    }
    if (command == Protocol::DONE) {
        f.done_frame = m.recv_uint();
        f.done = true;
        return false;
    }
    if (command != Protocol::RESULTS) {
        f.unexpected = command.empty() ? "(nothing)" : command;
        return false;
    }
    unsigned fr = m.recv_uint(), start = m.recv_uint(), end = m.recv_uint();
    if (fr != frame || start >= end || end > f.pixels.size() / 3) {
        f.unexpected = "RESULTS " + std::to_string(fr) + " " + std::to_string(start) + " " +
                       std::to_string(end);
        return false;
    }
    float* p = m.recv_results(3 * (end - start));
    if (p == nullptr) {
        f.unexpected = "(no floats)";
        return false;
    }
    std::copy(p, p + 3 * (end - start), f.pixels.begin() + 3 * std::size_t(start));
    delete[] p;
    f.ranges.emplace_back(start, end);
    return true;
}

inline Frame collect(Client& m, unsigned pixel_count, unsigned frame) {
    Frame f(pixel_count);
    while (receive_one(m, f, frame)) {
    }
    return f;
}

// The floats of a Portable Float Map, bottom row first.
inline std::vector<float> read_pfm(const std::string& path, unsigned w, unsigned h) {
    std::string data = slurp(path);
    std::size_t pos = 0;
    for (int line = 0; line < 3 && pos != std::string::npos; ++line)
        pos = data.find('\n', pos) + 1;
    std::vector<float> floats(3 * std::size_t(w) * h);
    if (pos == 0 || data.size() - pos != floats.size() * 4)
        return {};
    std::memcpy(floats.data(), data.data() + pos, floats.size() * 4);
    return floats;
}

inline bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * 4) == 0;
}

// A program that ended cleanly: status 0 and no sanitizer report.
inline void expect_clean_exit(int status, const std::string& err, const char* who) {
    EXPECT_EQ(status, 0) << who << ":\n" << err;
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << who << ":\n" << err;
}

// Stops the farm: SIGINT ends the server cleanly, and every worker then
// loses its connection and shuts down with status 0.
inline void stop_farm(Farm& farm) {
    expect_clean_exit(farm.stop(), farm.server_err(), "server");
    for (std::size_t i = 0; i < farm.worker_count(); ++i) {
        expect_clean_exit(farm.worker(i).wait(), farm.worker(i).err(), "worker");
        EXPECT_NE(farm.worker(i).out().find("Shutting down\n"), std::string::npos);
    }
}


}  // namespace farm

#endif  // ZOL_TESTS_FARM_MASTER_H
