// server: the render farm's daemon. It relays a master's settings to the
// workers, hands out chunks of each frame and relays the results back.
//   server            (port: ZOL_PORT, else 20002; chunks per worker: ZOL_CHUNKS)
//   server --help | --version
#include "net/protocol.h"
#include "server/clientmanager.h"
#include "server/server.h"

#include <ace/Log_Msg.h>
#include <ace/Reactor.h>
#include <ace/Select_Reactor.h>
#include <ace/Sig_Adapter.h>
#include <ace/Signal.h>

#include <ace/Event_Handler.h>
#include <ace/INET_Addr.h>

#include <unistd.h>

#include <csignal>
#include <cstring>
#include <iostream>

#include "version.h"

namespace {

extern "C" void on_sigint(int) { Server::close(); }

extern "C" void on_sigpipe(int) {
    static const char line[] = "SIPIPE!\n";
    ssize_t ignored = ::write(2, line, sizeof line - 1);
    (void)ignored;
}

const char* USAGE =
    "Usage: server\n"
    "The render farm's server: workers (worker HOST) and one master at a time\n"
    "(render --server HOST, the viewer's distri and districap modes, batch)\n"
    "connect to it; it relays the master's settings to the workers, hands out\n"
    "the chunks of each frame and relays the results. Ctrl-C ends it.\n"
    "\n"
    "Environment:\n"
    "  ZOL_PORT    the TCP port to listen on, on every address (20002)\n"
    "  ZOL_CHUNKS  chunks per worker in each frame (5)\n"
    "\n"
    "  --help     this text\n"
    "  --version  the program's version\n";

// Says where the server listens, from inside the loop: its first pass comes
// right after the start line that run() prints.
class ListenAnnouncer : public ACE_Event_Handler {
public:
    explicit ListenAnnouncer(const ACE_INET_Addr& addr) : addr_(addr) {}
    int handle_timeout(const ACE_Time_Value&, const void*) override {
        std::cout << "Listening on " << addr_.get_host_addr() << " port "
                  << addr_.get_port_number() << " (every address of this machine)" << std::endl;
        return 0;
    }

private:
    ACE_INET_Addr addr_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::cout << USAGE;
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::cout << "server " << ZOL_VERSION << std::endl;
        return 0;
    }
    if (argc != 1) {
        std::cerr << USAGE;
        return 2;
    }
    server_port();  // a bad ZOL_PORT ends the program here
    ClientManager::instance.set_chunks_per_worker(ClientManager::chunks_per_worker_from_env());

    ACE_Select_Reactor select_reactor;
    ACE_Reactor reactor(&select_reactor);
    ACE_Reactor* previous = ACE_Reactor::instance(&reactor);

    int status = 0;
    {
        Server server;
        if (server.open() == -1) {
            ACE_ERROR((LM_ERROR, "%p\n", "Server.open()"));
            status = 1;
        } else {
            ACE_Sig_Action sigint(reinterpret_cast<ACE_SignalHandler>(on_sigint), SIGINT);
            ACE_Sig_Action sigpipe(reinterpret_cast<ACE_SignalHandler>(on_sigpipe), SIGPIPE);
            ACE_INET_Addr listening;
            server.acceptor().get_local_addr(listening);
            ListenAnnouncer announcer(listening);
            reactor.schedule_timer(&announcer, nullptr, ACE_Time_Value::zero);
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
