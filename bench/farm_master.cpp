// farm_master: times one frame computed by the render farm.
//   farm_master [--width W] [--height H] [--subsampling S] SCENE [OUT.pfm]
// It asks the server on this machine (ZOL_PORT) for a 1 x 1 frame first, so
// that every worker has loaded the scene, then for the W x H frame, and prints
// the seconds from "RENDER" to "DONE". OUT.pfm receives the frame's floats.
#include "net/client.h"
#include "net/protocol.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

// Outcome of one wait_for_frame: done is true only when DONE named the awaited frame, and results
// counts the chunks copied into the buffer.
struct FrameStats {
    bool done = false;
    unsigned results = 0;
};

// Reads messages with no time limit until DONE. Any other command, a chunk of another frame, a
// range outside the buffer or a failed read of the floats ends the wait with done false. pixels
// holds three floats per pixel and must be sized for the whole frame.
FrameStats wait_for_frame(Client& m, unsigned frame, std::vector<float>& pixels) {
    FrameStats s;
    for (;;) {
        std::string command = m.recv_string();
        if (command == Protocol::CHUNKS_SENT)
            continue;
        if (command == Protocol::DONE) {
            // A DONE for another frame also ends the wait, with done false.
            s.done = m.recv_uint() == frame;
            return s;
        }
        if (command != Protocol::RESULTS)
            return s;
        unsigned f = m.recv_uint(), start = m.recv_uint(), end = m.recv_uint();
        // The size_t product keeps 3 × end from wrapping. For the 1 x 1 warm-up frame (3 floats),
        // end may be at most 1.
        if (f != frame || start > end || 3 * std::size_t(end) > pixels.size())
            return s;
        std::unique_ptr<float[]> p(m.recv_results(3 * (end - start)));
        if (!p)
            return s;
        // 12 bytes per pixel: three 4-byte floats.
        std::memcpy(&pixels[3 * std::size_t(start)], p.get(), 12 * std::size_t(end - start));
        ++s.results;
    }
}

// No checking is done: text without leading digits gives 0, which the width and height test below
// refuses. A subsampling of 0 is sent as it is.
unsigned number(const char* text) { return static_cast<unsigned>(std::strtoul(text, nullptr, 10)); }

}  // namespace

int main(int argc, char** argv) {
    unsigned width = 320, height = 240, subsampling = 1;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // An option is taken only when a value follows it; otherwise it is counted as a file name,
        // like any other argument.
        if (i + 1 < argc && arg == "--width")
            width = number(argv[++i]);
        else if (i + 1 < argc && arg == "--height")
            height = number(argv[++i]);
        else if (i + 1 < argc && arg == "--subsampling")
            subsampling = number(argv[++i]);
        else
            files.push_back(arg);
    }
    if (files.empty() || files.size() > 2 || width == 0 || height == 0) {
        std::cerr << "Usage: farm_master [--width W] [--height H] [--subsampling S] SCENE [OUT.pfm]"
                  << std::endl;
        return 2;
    }
    ignore_sigpipe();

    Client m(server_port(), "localhost");
    m.open();
    m.send_string(Protocol::ZOL_AUTH);
    if (m.recv_string() != Protocol::ACK)
        return 1;
    m.send_string(Protocol::SCENE);
    m.send_string(files[0]);
    m.send_string(Protocol::SUBSAMPLING);
    m.send_uint(subsampling);
    m.send_string(Protocol::RESOLUTION);
    // The 1 x 1 frame 0 makes the workers load the scene, so loading time is kept out of the timed
    // frame.
    m.send_uint(1);
    m.send_uint(1);
    m.send_string(Protocol::RENDER);
    m.send_uint(0);
    std::vector<float> one(3);
    if (!wait_for_frame(m, 0, one).done)
        return 1;

    // Only the resolution is sent again; the scene and subsampling are not repeated.
    m.send_string(Protocol::RESOLUTION);
    m.send_uint(width);
    m.send_uint(height);
    std::vector<float> pixels(3 * std::size_t(width) * height);
    // Timing starts just before RENDER is sent and ends when wait_for_frame returns.
    auto start = std::chrono::steady_clock::now();
    m.send_string(Protocol::RENDER);
    m.send_uint(1);
    FrameStats s = wait_for_frame(m, 1, pixels);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    m.send_string(Protocol::ZOL_CLOSE);
    if (!s.done)
        return 1;

    std::fprintf(stderr, "frame: %u x %u, %u results, %.3f s\n", width, height, s.results, seconds);
    if (files.size() == 2) {
        FILE* out = std::fopen(files[1].c_str(), "wb");
        if (out == nullptr)
            return 1;
        // Portable float map header for a colour image. The negative scale marks little-endian
        // floats, which follow in the order the pixels array holds them.
        std::fprintf(out, "PF\n%u %u\n-1.0\n", width, height);
        bool ok = std::fwrite(pixels.data(), 4, pixels.size(), out) == pixels.size();
        // fclose is checked as well, since buffered data may fail to reach the file only then.
        ok = std::fclose(out) == 0 && ok;
        if (!ok)
            return 1;
    }
    return 0;
}
