// The render farm under what a service left running meets: workers that
// leave or never answer, scenes some workers cannot load, peers that trickle
// or stall, requests for absurd work, and servers that do not answer.
#include "net/chunks.h"
#include "net/protocol.h"
#include "tests/farm/farm.h"
#include "tests/farm/master.h"
#include "tests/net/loopback.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

using namespace farm;

namespace {

// A worker played by the test: greets and answers "ACK".
struct PlayedWorker : TestPeer {
    explicit PlayedWorker(unsigned short port) : TestPeer(port) {
        send_string(Protocol::CLIENT_AUTH);
        acked = recv_string() == Protocol::ACK;
    }
    // Reads messages until `command` (true) or anything failing (false).
    bool skip_to(const std::string& command) {
        for (int i = 0; i < 100; ++i) {
            std::string c = recv_string();
            if (c == command)
                return true;
            if (c.empty())
                return false;
        }
        return false;
    }
    bool acked = false;
};

// Collects several frames at once: results land in the frame they name.
struct Frames {
    std::map<unsigned, Frame> frames;
    std::map<unsigned, int> done;
    std::string unexpected;

    Frames(std::initializer_list<unsigned> numbers, unsigned pixel_count) {
        for (unsigned n : numbers)
            frames.emplace(n, Frame(pixel_count));
    }
    // Until every frame is done, or anything unexpected.
    void collect(Client& m) {
        while (done.size() < frames.size() && unexpected.empty()) {
            std::string command = m.recv_string();
            if (command == Protocol::CHUNKS_SENT)
                continue;
            if (command == Protocol::DONE) {
                ++done[m.recv_uint()];
                continue;
            }
            if (command != Protocol::RESULTS) {
                unexpected = command.empty() ? "(nothing)" : command;
                return;
            }
            unsigned fr = m.recv_uint(), start = m.recv_uint(), end = m.recv_uint();
            auto it = frames.find(fr);
            if (it == frames.end() || start >= end || end > it->second.pixels.size() / 3) {
                unexpected = "RESULTS " + std::to_string(fr);
                return;
            }
            float* p = m.recv_results(3 * (end - start));
            if (p == nullptr) {
                unexpected = "(no floats)";
                return;
            }
            std::copy(p, p + 3 * (end - start), it->second.pixels.begin() + 3 * std::size_t(start));
            delete[] p;
            it->second.ranges.emplace_back(start, end);
        }
    }
};

// A reference picture from `render` on one thread, as exact floats.
std::vector<float> reference(Farm& farm, unsigned w, unsigned h, unsigned s,
                             const std::string& camera, const std::string& tag) {
    const std::string out = farm.dir() + "/" + tag + ".pfm";
    std::vector<std::string> args{"--threads", "1", "--width", std::to_string(w), "--height",
                                  std::to_string(h), "--subsampling", std::to_string(s)};
    if (!camera.empty()) {
        args.push_back("--camera");
        args.push_back(camera);
    }
    args.push_back(EXAMPLE);
    args.push_back(out);
    auto render = farm.run(RENDER, args, tag);
    if (render->wait() != 0)
        return {};
    return read_pfm(out, w, h);
}

}  // namespace

// A chunk of an older frame is traced under that frame's settings, even when
// the worker that held it left after the master had moved on to a new camera,
// and the worker that takes it over already holds the newer camera.
TEST(Resilience, ChunkOfAnOlderFrameIsTracedWithItsOwnCamera) {
    const unsigned W = 24, H = 18;
    Farm farm("1");
    ASSERT_TRUE(farm.started()) << farm.server_err();

    TestPeer m(farm.port());
    greet_as_master(m);
    auto held = std::make_unique<PlayedWorker>(farm.port());
    ASSERT_TRUE(held->acked);
    ASSERT_TRUE(wait_until([&] { return count_of(farm.server_out(), " --> HI\n") == 1; }));

    // Frame 0 through the scene's own camera: its only chunk goes to the
    // played worker, which never answers
    send_settings(m, EXAMPLE, W, H, 2);
    send_render(m, 0);
    ASSERT_TRUE(held->skip_to(Protocol::GET_READY));
    held->send_string(Protocol::READY);
    ASSERT_TRUE(held->skip_to(Protocol::COMPUTE_CHUNK));
    EXPECT_EQ(m.recv_string(), Protocol::CHUNKS_SENT);

    // Frame 1 through another camera; then the holder of frame 0 leaves and
    // a real worker joins, brought up to frame 1's camera
    CameraBlock::Bytes top = camera_block(EXAMPLE, "top").pack();
    m.send_string(Protocol::CAMERA);
    m.send_data(top.data(), CameraBlock::SIZE);
    send_render(m, 1);
    held.reset();
    farm.add_worker(1);

    Frames got({0, 1}, W * H);
    got.collect(m);
    m.send_string(Protocol::ZOL_CLOSE);
    EXPECT_EQ(got.unexpected, "");
    EXPECT_EQ(got.done[0], 1);
    EXPECT_EQ(got.done[1], 1);
    EXPECT_TRUE(same_bits(got.frames.at(0).pixels, reference(farm, W, H, 2, "", "own")));
    EXPECT_TRUE(same_bits(got.frames.at(1).pixels, reference(farm, W, H, 2, "top", "top")));
    stop_farm(farm);
}

