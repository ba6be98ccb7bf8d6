#include "server/server.h"

#include "net/protocol.h"

#include <ace/INET_Addr.h>
#include <ace/Reactor.h>
#include <ace/Time_Value.h>

#include <iostream>

volatile std::sig_atomic_t Server::finished_ = 0;

namespace {
// The reactor to wake on SIGINT, set before the handler is installed.
ACE_Reactor* loop_reactor = nullptr;
}  // namespace

int Server::open() {
    ACE_INET_Addr addr(server_port());
    loop_reactor = ACE_Reactor::instance();
    if (ACE_Acceptor<ClientHandler, ACE_SOCK_Acceptor>::open(addr, loop_reactor, 0, 1, 1) ==
        -1) {
        std::cerr << "Could not open the acceptor." << std::endl;
        return -1;
    }
    return 0;
}

int Server::run() {
    std::cout << "Starting the ray trace server daemon..." << std::endl;
    while (!finished_) {
        ACE_Time_Value wake(2);
        reactor()->handle_events(wake);
        // Between commands: chunks of workers that left go to idle workers,
        // and connections that ended can go
        ClientManager::instance.dispatch_orphans();
        ClientManager::instance.reap();
    }
    handle_close(ACE_INVALID_HANDLE, ACE_Event_Handler::ALL_EVENTS_MASK);
    ClientManager::instance.close_all();
    return 0;
}

void Server::close(int) {
    finished_ = 1;
    if (loop_reactor != nullptr)
        loop_reactor->notify(nullptr, ACE_Event_Handler::EXCEPT_MASK);
}
