// The render farm as its users run it: the real server, workers and batch
// master on loopback, with masters and workers played by the test where a
// test needs to control the timing or send what no real peer sends.
#include "net/camerablock.h"
#include "net/chunks.h"
#include "net/mbwrap.h"
#include "scene/camera.h"
#include "sdl/scenebuilder.h"
#include "sdl/sdlparser.h"
#include "tests/farm/farm.h"
#include "tests/farm/master.h"

#include <ace/INET_Addr.h>
#include <ace/SOCK_Connector.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace farm;


// The chunk rule: n - 1 chunks of W·H / (n - 1) pixels and the remainder.
TEST(ChunkRule, Table) {
    struct Case {
        unsigned pixels, n;
        std::vector<Range> ranges;
    };
    const Case cases[] = {
        {100, 5, {{0, 25}, {25, 50}, {50, 75}, {75, 100}, {100, 100}}},
        {21, 1, {{0, 21}}},
        {20, 2, {{0, 20}, {20, 20}}},
        {10, 4, {{0, 3}, {3, 6}, {6, 9}, {9, 10}}},
        {3, 6, {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 3}}},
        {0, 3, {{0, 0}, {0, 0}, {0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.pixels) + " pixels, " + std::to_string(c.n) + " chunks");
        for (unsigned i = 0; i < c.n; ++i) {
            ChunkRange r = chunk_range(c.pixels, c.n, i);
            EXPECT_EQ(Range(r.start, r.end), c.ranges[i]) << "chunk " << i;
        }
    }
}

TEST(CameraBlock, LayoutOfTheFloats) {
    CameraBlock c;
    float v = 1;
    for (float* p : {c.position, c.look_at, c.up})
        for (int i = 0; i < 3; ++i)
            p[i] = v++;
    c.fovy = 45.5f;
    c.aspect = -0.75f;
    CameraBlock::Bytes bytes = c.pack();
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(bytes[i], 0) << "reserved byte " << i;
    // 1.0f is 0x3f800000, least significant byte first
    EXPECT_EQ(bytes[8], 0x00);
    EXPECT_EQ(bytes[10], 0x80);
    EXPECT_EQ(bytes[11], 0x3f);
    CameraBlock back = CameraBlock::unpack(bytes.data());
    EXPECT_EQ(back.up[2], 9.0f);
    EXPECT_EQ(back.fovy, 45.5f);
    EXPECT_EQ(back.aspect, -0.75f);
}

// Two workers (one with two threads) compute a frame through a camera block
// for a master; every float equals a local single-threaded render.
TEST(Farm, FrameMatchesLocalRenderPixelForPixel) {
    const unsigned W = 37, H = 23;  // 851 pixels: 10 chunks of 94 and the rest 5
    Farm farm;
    ASSERT_TRUE(farm.started()) << farm.server_err();
    farm.add_worker(1);
    farm.add_worker(2);

    const std::string reference = farm.dir() + "/reference.pfm";
    auto render = farm.run(RENDER,
                           {"--threads", "1", "--width", std::to_string(W), "--height",
                            std::to_string(H), "--subsampling", "2", "--camera", "top", EXAMPLE,
                            reference},
                           "render");

    {
        TestPeer m(farm.port());
        greet_as_master(m);
        send_settings(m, EXAMPLE, W, H, 2);
        CameraBlock::Bytes block = camera_block(EXAMPLE, "top").pack();
        m.send_string(Protocol::CAMERA);
        m.send_data(block.data(), CameraBlock::SIZE);
        send_render(m, 7);
        Frame f = collect(m, W * H, 7);
        m.send_string(Protocol::ZOL_CLOSE);

        EXPECT_EQ(f.unexpected, "");
        EXPECT_TRUE(f.done);
        EXPECT_EQ(f.done_frame, 7u);
        EXPECT_EQ(f.chunks_sent, 1);
        std::vector<Range> expected;
        for (unsigned c = 0; c < 10; ++c)
            expected.emplace_back(c * 94, c == 9 ? W * H : (c + 1) * 94);
        EXPECT_EQ(f.sorted_ranges(), expected);

        ASSERT_EQ(render->wait(), 0) << render->err();
        std::vector<float> local = read_pfm(reference, W, H);
        ASSERT_FALSE(local.empty());
        EXPECT_TRUE(same_bits(f.pixels, local));
    }
    EXPECT_TRUE(wait_until([&] {
        return count_of(farm.server_out(), "Client localhost disconnected.\n") == 1;
    }));
    stop_farm(farm);
}

