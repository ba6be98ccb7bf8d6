// The render farm beyond a handful of peers and on networks it cannot trust:
// thousands of connections, idle sockets, the listen address, the
// allow-list, and the folder workers may read.
#include "net/protocol.h"
#include "tests/farm/farm.h"
#include "tests/farm/master.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

using namespace farm;

namespace {

// A raw connection to 127.0.0.1:port from `source` (0: any), or -1.
int connect_from(unsigned short port, const char* source = nullptr) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    if (source != nullptr) {
        sockaddr_in s{};
        s.sin_family = AF_INET;
        inet_pton(AF_INET, source, &s.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&s), sizeof s) != 0) {
            ::close(fd);
            return -1;
        }
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// True when the server closed the connection within `seconds`.
bool closed_by_server(int fd, int seconds) {
    timeval tv{seconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char c;
    return ::recv(fd, &c, 1, 0) == 0;
}

const std::string HI = std::string("3") + '\0' + "HI" + '\0';

}  // namespace

// 2000 greeted workers on a server started under a soft limit of 1024 open
// files (it raises its own), then a frame traced by one real worker; the
// workers that never take chunks do not stop it.
TEST(Access, ThousandsOfWorkersAndAFrame) {
    rlimit lim{};
    getrlimit(RLIMIT_NOFILE, &lim);
    if (lim.rlim_max < 4200)
        GTEST_SKIP() << "the hard limit of open files is " << lim.rlim_max;
    rlimit mine = lim;
    mine.rlim_cur = lim.rlim_max;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &mine), 0);

    // The server inherits a soft limit of 1024
    rlimit low = lim;
    low.rlim_cur = 1024;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    Farm farm("1");
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &mine), 0);
    ASSERT_TRUE(farm.started()) << farm.server_err();

    std::vector<int> fds;
    for (int i = 0; i < 2000; ++i) {
        int fd = connect_from(farm.port());
        ASSERT_GE(fd, 0) << "connection " << i;
        ASSERT_EQ(::send(fd, HI.data(), HI.size(), 0), ssize_t(HI.size()));
        fds.push_back(fd);
    }
    ASSERT_TRUE(wait_until([&] { return count_of(farm.server_out(), " --> HI\n") >= 2000; }))
        << count_of(farm.server_out(), " --> HI\n");
    farm.add_worker(1);

    TestPeer m(farm.port());
    greet_as_master(m);
    send_settings(m, EXAMPLE, 40, 30, 1);
    send_render(m, 0);
    Frame f = collect(m, 1200, 0);
    m.send_string(Protocol::ZOL_CLOSE);
    EXPECT_EQ(f.unexpected, "");
    EXPECT_TRUE(f.done);
    EXPECT_TRUE(f.covered_once());
    for (int fd : fds)
        ::close(fd);
    stop_farm(farm);
    setrlimit(RLIMIT_NOFILE, &lim);
}

// A connection that never greets is closed after its grace period; one that
// greeted stays.
TEST(Access, UngreetedConnectionsAreClosed) {
    Farm farm;
    ASSERT_TRUE(farm.started()) << farm.server_err();
    int idle = connect_from(farm.port());
    int greeted = connect_from(farm.port());
    ASSERT_GE(idle, 0);
    ASSERT_GE(greeted, 0);
    ASSERT_EQ(::send(greeted, HI.data(), HI.size(), 0), ssize_t(HI.size()));
    EXPECT_TRUE(closed_by_server(idle, 30));
    EXPECT_NE(farm.server_err().find("did not greet within 10 s"), std::string::npos);
    // The greeted one got "ACK" and is still open
    char buf[16];
    EXPECT_EQ(::recv(greeted, buf, sizeof buf, MSG_DONTWAIT), 6);  // "4\0ACK\0"
    EXPECT_EQ(::recv(greeted, buf, sizeof buf, MSG_DONTWAIT), -1);
    ::close(idle);
    ::close(greeted);
    stop_farm(farm);
}

// ZOL_LISTEN binds one address; ZOL_ALLOW closes connections from outside
// its ranges at once; bad values of either stop the server with status 1.
TEST(Access, ListenAddressAndAllowList) {
    {
        Farm farm("", {{"ZOL_LISTEN", "127.0.0.2"}});
        ASSERT_TRUE(farm.started()) << farm.server_err();
        EXPECT_NE(farm.server_out().find("Listening on 127.0.0.2 port"), std::string::npos);
        EXPECT_EQ(connect_from(farm.port()), -1);  // 127.0.0.1 is not listened on
        stop_farm(farm);
    }
    {
        Farm farm("", {{"ZOL_ALLOW", "127.0.0.1, 10.0.0.0/8"}});
        ASSERT_TRUE(farm.started()) << farm.server_err();
        int outsider = connect_from(farm.port(), "127.0.0.3");
        ASSERT_GE(outsider, 0);
        EXPECT_TRUE(closed_by_server(outsider, 10));
        ::close(outsider);
        EXPECT_NE(farm.server_err().find("Refused a connection from 127.0.0.3: not in ZOL_ALLOW."),
                  std::string::npos);
        farm.add_worker(1);  // from 127.0.0.1: allowed
        auto batch = farm.run(BATCH, {EXAMPLE}, "batch");
        EXPECT_EQ(batch->wait(), 0) << batch->err();
        stop_farm(farm);
    }
    ScratchDir dir("zol_access");
    const std::map<std::string, std::string> bad[] = {
        {{"ZOL_LISTEN", "somewhere"}},     {{"ZOL_LISTEN", "127.0.0"}},
        {{"ZOL_ALLOW", "127.0.0.1/33"}},   {{"ZOL_ALLOW", "10.0.0.0/8, nonsense"}},
        {{"ZOL_ALLOW", ""}},               {{"ZOL_CHUNKS", "0"}},
    };
    for (const auto& env : bad) {
        SCOPED_TRACE(env.begin()->first + "=" + env.begin()->second);
        Process server(SERVER, {}, env, dir.path, "bad");
        EXPECT_EQ(server.wait(), 1);
        EXPECT_NE(server.err().find(env.begin()->first), std::string::npos) << server.err();
    }
}

