// Test helpers for the render farm: the real programs as child processes on
// a free loopback port, and peers that play a master or a worker.
#ifndef ZOL_TESTS_FARM_FARM_H
#define ZOL_TESTS_FARM_FARM_H

#include "net/client.h"
#include "net/protocol.h"
#include "tests/net/loopback.h"
#include "tests/scene/scratchdir.h"

#include <ace/Time_Value.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace farm {

// Bounds every wait of the tests; generous for the sanitizer build.
constexpr int WAIT_SECONDS = 60;

// The programs under test, built with the tests.
inline const std::string SERVER = FARM_SERVER;
inline const std::string WORKER = FARM_WORKER;
inline const std::string BATCH = FARM_BATCH;
inline const std::string RENDER = FARM_RENDER;

inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t i = text.find(what); i != std::string::npos; i = text.find(what, i + 1))
        ++n;
    return n;
}

// Polls `done` every 10 ms for at most `seconds`.
inline bool wait_until(const std::function<bool()>& done, int seconds = WAIT_SECONDS) {
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A port nobody listens on right now.
inline unsigned short free_port() { return closed_port(); }

// A program run with extra environment variables, its standard output and
// error going to files. Killed (SIGKILL) when the object goes while it runs.
class Process {
public:
    // `cwd`, when given, is the program's working folder.
    Process(const std::string& path, const std::vector<std::string>& args,
            const std::map<std::string, std::string>& env, const std::string& dir,
            const std::string& tag, const std::string& cwd = "")
        : out_(dir + "/" + tag + ".out"), err_(dir + "/" + tag + ".err") {
        pid_ = fork();
        if (pid_ == 0) {
            if (!cwd.empty() && chdir(cwd.c_str()) != 0)
                _exit(126);
            for (const auto& e : env)
                setenv(e.first.c_str(), e.second.c_str(), 1);
            if (!freopen(out_.c_str(), "w", stdout) || !freopen(err_.c_str(), "w", stderr))
                _exit(127);
            std::vector<char*> argv{const_cast<char*>(path.c_str())};
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(path.c_str(), argv.data());
            _exit(127);
        }
    }
    ~Process() {
        if (running()) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool running() {
        poll();
        return pid_ > 0 && status_ == NOT_ENDED;
    }
    void signal(int sig) {
        if (running())
            kill(pid_, sig);
    }
    // Exit status (128 + signal when killed), or -1 when it did not end in time.
    int wait(int seconds = WAIT_SECONDS) {
        wait_until([this] { return !running(); }, seconds);
        return status_ == NOT_ENDED ? -1 : status_;
    }
    std::string out() const { return slurp(out_); }
    std::string err() const { return slurp(err_); }

private:
    static constexpr int NOT_ENDED = -1000;
    void poll() {
        int st = 0;
        if (pid_ > 0 && status_ == NOT_ENDED && waitpid(pid_, &st, WNOHANG) == pid_)
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    std::string out_, err_;
    pid_t pid_ = -1;
    int status_ = NOT_ENDED;
};

// A peer of the server played by the test, with every receive bounded so
// that a missing answer fails the test instead of hanging it.
class TestPeer : public Client {
public:
    explicit TestPeer(unsigned short port, int seconds = WAIT_SECONDS) : Client(port, "127.0.0.1") {
        open();
        ACE_Time_Value limit(seconds);
        stream().set_timeout(&limit);
    }
};

// A server on a free port, with workers as asked; everything is stopped
// when the farm goes. stop() sends SIGINT and returns the server's status.
class Farm {
public:
    // `chunks_per_worker` goes to the server as ZOL_CHUNKS unless empty.
    // `extra_env` goes to the server too.
    explicit Farm(const std::string& chunks_per_worker = "",
                  const std::map<std::string, std::string>& extra_env = {})
        : dir_("zol_farm"), port_(free_port()) {
        std::map<std::string, std::string> server_env{{"ZOL_PORT", std::to_string(port_)}};
        server_env.insert(extra_env.begin(), extra_env.end());
        if (!chunks_per_worker.empty())
            server_env["ZOL_CHUNKS"] = chunks_per_worker;
        server_ = std::make_unique<Process>(SERVER, std::vector<std::string>{},
                                            server_env, dir_.path, "server");
        started_ = wait_until([this] {
            return server_out().find("Starting the ray trace server daemon...") !=
                       std::string::npos ||
                   !server_->running();
        }) && server_->running();
    }

    bool started() const { return started_; }
    unsigned short port() const { return port_; }
    const std::string& dir() const { return dir_.path; }
    Process& server() { return *server_; }
    std::string server_out() const { return server_->out(); }
    std::string server_err() const { return server_->err(); }

    // Starts a real worker and waits until the server has registered it.
    Process& add_worker(unsigned threads = 1, const std::string& cwd = "",
                        std::map<std::string, std::string> extra_env = {}) {
        std::size_t before = count_of(server_out(), " --> HI\n");
        std::map<std::string, std::string> env{{"ZOL_PORT", std::to_string(port_)},
                                               {"ZOL_THREADS", std::to_string(threads)}};
        env.insert(extra_env.begin(), extra_env.end());
        workers_.push_back(std::make_unique<Process>(
            WORKER, std::vector<std::string>{"127.0.0.1"}, env, dir_.path,
            "worker" + std::to_string(workers_.size()), cwd));
        wait_until([&] { return count_of(server_out(), " --> HI\n") > before; });
        return *workers_.back();
    }
    Process& worker(std::size_t i) { return *workers_.at(i); }
    std::size_t worker_count() const { return workers_.size(); }

    // Any other program, on this farm's port.
    std::unique_ptr<Process> run(const std::string& path, const std::vector<std::string>& args,
                                 const std::string& tag) {
        return std::make_unique<Process>(path, args,
                                         std::map<std::string, std::string>{
                                             {"ZOL_PORT", std::to_string(port_)}},
                                         dir_.path, tag);
    }

    int stop() {
        server_->signal(SIGINT);
        return server_->wait();
    }

private:
    ScratchDir dir_;
    unsigned short port_;
    std::unique_ptr<Process> server_;
    std::vector<std::unique_ptr<Process>> workers_;
    bool started_ = false;
};

}  // namespace farm

#endif  // ZOL_TESTS_FARM_FARM_H