// The chunk rule as the farm applies it: one chunk, two with an empty one,
// and a pixel count the chunks do not divide. An empty chunk is handed out
// and counted towards "DONE" but brings no "RESULTS".
TEST(Farm, ChunksOfTheFrame) {
    struct Case {
        unsigned workers;
        const char* chunks_per_worker;
        unsigned w, h;
        std::vector<Range> results;
        std::size_t handed_out;
    };
    const Case cases[] = {
        {1, "1", 7, 3, {{0, 21}}, 1},
        {1, "2", 5, 4, {{0, 20}}, 2},
        {2, "2", 5, 2, {{0, 3}, {3, 6}, {6, 9}, {9, 10}}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.workers) + " workers, ZOL_CHUNKS=" + c.chunks_per_worker);
        Farm farm(c.chunks_per_worker);
        ASSERT_TRUE(farm.started()) << farm.server_err();
        for (unsigned i = 0; i < c.workers; ++i)
            farm.add_worker();
        {
            TestPeer m(farm.port());
            greet_as_master(m);
            send_settings(m, EXAMPLE, c.w, c.h, 1);
            send_render(m, 0);
            Frame f = collect(m, c.w * c.h, 0);
            m.send_string(Protocol::ZOL_CLOSE);
            EXPECT_EQ(f.unexpected, "");
            EXPECT_TRUE(f.done);
            EXPECT_EQ(f.chunks_sent, 1);
            EXPECT_EQ(f.sorted_ranges(), c.results);
        }
        // A worker asking for work near the frame's end may get a copy of a
        // chunk another one still holds; a lone worker never does.
        if (c.workers == 1)
            EXPECT_EQ(count_of(farm.server_out(), " <-- COMPUTE CHUNK\n"), c.handed_out);
        else
            EXPECT_GE(count_of(farm.server_out(), " <-- COMPUTE CHUNK\n"), c.handed_out);
        stop_farm(farm);
    }
}