// ZOL_SCENE_ROOT: a scene path that leads out with "../" or through a
// symbolic link, or a texture outside, is refused like an unloadable scene;
// the worker stays and serves a scene inside.
TEST(Access, WorkersReadOnlyUnderTheSceneRoot) {
    ScratchDir root("zol_root"), outside("zol_outside");
    const std::string textures = std::string(ZOL_EXAMPLES) + "/textures";
    std::ofstream(root.path + "/scene.sdl") << slurp(EXAMPLE);
    std::ofstream(outside.path + "/scene.sdl") << slurp(EXAMPLE);
    ASSERT_EQ(symlink((outside.path + "/scene.sdl").c_str(), (root.path + "/link.sdl").c_str()), 0);
    // A scene inside whose texture leads out through a link
    ASSERT_EQ(symlink((textures + "/checker.jpg").c_str(), (root.path + "/tex.jpg").c_str()), 0);
    std::ofstream(root.path + "/textured.sdl")
        << "<Sdl><Cameras><Camera name='c' position='0 0 5' direction='0 0 -1' up='0 1 0' "
           "fovy='45'/></Cameras><Textures><Texture name='t' src='tex.jpg'/></Textures></Sdl>";

    Farm farm;
    ASSERT_TRUE(farm.started()) << farm.server_err();
    farm.add_worker(1, "", {{"ZOL_SCENE_ROOT", root.path}});
    const std::string refused[] = {
        root.path + "/../" + outside.path.substr(outside.path.rfind('/') + 1) + "/scene.sdl",
        root.path + "/link.sdl", root.path + "/textured.sdl"};
    for (const std::string& scene : refused) {
        SCOPED_TRACE(scene);
        auto batch = farm.run(BATCH, {"--timeout", "2", scene}, "refused");
        EXPECT_EQ(batch->wait(), 1);
    }
    EXPECT_EQ(count_of(farm.worker(0).err(), "outside ZOL_SCENE_ROOT"), 3u) << farm.worker(0).err();
    auto batch = farm.run(BATCH, {root.path + "/scene.sdl"}, "inside");
    EXPECT_EQ(batch->wait(), 0) << batch->err();
    stop_farm(farm);

    ScratchDir dir("zol_root_bad");
    Process worker(WORKER, {"127.0.0.1"}, {{"ZOL_SCENE_ROOT", "/nonexistent"}}, dir.path, "w");
    EXPECT_EQ(worker.wait(), 1);
    EXPECT_NE(worker.err().find("ZOL_SCENE_ROOT"), std::string::npos);
}

// Out of descriptors, the server stops accepting for a moment with one log
// line instead of spinning on the failure, and keeps serving the peers it
// has: a frame still completes.
TEST(Access, OutOfDescriptorsTheServerPausesAndServesOn) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers' runtime needs descriptors of its own to check memory:
    // without any left it reports objects as broken that are not
    GTEST_SKIP() << "not under the sanitizers";
#endif
    if (access("/usr/bin/prlimit", X_OK) != 0)
        GTEST_SKIP() << "no prlimit";
    ScratchDir dir("zol_fds");
    const unsigned short port = free_port();
    Process server("/usr/bin/prlimit", {"--nofile=40:40", SERVER},
                   {{"ZOL_PORT", std::to_string(port)}}, dir.path, "server");
    ASSERT_TRUE(wait_until([&] {
        return server.out().find("Starting the ray trace server daemon...") != std::string::npos;
    }));
    Process worker(WORKER, {"127.0.0.1"},
                   {{"ZOL_PORT", std::to_string(port)}, {"ZOL_THREADS", "1"}}, dir.path, "worker");
    ASSERT_TRUE(wait_until([&] { return count_of(server.out(), " --> HI\n") == 1; }));
    TestPeer m(port);
    greet_as_master(m);

    // More connections than descriptors are left: the rest wait in the queue
    std::vector<int> fds;
    for (int i = 0; i < 60; ++i) {
        int fd = connect_from(port);
        if (fd >= 0)
            fds.push_back(fd);
    }
    ASSERT_TRUE(wait_until([&] {
        return server.err().find("Out of file descriptors") != std::string::npos;
    }));
    send_settings(m, EXAMPLE, 10, 10, 1);
    send_render(m, 0);
    Frame f = collect(m, 100, 0);
    EXPECT_TRUE(f.done);
    EXPECT_TRUE(f.covered_once());
    // About one line per second of pause, not one per attempt
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_LT(count_of(server.err(), "Out of file descriptors"), 10u)
        << server.err().substr(0, 2000);
    for (int fd : fds) ::close(fd);
    m.send_string(Protocol::ZOL_CLOSE);
    server.signal(SIGINT);
    EXPECT_EQ(server.wait(), 0) << server.err().substr(0, 2000);
}