// A scene only some workers can load: the others say why, stay connected
// and take no chunks, and the frame completes. A worker that can load it is
// enough.
TEST(Resilience, FrameCompletesWhenOnlySomeWorkersCanLoadTheScene) {
    const unsigned W = 16, H = 12;
    Farm farm("3");
    ASSERT_TRUE(farm.started()) << farm.server_err();
    ScratchDir here("zol_here"), elsewhere("zol_elsewhere");
    std::ofstream(here.path + "/scene.sdl") << slurp(EXAMPLE);
    farm.add_worker(1, elsewhere.path);
    farm.add_worker(1, here.path);

    for (int round = 0; round < 2; ++round) {
        TestPeer m(farm.port());
        greet_as_master(m);
        send_settings(m, "scene.sdl", W, H, 1);  // relative: only one worker finds it
        send_render(m, 0);
        Frame f = collect(m, W * H, 0);
        m.send_string(Protocol::ZOL_CLOSE);
        EXPECT_EQ(f.unexpected, "");
        EXPECT_TRUE(f.done);
        EXPECT_TRUE(f.covered_once());
    }
    EXPECT_NE(farm.worker(0).err().find("Cannot load the scene file \"scene.sdl\""),
              std::string::npos)
        << farm.worker(0).err();
    EXPECT_TRUE(farm.worker(0).running());
    stop_farm(farm);
}

// A played worker answers "GET READY" with a flood of "READY", grabs every
// chunk and never reports. A real worker that joins then is told there is
// work, gets copies of the chunks the other holds, and the frame completes
// with each chunk relayed once and "DONE" once.
TEST(Resilience, WorkerThatNeverReportsDoesNotHoldTheFrame) {
    const unsigned W = 20, H = 10;
    Farm farm("3");
    ASSERT_TRUE(farm.started()) << farm.server_err();
    PlayedWorker grabber(farm.port());
    ASSERT_TRUE(grabber.acked);

    TestPeer m(farm.port());
    greet_as_master(m);
    send_settings(m, EXAMPLE, W, H, 1);
    send_render(m, 3);
    ASSERT_TRUE(grabber.skip_to(Protocol::GET_READY));
    for (int i = 0; i < 20; ++i)
        grabber.send_string(Protocol::READY);
    Frame f(W * H);
    ASSERT_TRUE(receive_one(m, f, 3));
    ASSERT_EQ(f.chunks_sent, 1);  // all three chunks are the grabber's

    farm.add_worker(1);
    while (receive_one(m, f, 3)) {
    }
    EXPECT_EQ(f.unexpected, "");
    EXPECT_TRUE(f.done);
    EXPECT_TRUE(f.covered_once());
    // Nothing more for that frame: no second "DONE"
    m.send_string(Protocol::ZOL_CLOSE);
    EXPECT_EQ(m.recv_string(), "");
    EXPECT_EQ(count_of(farm.server_out(), " <-- DONE\n"), 1u);
    EXPECT_NE(farm.server_out().find("Frame 3 done in "), std::string::npos);
    stop_farm(farm);
}