// The dialogue with a master and a worker played by the test: relayed
// settings, chunks, results, "CHUNKS_SENT" once, a second master taking over,
// unknown commands, refused results, "BYE".
TEST(Farm, DialogueWithPlayedPeers) {
    Farm farm("2");
    ASSERT_TRUE(farm.started()) << farm.server_err();

    TestPeer w(farm.port());
    w.send_string(Protocol::CLIENT_AUTH);
    ASSERT_EQ(w.recv_string(), Protocol::ACK);

    // Unknown commands are answered with "ERR" and logged
    w.send_string("FETCH THE BALL");
    EXPECT_EQ(w.recv_string(), Protocol::ERR);
    EXPECT_TRUE(wait_until([&] {
        return farm.server_out().find("Unknown command: \"FETCH THE BALL\"\n") != std::string::npos;
    }));

    // The second master replaces the first
    TestPeer first(farm.port(), 3);
    greet_as_master(first);
    TestPeer m(farm.port());
    greet_as_master(m);

    // Settings reach the worker with their arguments
    send_settings(m, "some/scene.sdl", 4, 5, 3);
    CameraBlock::Bytes block = camera_block(EXAMPLE, "main").pack();
    m.send_string(Protocol::CAMERA);
    m.send_data(block.data(), CameraBlock::SIZE);
    send_render(m, 2);
    EXPECT_EQ(w.recv_string(), Protocol::SCENE);
    EXPECT_EQ(w.recv_string(), "some/scene.sdl");
    EXPECT_EQ(w.recv_string(), Protocol::RESOLUTION);
    EXPECT_EQ(w.recv_uint(), 4u);
    EXPECT_EQ(w.recv_uint(), 5u);
    EXPECT_EQ(w.recv_string(), Protocol::SUBSAMPLING);
    EXPECT_EQ(w.recv_uint(), 3u);
    EXPECT_EQ(w.recv_string(), Protocol::CAMERA);
    CameraBlock::Bytes got{};
    EXPECT_EQ(w.recv_data(got.data(), CameraBlock::SIZE), 0);
    EXPECT_EQ(got, block);
    EXPECT_EQ(w.recv_string(), Protocol::GET_READY);

    // One worker, two chunks: [0, 20) and the empty [20, 20)
    for (unsigned c = 0; c < 2; ++c) {
        w.send_string(Protocol::READY);
        EXPECT_EQ(w.recv_string(), Protocol::COMPUTE_CHUNK);
        EXPECT_EQ(w.recv_uint(), 2u);
        EXPECT_EQ(w.recv_uint(), 2u);
        EXPECT_EQ(w.recv_uint(), c);
    }
    EXPECT_EQ(m.recv_string(), Protocol::CHUNKS_SENT);

    auto send_results = [&](unsigned frame, unsigned chunk, unsigned floats) {
        w.send_string(Protocol::RESULTS);
        w.send_uint(frame);
        w.send_uint(chunk);
        if (floats > 0) {
            float* p = new float[floats];
            for (unsigned i = 0; i < floats; ++i)
                p[i] = 0.5f * float(i);
            w.send_results(p, floats);
        }
    };
    send_results(2, 0, 60);
    EXPECT_EQ(m.recv_string(), Protocol::RESULTS);
    EXPECT_EQ(m.recv_uint(), 2u);
    EXPECT_EQ(m.recv_uint(), 0u);
    EXPECT_EQ(m.recv_uint(), 20u);
    float* p = m.recv_results(60);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[59], 29.5f);
    delete[] p;

    // Refused: the same chunk again, a chunk index beyond the frame's chunks,
    // a frame nobody asked for. The floats that follow are read and dropped.
    const std::pair<unsigned, unsigned> refused[] = {{2, 0}, {2, 7}, {9, 0}, {4294967295u, 4294967295u}};
    for (const auto& r : refused) {
        send_results(r.first, r.second, 60);
        EXPECT_EQ(w.recv_string(), Protocol::ERR);
    }
    EXPECT_TRUE(wait_until([&] {
        return count_of(farm.server_err(), "Refused results of frame ") == 4;
    })) << farm.server_err();

    // The empty chunk completes the frame: "DONE" without "RESULTS"
    send_results(2, 1, 0);
    EXPECT_EQ(m.recv_string(), Protocol::DONE);
    EXPECT_EQ(m.recv_uint(), 2u);

    // Results of the wrong size (as after a change of frame size in the
    // middle of a frame) are not relayed; the worker goes on
    send_render(m, 3);
    EXPECT_EQ(w.recv_string(), Protocol::GET_READY);
    w.send_string(Protocol::READY);
    EXPECT_EQ(w.recv_string(), Protocol::COMPUTE_CHUNK);
    EXPECT_EQ(w.recv_uint(), 3u);
    EXPECT_EQ(w.recv_uint(), 2u);
    EXPECT_EQ(w.recv_uint(), 0u);
    send_results(3, 0, 30);
    w.send_string(Protocol::READY);
    EXPECT_EQ(w.recv_string(), Protocol::COMPUTE_CHUNK);
    EXPECT_EQ(w.recv_uint(), 3u);
    EXPECT_EQ(w.recv_uint(), 2u);
    EXPECT_EQ(w.recv_uint(), 1u);
    EXPECT_EQ(m.recv_string(), Protocol::CHUNKS_SENT);
    EXPECT_NE(farm.server_err().find("chunk 0 from localhost: 30 floats instead of 60."),
              std::string::npos);

    // The replaced master heard nothing after its greeting
    testing::internal::CaptureStderr();
    EXPECT_EQ(first.recv_string(), "");
    testing::internal::GetCapturedStderr();

    // "BYE" ends the worker's connection
    w.send_string(Protocol::CLIENT_CLOSE);
    testing::internal::CaptureStderr();
    EXPECT_EQ(w.recv_string(), "");
    testing::internal::GetCapturedStderr();
    m.send_string(Protocol::ZOL_CLOSE);
    EXPECT_TRUE(wait_until([&] {
        return count_of(farm.server_out(), "Client localhost disconnected.\n") == 3;
    })) << farm.server_out();
    stop_farm(farm);
}

