// Running a real program from a test: arguments, environment and working
// folder in, exit status and both output streams out, with a bound on time.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace testprog {

struct Result {
    int status = -1;  // exit status, or -1 when killed by a signal
    std::string out, err;
};

struct Options {
    std::vector<std::pair<std::string, std::string>> set_env;  // set in the child
    std::vector<std::string> unset_env;                        // cleared first
    std::filesystem::path dir;                                 // working folder, if given
    int timeout_ms = 60000;  // silence longer than this kills the program
};

// Runs argv[0] with the rest of argv, standard input from /dev/null,
// collecting standard output and standard error.
inline Result run(const std::vector<std::string>& argv, const Options& opt = {}) {
    Result r;
    int out[2], err[2];
    if (pipe(out) != 0) return r;
    if (pipe(err) != 0) {
        close(out[0]);
        close(out[1]);
        return r;
    }
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]); close(out[1]); close(err[0]); close(err[1]);
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        for (const auto& v : opt.unset_env) unsetenv(v.c_str());
        for (const auto& e : opt.set_env) setenv(e.first.c_str(), e.second.c_str(), 1);
        if (!opt.dir.empty() && chdir(opt.dir.c_str()) != 0) _exit(126);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* dest[2] = {&r.out, &r.err};
    int open_fds = 2;
    while (open_fds > 0 && poll(fds, 2, opt.timeout_ms) > 0) {
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                dest[i]->append(buf, size_t(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    // Still open: the program went silent for too long.
    for (auto& f : fds)
        if (f.fd >= 0) {
            close(f.fd);
            kill(pid, SIGKILL);
        }
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace testprog
