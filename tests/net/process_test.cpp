// Peers in two processes: a server-side peer here, the echo program as client.
#include "net/peer.h"
#include "net/protocol.h"
#include "tests/net/loopback.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Gives the echo program's path from NET_ECHO, or an empty string when the variable is unset; the
// tests that start a process assert it is non-empty first.
const char* echo_path() {
    const char* path = std::getenv("NET_ECHO");
    return path ? path : "";
}

// Reads the whole file as bytes; a file that cannot be opened yields an empty string.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The echo program running with ZOL_PORT set, its output going to files.
class EchoProcess {
public:
    // The child process sets ZOL_PORT, redirects stdout and stderr into a fresh temporary
    // directory and runs the echo program, exiting with 127 if either step fails; the parent only
    // keeps the child's pid.
    explicit EchoProcess(const std::string& port) {
        char dir_template[] = "/tmp/net_echo_XXXXXX";
        // mkdtemp rewrites the X's in place, so on success dir_template holds the new directory's
        // name; on failure dir_ stays empty.
        dir_ = mkdtemp(dir_template) ? dir_template : "";
        pid_ = fork();
        if (pid_ == 0) {
            setenv("ZOL_PORT", port.c_str(), 1);
            if (!freopen((dir_ + "/out").c_str(), "w", stdout) ||
                !freopen((dir_ + "/err").c_str(), "w", stderr))
                _exit(127);
            execl(echo_path(), echo_path(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    // A child whose exit was never collected by wait() is killed and reaped here, so no echo
    // process outlives the test object; the output files and directory are removed afterwards.
    ~EchoProcess() {
        if (pid_ > 0 && status_ == -1) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        std::remove((dir_ + "/out").c_str());
        std::remove((dir_ + "/err").c_str());
        rmdir(dir_.c_str());
    }

    // Exit status, or -1 when it did not end within 20 s (it is then killed).
    int wait() {
        // Polls with WNOHANG up to 2000 times with 10 ms pauses, about 20 s in all; once status_
        // is set, later calls return it at once. A child ended by a signal reports 128 plus its
        // number, e.g. SIGKILL (9) gives 137.
        for (int i = 0; i < 2000 && status_ == -1; ++i) {
            int st = 0;
            if (waitpid(pid_, &st, WNOHANG) == pid_)
                status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return status_;
    }
    std::string out() const { return slurp(dir_ + "/out"); }
    std::string err() const { return slurp(dir_ + "/err"); }

private:
    std::string dir_;
    pid_t pid_ = -1;
    int status_ = -1;
};

class EnvVar {
public:
    // A null value removes the variable instead of setting it; the destructor unsets it whatever
    // it held before.
    EnvVar(const char* name, const char* value) : name_(name) {
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~EnvVar() { unsetenv(name_); }

private:
    // Only the pointer is kept, so the name must outlive the object, as the string literals used
    // here do.
    const char* name_;
};

}  // namespace

// Every kind of value goes to the echo process and comes back unchanged,
// including a float array far larger than a socket buffer.
TEST(Processes, RoundTripOfEveryKind) {
    ASSERT_STRNE(echo_path(), "") << "NET_ECHO names the echo program";
    Listener listener;
    ASSERT_TRUE(listener.ok());
    // The child connects to the listener's port, and accept waits for that connection.
    EchoProcess echo(std::to_string(listener.port()));
    ACE_SOCK_Stream sock;
    ASSERT_TRUE(listener.accept(sock));

    // This side uses a Peer on an accepted socket, as a server does
    Peer server;
    server.set_peer_name("server");
    ASSERT_EQ(server.stream().open(sock), 0);

    // Output printed during the exchange is captured and dropped when capture ends after
    // CLIENT_CLOSE.
    testing::internal::CaptureStdout();
    for (const std::string& s : {std::string("This is your captain speaking!"), std::string(),
                                 std::string(5000, 's')}) {
        server.send_string("STRING");
        server.send_string(s);
        EXPECT_EQ(server.recv_string(), s);
    }
    // 4294967295 is the largest 32-bit unsigned value.
    for (unsigned v : {0u, 640u, 4294967295u}) {
        server.send_string("UINT");
        server.send_uint(v);
        EXPECT_EQ(server.recv_uint(), v);
    }

    const unsigned n = 3 * 200000;
    std::vector<std::uint32_t> bits(n);
    for (unsigned i = 0; i < n; ++i)
        bits[i] = i * 2654435761u;  // every byte value, NaNs and denormals included
    float* p = new float[n];
    // Copying the raw bits, 4 bytes per float (2,400,000 bytes), keeps the exact patterns that a
    // value conversion would alter.
    std::memcpy(p, bits.data(), 4 * std::size_t(n));
    server.send_string("RESULTS");
    server.send_uint(n);
    server.send_results(p, n);
    float* back = server.recv_results(n);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(std::memcmp(back, bits.data(), 4 * std::size_t(n)), 0);
    delete[] back;

    // i * 37 wraps modulo 256 in the cast, e.g. i = 7 gives 259, stored as 3.
    unsigned char camera[52];
    for (unsigned i = 0; i < sizeof camera; ++i)
        camera[i] = static_cast<unsigned char>(i * 37);
    server.send_string("DATA");
    server.send_uint(sizeof camera);
    server.send_data(camera, sizeof camera);
    unsigned char camera_back[52] = {};
    EXPECT_EQ(server.recv_data(camera_back, sizeof camera_back), 0);
    EXPECT_EQ(std::memcmp(camera, camera_back, sizeof camera), 0);

    // After this command the echo program is expected to exit with status 0 and an empty stderr.
    server.send_string(Protocol::CLIENT_CLOSE);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(echo.wait(), 0) << echo.err();
    EXPECT_EQ(echo.err(), "");

    // The echo side's log: receive lines after each value, send lines before
    std::string log = echo.out();
    EXPECT_NE(log.find("echo --> UINT\necho --> 640\necho <-- 640\n"), std::string::npos);
    EXPECT_NE(log.find("echo --> (600000)\necho <-- (600000)\n"), std::string::npos);
    EXPECT_NE(log.find("echo --> (data)\necho <-- (data)\n"), std::string::npos);

    // The echo program closed its end after "BYE"
    testing::internal::CaptureStderr();
    // With the other end closed, recv_string yields an empty string; stderr written meanwhile is
    // captured and dropped.
    EXPECT_EQ(server.recv_string(), "");
    testing::internal::GetCapturedStderr();
}

TEST(Processes, ConnectingToClosedPortEndsWithStatus1) {
    ASSERT_STRNE(echo_path(), "") << "NET_ECHO names the echo program";
    // Nothing listens on closed_port(), so the echo program cannot connect and must exit with 1.
    EchoProcess echo(std::to_string(closed_port()));
    EXPECT_EQ(echo.wait(), 1);
    EXPECT_EQ(echo.err(), "Unable to connect.\n");
}

TEST(Port, DefaultAndEnvironment) {
    {
        EnvVar unset("ZOL_PORT", nullptr);
        EXPECT_EQ(server_port(), 20002);
    }
    for (const char* value : {"1", "20003", "65535"}) {
        EnvVar set("ZOL_PORT", value);
        EXPECT_EQ(server_port(), std::stoi(value));
    }
}

TEST(Port, InvalidValuesEndTheProgram) {
    ASSERT_STRNE(echo_path(), "") << "NET_ECHO names the echo program";
    // Each value is empty, out of 1..65535, has extra characters before or after the digits, or is
    // too long to parse; each must end the program with status 1 and quote the value.
    for (const char* value : {"", "0", "65536", "20002x", "-1", " 20002", "99999999999999999999"}) {
        SCOPED_TRACE(value);
        EchoProcess echo(value);
        EXPECT_EQ(echo.wait(), 1);
        EXPECT_NE(echo.err().find("ZOL_PORT must be a whole number from 1 to 65535, not \"" +
                                  std::string(value) + "\"\n"),
                  std::string::npos)
            << echo.err();
    }
}