// A worker that vanishes while it holds a chunk: its chunk goes to the next
// worker that asks, here a worker that joins later and is brought up to date.
TEST(Farm, ChunksOfAVanishedWorkerGoToTheNextReady) {
    const unsigned W = 16, H = 10;
    Farm farm("3");
    ASSERT_TRUE(farm.started()) << farm.server_err();
    TestPeer m(farm.port());
    greet_as_master(m);
    {
        TestPeer gone(farm.port());
        gone.send_string(Protocol::CLIENT_AUTH);
        ASSERT_EQ(gone.recv_string(), Protocol::ACK);
        send_settings(m, EXAMPLE, W, H, 1);
        send_render(m, 4);
        while (gone.recv_string() != Protocol::GET_READY && gone.stream().is_open()) {
        }
        // It takes two of the three chunks and leaves without an answer
        for (int i = 0; i < 2; ++i) {
            gone.send_string(Protocol::READY);
            EXPECT_EQ(gone.recv_string(), Protocol::COMPUTE_CHUNK);
            gone.recv_uint();
            gone.recv_uint();
            gone.recv_uint();
        }
    }
    farm.add_worker();
    Frame f = collect(m, W * H, 4);
    m.send_string(Protocol::ZOL_CLOSE);
    EXPECT_EQ(f.unexpected, "");
    EXPECT_TRUE(f.done);
    EXPECT_EQ(f.chunks_sent, 1);
    EXPECT_TRUE(f.covered_once());
    stop_farm(farm);
}

// A worker that vanishes while the other one is idle: the idle worker gets
// the chunk at once, without asking again.
TEST(Farm, ChunkOfAVanishedWorkerGoesToAnIdleWorker) {
    const unsigned W = 16, H = 10;
    Farm farm("2");
    ASSERT_TRUE(farm.started()) << farm.server_err();
    farm.add_worker();
    TestPeer m(farm.port());
    greet_as_master(m);
    TestPeer gone(farm.port());
    gone.send_string(Protocol::CLIENT_AUTH);
    ASSERT_EQ(gone.recv_string(), Protocol::ACK);

    send_settings(m, EXAMPLE, W, H, 1);
    send_render(m, 0);
    while (gone.recv_string() != Protocol::GET_READY && gone.stream().is_open()) {
    }
    gone.send_string(Protocol::READY);
    ASSERT_EQ(gone.recv_string(), Protocol::COMPUTE_CHUNK);
    gone.recv_uint();
    gone.recv_uint();
    unsigned held = gone.recv_uint();
    ChunkRange r = chunk_range(W * H, 4, held);

    // The real worker does every other chunk; its last "READY", sent before
    // its last results, found nothing left, so it is idle now
    Frame f(W * H);
    auto received = [&f] {
        unsigned n = 0;
        for (const Range& range : f.ranges)
            n += range.second - range.first;
        return n;
    };
    while (received() + r.count() < W * H && receive_one(m, f, 0)) {
    }
    ASSERT_EQ(f.unexpected, "");
    gone.close();
    while (receive_one(m, f, 0)) {
    }
    m.send_string(Protocol::ZOL_CLOSE);
    EXPECT_EQ(f.unexpected, "");
    EXPECT_TRUE(f.done);
    EXPECT_EQ(f.chunks_sent, 1);
    EXPECT_TRUE(f.covered_once());
    stop_farm(farm);
}

