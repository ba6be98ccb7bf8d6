// The masters' pure parts: frame file names, colour bytes, paths.
#include "distri/districaprt.h"
#include "distri/master.h"

#include "net/peer.h"
#include "net/protocol.h"
#include "scene/camera.h"
#include "tests/net/loopback.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <thread>
#include <utility>
#include <vector>

// Each case pairs a pattern and frame number with the expected name. The accepted cases allow
// exactly one integer conversion, with an optional zero flag and width, and treat "%%" as a
// literal percent. The width is a minimum, not a limit: 123456 under "%05d" keeps all six digits.
// A pattern with no conversion, two conversions, a conversion other than d, a trailing lone
// percent, or an unrepresentable width yields "".
TEST(FrameFileName, Patterns) {
    struct Case {
        const char* pattern;
        unsigned frame;
        const char* name;  // "" when the pattern is refused
    };
    const Case cases[] = {
        {"frame_%05d.jpg", 7, "frame_00007.jpg"},
        {"frame_%05d.jpg", 123456, "frame_123456.jpg"},
        {"out/%d.png", 12, "out/12.png"},
        {"a%3db.jpg", 5, "a  5b.jpg"},
        {"100%%_%02d.jpg", 3, "100%_03.jpg"},
        {"frame.jpg", 1, ""},
        {"%d_%d.jpg", 1, ""},
        {"%s.jpg", 1, ""},
        {"%05x.jpg", 1, ""},
        {"frame_%", 1, ""},
        {"%999999999999d.jpg", 1, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(frame_file_name(c.pattern, c.frame), c.name) << c.pattern;
}

// Above 1 saturates, below 0 and NaN give 0, the rest is truncated.
TEST(ComponentByte, ClampsAndTruncates) {
    EXPECT_EQ(component_byte(1.5f), 255);
    EXPECT_EQ(component_byte(1.0f), 255);
    // 0.5 * 255 = 127.5 becomes 127, not 128, so the value is truncated rather than rounded.
    EXPECT_EQ(component_byte(0.5f), 127);
    EXPECT_EQ(component_byte(0.0f), 0);
    EXPECT_EQ(component_byte(-0.5f), 0);
    EXPECT_EQ(component_byte(-1e30f), 0);
    EXPECT_EQ(component_byte(NAN), 0);
    // Infinity counts as above 1 and saturates, unlike NaN, which gives 0.
    EXPECT_EQ(component_byte(INFINITY), 255);
}

TEST(SequenceFrames, FromDuration) {
    struct Case {
        const char* value;  // null: unset
        unsigned frames;
    };
    // Only a positive whole number is taken: "2" gives 50, i.e. 25 frames per unit. Zero,
    // negative, non-numeric and trailing junk ("2x") all fall back to the unset default of 25.
    const Case cases[] = {{nullptr, 25}, {"2", 50}, {"1", 25}, {"0", 25}, {"-3", 25},
                          {"abc", 25}, {"2x", 25}};
    for (const Case& c : cases) {
        if (c.value)
            setenv("ZOL_DURATION", c.value, 1);
        else
            unsetenv("ZOL_DURATION");
        EXPECT_EQ(sequence_frames_from_env(), c.frames) << (c.value ? c.value : "unset");
    }
    // The loop leaves ZOL_DURATION set to the last case, so it is cleared here to keep it out of
    // later tests in this process.
    unsetenv("ZOL_DURATION");
}

TEST(AbsolutePath, NamesTheSameFile) {
    EXPECT_EQ(absolute_path("/a/b.sdl"), "/a/b.sdl");
    std::string made = absolute_path("./x/b.sdl");
    ASSERT_FALSE(made.empty());
    EXPECT_EQ(made[0], '/');
    // The last 8 characters show that the leading "./" is dropped and the rest of the relative
    // path is kept under the current folder.
    EXPECT_EQ(made.substr(made.size() - 8), "/x/b.sdl");
}

// The captor against a played server: frame numbers it never asked for, and
// a second "DONE" for a frame already written, are ignored; components are
// clamped and truncated into the image, bottom row of pixels last.
TEST(DistriRayCaptor, TrustsOnlyFramesItAskedFor) {
    Listener listener;
    ASSERT_TRUE(listener.ok());
    Camera camera("eye", {0, 0, 5}, {0, 0, -1}, {0, 1, 0}, 45, 2);
    // The image is two pixels, so every RESULTS chunk below carries 6 floats and every written
    // file 6 bytes.
    Scene scene(&camera, {}, {0, 0, 0}, 2, 1, nullptr);
    DistriRayCaptor captor(1, "scene.sdl", "127.0.0.1");
    captor.set_port(listener.port());
    captor.set_timeout(30);
    // Two frames, so the captor must request frame 0 and then frame 1, and write exactly two
    // files.
    captor.set_frames(2);
    std::vector<std::pair<std::string, std::vector<unsigned char>>> files;
    captor.set_writer([&](const std::string& f, unsigned char* rgb, unsigned w, unsigned h) {
        files.emplace_back(f, std::vector<unsigned char>(rgb, rgb + 3 * w * h));
        return true;
    });
    bool ok = false;
    // capture() blocks until the sequence ends, so it runs on its own thread while this thread
    // plays the server. It is joined before ok and files are read.
    std::thread master([&] { ok = captor.capture(&scene); });

    ACE_SOCK_Stream sock;
    Peer server;
    ASSERT_TRUE(listener.accept(sock, 30));
    ASSERT_EQ(server.stream().open(sock), 0);
    ACE_Time_Value limit(30);
    server.stream().set_timeout(&limit);
    // Only the first request carries the scene, resolution and subsampling; later ones send just
    // the camera block, read and ignored here, and RENDER. Returns the frame number asked for.
    auto frame_request = [&](bool settings) {
        unsigned char block[52];
        if (settings) {
            EXPECT_EQ(server.recv_string(), Protocol::SCENE);
            EXPECT_EQ(server.recv_string()[0], '/');  // made absolute
            EXPECT_EQ(server.recv_string(), Protocol::RESOLUTION);
            server.recv_uint();
            server.recv_uint();
            EXPECT_EQ(server.recv_string(), Protocol::SUBSAMPLING);
            server.recv_uint();
        }
        EXPECT_EQ(server.recv_string(), Protocol::CAMERA);
        server.recv_data(block, 52);
        EXPECT_EQ(server.recv_string(), Protocol::RENDER);
        return server.recv_uint();
    };
    auto results = [&](unsigned f, std::initializer_list<float> v) {
        server.send_string(Protocol::RESULTS);
        server.send_uint(f);
        server.send_uint(0);
        server.send_uint(2);
        float* p = new float[6];
        std::copy(v.begin(), v.end(), p);
        server.send_results(p, 6);
    };
    auto done = [&](unsigned f) {
        server.send_string(Protocol::DONE);
        server.send_uint(f);
    };
    EXPECT_EQ(server.recv_string(), Protocol::ZOL_AUTH);
    server.send_string(Protocol::ACK);
    EXPECT_EQ(frame_request(true), 0u);
    // Frame 7 was never requested, so these results and this DONE must produce no file.
    results(7, {1, 1, 1, 1, 1, 1});
    done(7);
    // Expected bytes, checked at the end: 1.5→255, 0.5→127, -0.5→0, 0.25→63, 0→0, 2→255.
    results(0, {1.5f, 0.5f, -0.5f, 0.25f, 0, 2});
    server.send_string(Protocol::CHUNKS_SENT);
    // CHUNKS_SENT alone makes the captor request the next frame, before frame 0's DONE has
    // arrived.
    EXPECT_EQ(frame_request(false), 1u);
    done(0);
    // The repeated DONE must not write frame 0 a second time. The later all-ones results for frame
    // 0 must not change the file already written.
    done(0);
    results(0, {1, 1, 1, 1, 1, 1});
    results(1, {0, 0, 0, 1, 1, 1});
    server.send_string(Protocol::CHUNKS_SENT);
    done(1);
    // Once the last requested frame is done, the captor ends the session with ZOL_CLOSE.
    EXPECT_EQ(server.recv_string(), Protocol::ZOL_CLOSE);
    master.join();
    EXPECT_TRUE(ok);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].first, "frame_00000.jpg");
    EXPECT_EQ(files[0].second, (std::vector<unsigned char>{255, 127, 0, 63, 0, 255}));
    EXPECT_EQ(files[1].first, "frame_00001.jpg");
    EXPECT_EQ(files[1].second, (std::vector<unsigned char>{0, 0, 0, 255, 255, 255}));
}
