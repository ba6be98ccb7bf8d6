// server: the render farm's daemon. It relays a master's settings to the
// workers, hands out chunks of each frame and relays the results back.
#include "net/protocol.h"
#include "server/access.h"
#include "server/clientmanager.h"
#include "server/server.h"
#include "version.h"

#include <ace/Dev_Poll_Reactor.h>
#include <ace/INET_Addr.h>
#include <ace/Log_Msg.h>
#include <ace/Reactor.h>
#include <ace/Sig_Adapter.h>
#include <ace/Signal.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

namespace {

// Printed on standard output for a lone --help, and on standard error with exit status 2 when any
// other arguments are given.
const char USAGE[] =
    "Usage: server\n"
    "The render farm's server: workers (worker HOST) and one master at a time\n"
    "(render --server HOST, the viewer's distri and districap modes, batch)\n"
    "connect to it; it relays the master's settings to the workers, hands out\n"
    "the chunks of each frame and relays the results. Ctrl-C ends it.\n"
    "\n"
    "Environment:\n"
    "  ZOL_PORT     TCP port to listen on (20002)\n"
    "  ZOL_LISTEN   IPv4 address to listen on (every address)\n"
    "  ZOL_ALLOW    addresses and CIDR ranges allowed to connect, separated by\n"
    "               commas or blanks, e.g. \"127.0.0.1 10.1.0.0/16\" (everyone)\n"
    "  ZOL_CHUNKS   chunks per worker in each frame, 1 to 10000 (5)\n"
    "\n"
    "  --help     this text\n"
    "  --version  the program's version\n";

// Runs in signal context, so it only sets Server's flag and notifies the loop's reactor; the loop
// then closes the acceptor and every connection itself.
extern "C" void on_sigint(int) { Server::close(); }

// Installed in place of the default SIGPIPE action, which ends the process when a peer closes
// while being written to; it uses write(2) rather than iostreams, and the length leaves out the
// string's terminating NUL.
extern "C" void on_sigpipe(int) {
    static const char line[] = "SIPIPE!\n";
    ssize_t ignored = ::write(2, line, sizeof line - 1);
    (void)ignored;
}

// Every connection is a descriptor: take as many as the system lets us.
rlim_t raise_open_file_limit() {
    rlimit lim{};
    // When the limits cannot be read, 1024 descriptors are assumed.
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0)
        return 1024;
    // Only the soft limit is raised, up to the hard limit; if setrlimit fails, the old soft limit
    // is kept and returned.
    if (lim.rlim_cur < lim.rlim_max) {
        rlimit raised = lim;
        raised.rlim_cur = lim.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            lim = raised;
    }
    // The caller caps this at 1 << 20 (1048576) reactor entries, which also covers a hard limit of
    // RLIM_INFINITY.
    return lim.rlim_cur;
}

}  // namespace

int main(int argc, char** argv) {
    // Any argument other than a lone --help or --version, including either of them followed by
    // more arguments, prints the usage to standard error and exits with 2.
    if (argc > 1) {
        if (std::strcmp(argv[1], "--help") == 0 && argc == 2) {
            std::cout << USAGE;
            return 0;
        }
        if (std::strcmp(argv[1], "--version") == 0 && argc == 2) {
            std::cout << "server " << ZOL_VERSION << std::endl;
            return 0;
        }
        std::cerr << USAGE;
        return 2;
    }

    const unsigned short port = server_port();  // a bad ZOL_PORT ends the program here
    ClientManager::instance.set_chunks_per_worker(ClientManager::chunks_per_worker_from_env());

    // Without ZOL_LISTEN the address carries only the port, so the acceptor listens on every
    // address.
    ACE_INET_Addr address(port);
    if (const char* listen = std::getenv("ZOL_LISTEN")) {
        // Both parse_ipv4 and ACE must accept the value; either one failing ends the program with
        // status 1 before anything listens.
        if (!parse_ipv4(listen) || address.set(port, listen, 1, AF_INET) == -1) {
            std::cerr << "Invalid ZOL_LISTEN \"" << listen
                      << "\": expected an IPv4 address such as 127.0.0.1." << std::endl;
            return 1;
        }
    }
    // Stays empty when ZOL_ALLOW is unset, which lets every peer connect; a list that does not
    // parse ends the program instead of being applied in part.
    std::vector<AddressRange> allowed;
    if (const char* allow = std::getenv("ZOL_ALLOW")) {
        std::string error;
        auto list = parse_allow_list(allow, error);
        if (!list) {
            std::cerr << "Invalid ZOL_ALLOW \"" << allow << "\": " << error
                      << "; expected IPv4 addresses or CIDR ranges such as 10.0.0.0/8."
                      << std::endl;
            return 1;
        }
        allowed = std::move(*list);
    }

    // epoll: no limit of 1024 descriptors as with select
    const rlim_t files = raise_open_file_limit();
    // One entry for every descriptor the process may hold
    // Restarted after a signal: SIGINT wakes it through its notify pipe
    ACE_Dev_Poll_Reactor poll_reactor(std::size_t(std::min<rlim_t>(files, 1 << 20)), true);
    // If the reactor could not set up its descriptor table, nothing is listened on and the status
    // is 1.
    if (!poll_reactor.initialized()) {
        ACE_ERROR((LM_ERROR, "%p\n", "Server.open()"));
        return 1;
    }
    ACE_Reactor reactor(&poll_reactor);
    // Server::listen registers with ACE_Reactor::instance(), so this reactor must be the
    // process-wide one before listen; the previous instance is put back at the end so the
    // singleton never points at this stack object after main returns.
    ACE_Reactor* previous = ACE_Reactor::instance(&reactor);

    int status = 0;
    {
        // The Server lives in its own scope so it is destroyed before reactor.close() runs.
        Server server;
        server.allow(std::move(allowed));
        if (server.listen(address) == -1) {
            ACE_ERROR((LM_ERROR, "%p\n", "Server.open()"));
            status = 1;
        } else {
            // The handlers are installed only after listen succeeded, because on_sigint relies on
            // the reactor pointer that listen records.
            ACE_Sig_Action sigint(reinterpret_cast<ACE_SignalHandler>(on_sigint), SIGINT);
            ACE_Sig_Action sigpipe(reinterpret_cast<ACE_SignalHandler>(on_sigpipe), SIGPIPE);
            if (server.run() == -1) {
                ACE_ERROR((LM_ERROR, "%p\n", "Server.run()"));
                status = 1;
            }
        }
    }
    reactor.close();
    ACE_Reactor::instance(previous);
    return status;
}