namespace {

// A raw connection for bytes no peer of ours would send.
struct RawConnection {
    ACE_SOCK_Stream sock;
    explicit RawConnection(unsigned short port) {
        ACE_SOCK_Connector connector;
        ACE_INET_Addr addr(port, "127.0.0.1", AF_INET);
        connector.connect(sock, addr);
    }
    ~RawConnection() { sock.close(); }
    // The server closed the connection (an end of file, or a reset when it
    // left bytes unread); false when nothing happened within the time.
    bool closed_by_server() {
        char c;
        ACE_Time_Value limit(WAIT_SECONDS);
        ssize_t n = sock.recv(&c, 1, &limit);
        return n == 0 || (n < 0 && errno != ETIME);
    }
};

std::string frame_of(const std::string& payload) {
    return std::to_string(payload.size()) + std::string(1, '\0') + payload;
}

std::string string_frame(const std::string& s) { return frame_of(s + std::string(1, '\0')); }

std::string uint_frame(std::uint32_t v) {
    std::string b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[i] = char(v >> (8 * i));
    return frame_of(b);
}

}  // namespace

// Hostile and broken input: each such connection is refused or dropped, and
// the server then serves a master a complete frame with the same workers.
TEST(Farm, HostileInputDoesNotStopTheServer) {
    const unsigned W = 12, H = 9;
    Farm farm;
    ASSERT_TRUE(farm.started()) << farm.server_err();
    farm.add_worker();
    farm.add_worker();

    // Broken frames end their connection
    const std::string dropped[] = {
        std::string("abc\0", 4),                                      // size that is no number
        std::string("99999999999\0", 12),                             // absurd size
        string_frame("RESULTS") + std::string("4\0\x01\x00", 4),      // truncated integer
        string_frame("CAMERA") + frame_of("abc"),                     // short camera block
        string_frame("SUBSAMPLING") + string_frame("HI"),             // a string for an integer
        string_frame("RESULTS") + uint_frame(0) + string_frame("x"),  // a string for an index
    };
    for (const std::string& bytes : dropped) {
        RawConnection raw(farm.port());
        ASSERT_TRUE(write_bytes(raw.sock, bytes));
        raw.sock.close_writer();
        EXPECT_TRUE(raw.closed_by_server());
    }

    // Refused with "ERR", the connection stays
    {
        RawConnection raw(farm.port());
        const std::string err_frame = string_frame(Protocol::ERR);
        const std::string refused[] = {
            string_frame("RESOLUTION") + uint_frame(100000) + uint_frame(100000),
            string_frame("RENDER") + uint_frame(5),  // no scene named yet
            string_frame("RESULTS") + uint_frame(0) + uint_frame(0) + frame_of(std::string(24, 'f')),
            string_frame("RESULTS") + uint_frame(4294967295u) + uint_frame(4294967295u),
            frame_of("HELLO"),  // a string without its NUL
        };
        for (const std::string& bytes : refused) {
            ASSERT_TRUE(write_bytes(raw.sock, bytes));
            EXPECT_EQ(read_bytes(raw.sock, err_frame.size()), err_frame);
        }
    }

    // A connection that stops in the middle of a message and stays open
    RawConnection stalled(farm.port());
    ASSERT_TRUE(write_bytes(stalled.sock, string_frame("RESOLUTION") + std::string("4\0\x10", 3)));

    {
        TestPeer m(farm.port());
        greet_as_master(m);
        send_settings(m, EXAMPLE, W, H, 1);
        send_render(m, 1);
        Frame f = collect(m, W * H, 1);
        m.send_string(Protocol::ZOL_CLOSE);
        EXPECT_EQ(f.unexpected, "");
        EXPECT_TRUE(f.done);
        EXPECT_TRUE(f.covered_once());
    }
    EXPECT_TRUE(stalled.closed_by_server());
    EXPECT_EQ(count_of(farm.server_out(), " --> HI\n"), 2u);
    for (std::size_t i = 0; i < farm.worker_count(); ++i)
        EXPECT_TRUE(farm.worker(i).running());
    stop_farm(farm);
}