// Peers that trickle a message byte by byte or stop halfway through a size
// field hold up nobody: a master's frame completes while they are still
// connected, and each is cut off once its message is overdue.
TEST(Resilience, SlowPeersDoNotStallTheServer) {
    Farm farm;
    ASSERT_TRUE(farm.started()) << farm.server_err();
    farm.add_worker(1);

    std::vector<std::unique_ptr<TestPeer>> stalled;
    for (int i = 0; i < 20; ++i) {
        stalled.push_back(std::make_unique<TestPeer>(farm.port()));
        ACE_SOCK_Stream raw(stalled.back()->stream().handle());
        write_bytes(raw, "1");  // half of "12\0"
    }
    TestPeer trickler(farm.port());
    ACE_SOCK_Stream raw(trickler.stream().handle());
    const std::string greeting = std::string("3") + '\0' + "HI" + '\0';
    write_bytes(raw, greeting.substr(0, 1));

    TestPeer m(farm.port());
    greet_as_master(m);
    send_settings(m, EXAMPLE, 8, 8, 1);
    send_render(m, 0);
    Frame f = collect(m, 64, 0);
    m.send_string(Protocol::ZOL_CLOSE);
    EXPECT_TRUE(f.done);
    // The frame came while the slow peers were still within their time
    EXPECT_EQ(farm.server_err().find("left a message unfinished"), std::string::npos);

    write_bytes(raw, greeting.substr(1, 1));
    EXPECT_TRUE(wait_until([&] {
        return count_of(farm.server_err(), "left a message unfinished") == 21;
    }, 20));
    stop_farm(farm);
}

// Subsampling outside 1..64 is refused with "ERR" and not relayed; a frame
// of a scene the workers cannot load ends the master's wait with a message
// naming the likely causes; `batch --help` connects to nobody.
TEST(Resilience, AbsurdOrUnloadableRequestsAreRefused) {
    Farm farm;
    ASSERT_TRUE(farm.started()) << farm.server_err();
    PlayedWorker w(farm.port());
    ASSERT_TRUE(w.acked);
    {
        TestPeer m(farm.port());
        greet_as_master(m);
        for (unsigned s : {0u, 65u, 65535u}) {
            m.send_string(Protocol::SUBSAMPLING);
            m.send_uint(s);
            EXPECT_EQ(m.recv_string(), Protocol::ERR) << s;
        }
        m.send_string(Protocol::SUBSAMPLING);
        m.send_uint(64);
        m.send_string(Protocol::ZOL_CLOSE);
    }
    EXPECT_EQ(w.recv_string(), Protocol::SUBSAMPLING);
    EXPECT_EQ(w.recv_uint(), 64u);
    w.close();

    farm.add_worker(1);
    auto help = farm.run(BATCH, {"--help"}, "help");
    EXPECT_EQ(help->wait(), 0);
    EXPECT_NE(help->out().find("Usage: batch SCENE"), std::string::npos);
    auto passwd = farm.run(BATCH, {"--timeout", "3", "/etc/passwd"}, "passwd");
    EXPECT_EQ(passwd->wait(), 1);
    EXPECT_NE(passwd->err().find("none could load the scene \"/etc/passwd\""), std::string::npos)
        << passwd->err();
    auto missing = farm.run(BATCH, {"/nonexistent.sdl"}, "missing");
    EXPECT_EQ(missing->wait(), 1);
    EXPECT_NE(missing->err().find("cannot read the scene file"), std::string::npos);
    // The worker is still there for the next master
    EXPECT_TRUE(farm.worker(0).running());
    auto good = farm.run(BATCH, {EXAMPLE}, "good");
    EXPECT_EQ(good->wait(), 0) << good->err();
    stop_farm(farm);
}

// `render --server --timeout` bounds the connection and the greeting too: a
// server whose listen queue is full, or that never answers, is given up on.
TEST(Resilience, MasterTimeoutCoversConnectingAndGreeting) {
    ScratchDir dir("zol_timeout");
    Listener silent;  // accepts, never answers
    ASSERT_TRUE(silent.ok());
    for (const char* what : {"silent"}) {
        SCOPED_TRACE(what);
        Process render(RENDER,
                       {"--server", "127.0.0.1", "--timeout", "2", "--width", "4", "--height", "4",
                        EXAMPLE, dir.path + "/out.png"},
                       {{"ZOL_PORT", std::to_string(silent.port())}}, dir.path, "render");
        ACE_SOCK_Stream s;
        silent.accept(s, 10);
        EXPECT_EQ(render.wait(30), 1) << render.err();
        s.close();
    }

    // A listener whose queue is full: new connections are not even accepted
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ASSERT_EQ(::listen(fd, 0), 0);
    std::vector<std::unique_ptr<Process>> fillers;
    std::vector<int> queued;
    for (int i = 0; i < 4; ++i) {
        int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
        queued.push_back(c);
    }
    Process render(RENDER,
                   {"--server", "127.0.0.1", "--timeout", "2", "--width", "4", "--height", "4",
                    EXAMPLE, dir.path + "/out.png"},
                   {{"ZOL_PORT", std::to_string(ntohs(a.sin_port))}}, dir.path, "full");
    EXPECT_EQ(render.wait(30), 1) << render.err();
    for (int c : queued)
        ::close(c);
    ::close(fd);
}
