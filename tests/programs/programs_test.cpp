// What every program says when asked for help or its version, and the
// server's refusal of arguments and the address it listens on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/common/program.h"
#include "tests/farm/farm.h"
#include "version.h"

namespace {

std::string path_of(const std::string& program) { return std::string(PROGRAM_DIR) + "/" + program; }

struct Program {
    const char* name;
    std::vector<const char*> help_mentions;  // options and variables the help names
};

const Program kPrograms[] = {
    {"render", {"--width", "--frames", "--server", "--quiet", "--verbose", "ZOL_WIDTH",
                "ZOL_HEIGHT", "ZOL_SUBSAMPLING", "ZOL_THREADS", "ZOL_PORT", ".exr"}},
    {"viewer", {"ray, distri or districap", "HOST", "ZOL_WIDTH", "ZOL_HEIGHT", "ZOL_SUBSAMPLING",
                "ZOL_HOST", "ZOL_PORT", "ZOL_TIMEOUT", "ZOL_DURATION", "Escape"}},
    {"sdlprint", {"FILE"}},
    {"server", {"ZOL_PORT", "ZOL_CHUNKS", "ZOL_LISTEN", "ZOL_ALLOW"}},
    {"worker", {"HOST", "ZOL_PORT", "ZOL_THREADS", "ZOL_SCENE_ROOT"}},
    {"batch", {"SCENE", "--timeout", "ZOL_PORT"}},
    {"sdlimport", {"--scale", "--up", "--smooth", "--flat", "--name", "--no-ground"}},
};

}  // namespace

// Help on standard output with status 0, without doing anything else: no
// file opened, no connection, no window, no server started.
TEST(Programs, HelpAndVersion) {
    for (const Program& p : kPrograms) {
        SCOPED_TRACE(p.name);
        testprog::Options opt;
        opt.unset_env = {"DISPLAY"};
        opt.set_env = {{"ZOL_PORT", "1"}};  // nothing would be reached there
        opt.timeout_ms = 20000;
        testprog::Result help = testprog::run({path_of(p.name), "--help"}, opt);
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.err, "");
        EXPECT_EQ(help.out.rfind(std::string("Usage: ") + p.name, 0), 0u) << help.out;
        for (const char* m : p.help_mentions) EXPECT_NE(help.out.find(m), std::string::npos) << m;
        EXPECT_NE(help.out.find("--version"), std::string::npos);

        testprog::Result version = testprog::run({path_of(p.name), "--version"}, opt);
        EXPECT_EQ(version.status, 0);
        EXPECT_EQ(version.err, "");
        EXPECT_EQ(version.out, std::string(p.name) + " " + ZOL_VERSION + "\n");
    }
}

TEST(Programs, ServerRefusesArgumentsAndSaysWhereItListens) {
    for (std::vector<std::string> args : {std::vector<std::string>{"20002"},
                                          std::vector<std::string>{"--port", "1"},
                                          std::vector<std::string>{"--help", "x"}}) {
        args.insert(args.begin(), path_of("server"));
        testprog::Result r = testprog::run(args);
        EXPECT_EQ(r.status, 2) << args[1];
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("Usage: server\n", 0), 0u) << r.err;
    }

    // Started for real: its usual line, then the address and port
    farm::Farm farm;
    ASSERT_TRUE(farm.started()) << farm.server_err();
    const std::string expected = "Starting the ray trace server daemon...\nListening on 0.0.0.0 port " +
                                 std::to_string(farm.port()) + " (every address of this machine)\n";
    EXPECT_TRUE(farm::wait_until([&] { return farm.server_out().size() >= expected.size(); }));
    EXPECT_EQ(farm.server_out().rfind(expected, 0), 0u) << farm.server_out();
    EXPECT_EQ(farm.stop(), 0) << farm.server_err();
}