namespace {

// The test as the render server of one real worker.
struct PlayedServer {
    Listener listener;
    ScratchDir dir{"zol_worker"};
    std::unique_ptr<Process> worker;
    ACE_SOCK_Stream sock;
    Peer peer;

    PlayedServer() {
        worker = std::make_unique<Process>(
            WORKER, std::vector<std::string>{"127.0.0.1"},
            std::map<std::string, std::string>{{"ZOL_PORT", std::to_string(listener.port())},
                                               {"ZOL_THREADS", "2"}},
            dir.path, "worker");
        if (listener.accept(sock, WAIT_SECONDS) && peer.stream().open(sock) == 0) {
            ACE_Time_Value limit(WAIT_SECONDS);
            peer.stream().set_timeout(&limit);
        }
    }
    bool greeted() {
        if (peer.recv_string() != Protocol::CLIENT_AUTH)
            return false;
        peer.send_string(Protocol::ACK);
        return true;
    }
    void compute(unsigned frame, unsigned n, unsigned c) {
        peer.send_string(Protocol::COMPUTE_CHUNK);
        peer.send_uint(frame);
        peer.send_uint(n);
        peer.send_uint(c);
    }
    // The worker's farewell, then the end of its connection.
    bool said_bye() {
        if (peer.recv_string() != Protocol::CLIENT_CLOSE)
            return false;
        testing::internal::CaptureStderr();
        bool closed = peer.recv_string().empty();
        testing::internal::GetCapturedStderr();
        return closed;
    }
};

}  // namespace

// The worker's side: chunks (an empty one included) answered with "READY",
// "RESULTS" and the floats; a second scene replacing the first.
TEST(Worker, AnswersChunks) {
    PlayedServer s;
    ASSERT_TRUE(s.greeted());
    s.peer.send_string(Protocol::SCENE);
    s.peer.send_string(EXAMPLE);
    s.peer.send_string(Protocol::RESOLUTION);
    s.peer.send_uint(4);
    s.peer.send_uint(5);
    s.peer.send_string(Protocol::GET_READY);
    EXPECT_EQ(s.peer.recv_string(), Protocol::READY);

    s.compute(3, 2, 1);  // the empty chunk
    EXPECT_EQ(s.peer.recv_string(), Protocol::READY);
    EXPECT_EQ(s.peer.recv_string(), Protocol::RESULTS);
    EXPECT_EQ(s.peer.recv_uint(), 3u);
    EXPECT_EQ(s.peer.recv_uint(), 1u);

    // A new scene; the next message after the empty chunk's is this chunk's
    s.peer.send_string(Protocol::SCENE);
    s.peer.send_string(EXAMPLE);
    s.compute(3, 2, 0);
    EXPECT_EQ(s.peer.recv_string(), Protocol::READY);
    EXPECT_EQ(s.peer.recv_string(), Protocol::RESULTS);
    EXPECT_EQ(s.peer.recv_uint(), 3u);
    EXPECT_EQ(s.peer.recv_uint(), 0u);
    float* p = s.peer.recv_results(60);
    ASSERT_NE(p, nullptr);
    delete[] p;

    s.peer.close();
    expect_clean_exit(s.worker->wait(), s.worker->err(), "worker");
    EXPECT_NE(s.worker->out().find("Shutting down\n"), std::string::npos);
}

