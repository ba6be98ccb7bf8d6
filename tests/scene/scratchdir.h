// A temporary directory for the files a test program writes, removed when the
// program ends (by the process that made it, not by forked death-test children).
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

class ScratchDir {
public:
    explicit ScratchDir(const std::string& prefix) : owner(getpid()) {
        std::string tmpl = "/tmp/" + prefix + "_XXXXXX";
        const char* made = mkdtemp(tmpl.data());
        path = made ? made : "/tmp";
    }
    ~ScratchDir() {
        if (getpid() == owner && path != "/tmp") {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    std::string path;  // without trailing '/'

private:
    pid_t owner;
};
