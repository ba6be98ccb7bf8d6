// server: the render farm's daemon. It relays a master's settings to the
// workers, hands out chunks of each frame and relays the results back.
//   server            (port: ZOL_PORT, else 20002; chunks per worker: ZOL_CHUNKS)
#include "net/protocol.h"
#include "server/clientmanager.h"
#include "server/server.h"

#include <ace/Log_Msg.h>
#include <ace/Reactor.h>
#include <ace/Select_Reactor.h>
#include <ace/Sig_Adapter.h>
#include <ace/Signal.h>

#include <unistd.h>

#include <csignal>

namespace {

extern "C" void on_sigint(int) { Server::close(); }

extern "C" void on_sigpipe(int) {
    static const char line[] = "SIPIPE!\n";
    ssize_t ignored = ::write(2, line, sizeof line - 1);
    (void)ignored;
}

}  // namespace

int main(int, char**) {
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