// Requests a worker cannot serve end it with "BYE" and a line saying why.
// A worker sent something it cannot do says why, takes no work meanwhile
// (no "READY" for "GET READY", no results for a chunk) and serves again once
// it is sent a scene it can load. Only a broken connection ends it.
TEST(Worker, RefusesWhatItCannotDoAndServesAgain) {
    struct Case {
        const char* what;
        std::string scene;          // sent with "SCENE" unless empty; "@": the file below
        std::string file_contents;  // of the scene written for the case
        bool chunk;                 // then "COMPUTE CHUNK" 0, 1, 0
        unsigned subsampling;       // sent when not 0
        const char* message;
    };
    const std::string textures = std::string(ZOL_EXAMPLES) + "/textures";
    const std::string head =
        "<Sdl><Cameras><Camera name='c' position='0 0 5' direction='0 0 -1' up='0 1 0' "
        "fovy='45'/></Cameras><Geometry><Sphere name='s' radius='1'/></Geometry>";
    const Case cases[] = {
        {"chunk before any scene", "", "", true, 0, "no scene has been loaded"},
        {"missing scene file", "/nonexistent/scene.sdl", "", true, 0,
         "Cannot load the scene file \"/nonexistent/scene.sdl\": No such file"},
        {"scene file that does not parse", "@", "<Sdl><Cameras>", true, 0,
         "Cannot load the scene file"},
        {"directory as scene file", "/tmp", "", false, 0, "not a regular file"},
        {"FIFO as scene file", "fifo", "", false, 0, "not a regular file"},
        {"not XML", "/etc/passwd", "", false, 0, "Cannot load the scene file \"/etc/passwd\""},
        {"unknown name", "@", head + "<Scene camera='nobody' lights='' background='0 0 0'/></Sdl>",
         true, 0, "Name not found: nobody"},
        {"missing texture", "@",
         head + "<Textures><Texture name='t' src='nowhere.jpg'/></Textures></Sdl>", false, 0,
         "Can't open texture file"},
        {"duplicate name", "@", head + "<Materials><DiffuseMaterial name='s' color='1 0 0'/>"
         "</Materials></Sdl>", false, 0, "Detected a duplicate name: s"},
        {"subsampling 0", "", "", false, 0xffffffffu, "Refused subsampling"},
        {"subsampling 65535", "", "", false, 65535, "Refused subsampling 65535"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PlayedServer s;
        ASSERT_TRUE(s.greeted());
        std::string scene = c.scene;
        if (scene == "@") {
            scene = s.dir.path + "/bad.sdl";
            std::ofstream(scene) << c.file_contents;
        } else if (scene == "fifo") {
            scene = s.dir.path + "/fifo.sdl";
            ASSERT_EQ(mkfifo(scene.c_str(), 0600), 0);
        }
        if (!scene.empty()) {
            s.peer.send_string(Protocol::SCENE);
            s.peer.send_string(scene);
        }
        if (c.subsampling != 0) {
            s.peer.send_string(Protocol::SUBSAMPLING);
            s.peer.send_uint(c.subsampling == 0xffffffffu ? 0 : c.subsampling);
        }
        s.peer.send_string(Protocol::RESOLUTION);
        s.peer.send_uint(4);
        s.peer.send_uint(5);
        if (!scene.empty())
            s.peer.send_string(Protocol::GET_READY);  // not answered
        if (c.chunk)
            s.compute(0, 1, 0);  // not answered either

        // A scene it can load: served again, with exactly one "READY"
        s.peer.send_string(Protocol::SCENE);
        s.peer.send_string(EXAMPLE);
        s.peer.send_string(Protocol::GET_READY);
        EXPECT_EQ(s.peer.recv_string(), Protocol::READY);
        s.compute(7, 2, 1);
        EXPECT_EQ(s.peer.recv_string(), Protocol::READY);
        EXPECT_EQ(s.peer.recv_string(), Protocol::RESULTS);
        EXPECT_EQ(s.peer.recv_uint(), 7u);
        EXPECT_EQ(s.peer.recv_uint(), 1u);
        s.peer.close();
        EXPECT_EQ(s.worker->wait(), 0);
        EXPECT_NE(s.worker->err().find(c.message), std::string::npos) << s.worker->err();
        EXPECT_EQ(s.worker->err().find("Sanitizer"), std::string::npos) << s.worker->err();
    }
}

// A chunk index beyond the count is refused; the worker carries on.
TEST(Worker, RefusesAnIllegalChunk) {
    PlayedServer s;
    ASSERT_TRUE(s.greeted());
    s.peer.send_string(Protocol::SCENE);
    s.peer.send_string(EXAMPLE);
    s.compute(0, 2, 2);
    s.peer.close();
    EXPECT_EQ(s.worker->wait(), 0);
    EXPECT_NE(s.worker->err().find("Illegal chunk request"), std::string::npos) << s.worker->err();
}

// The batch master computes a 20 x 20 frame on a farm and ends with status 0.
TEST(Batch, ComputesAFrame) {
    Farm farm;
    ASSERT_TRUE(farm.started()) << farm.server_err();
    farm.add_worker();
    farm.add_worker();
    auto batch = farm.run(BATCH, {EXAMPLE}, "batch");
    expect_clean_exit(batch->wait(), batch->err(), "batch");
    std::string out = batch->out();
    EXPECT_NE(out.find("Waiting for chunks... \n"), std::string::npos);
    // 400 pixels in 10 chunks: nine of 44 and one of 4
    EXPECT_EQ(count_of(out, "Results... "), 10u);
    EXPECT_NE(out.find("Results... 396... 4 ("), std::string::npos);
    EXPECT_NE(batch->err().find("The Server's response:  (ACK)"), std::string::npos);
    stop_farm(farm);
}

TEST(Batch, WithoutServer) {
    ScratchDir dir("zol_batch");
    Process batch(BATCH, {EXAMPLE},
                  {{"ZOL_PORT", std::to_string(free_port())}}, dir.path, "batch");
    EXPECT_EQ(batch.wait(), 1);
    EXPECT_EQ(batch.err(), "Unable to connect.\n");
}

// Settings out of range stop a program before it connects or listens.
TEST(Programs, RefuseBadSettings) {
    ScratchDir dir("zol_settings");
    struct Case {
        const std::string& program;
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {SERVER, {}, {{"ZOL_CHUNKS", "0"}}, 1, "from 1 to 10000, not \"0\""},
        {SERVER, {}, {{"ZOL_CHUNKS", "10001"}}, 1, "from 1 to 10000, not \"10001\""},
        {SERVER, {}, {{"ZOL_CHUNKS", "5 chunks"}}, 1, "from 1 to 10000, not \"5 chunks\""},
        {WORKER, {"127.0.0.1"}, {{"ZOL_THREADS", "0"}}, 1, "worker: ZOL_THREADS must be"},
        {WORKER, {}, {}, 2, "Usage: worker HOST"},
        {BATCH, {}, {}, 2, "Usage: batch SCENE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        std::map<std::string, std::string> env = c.env;
        env["ZOL_PORT"] = std::to_string(free_port());
        Process p(c.program, c.args, env, dir.path, "program");
        EXPECT_EQ(p.wait(), c.status);
        EXPECT_NE(p.err().find(c.message), std::string::npos) << p.err();
    }

    // A port that another program listens on
    Listener taken;
    ASSERT_TRUE(taken.ok());
    Process server(SERVER, {}, {{"ZOL_PORT", std::to_string(taken.port())}}, dir.path, "server");
    EXPECT_EQ(server.wait(), 1);
    EXPECT_NE(server.err().find("Could not open the acceptor.\n"), std::string::npos);
    EXPECT_NE(server.err().find("Server.open(): "), std::string::npos) << server.err();
}
