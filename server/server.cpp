#include "server/server.h"

#include "net/protocol.h"

#include <ace/INET_Addr.h>
#include <ace/Reactor.h>
#include <ace/Time_Value.h>

#include <sys/socket.h>

#include <cerrno>
#include <iostream>

volatile std::sig_atomic_t Server::finished_ = 0;

namespace {
// The reactor to wake on SIGINT, set before the handler is installed.
ACE_Reactor* loop_reactor = nullptr;
// Connections taken per readiness event, so a flood does not starve the
// connections already open.
constexpr int ACCEPTS_PER_EVENT = 256;
}  // namespace

int Server::listen(const ACE_INET_Addr& addr) {
    loop_reactor = ACE_Reactor::instance();
    reactor(loop_reactor);
    // SOMAXCONN asks for the system's own limit (net.core.somaxconn)
    if (acceptor().open(addr, 1, PF_INET, SOMAXCONN) == -1 ||
        acceptor().enable(ACE_NONBLOCK) == -1 ||
        loop_reactor->register_handler(this, ACE_Event_Handler::ACCEPT_MASK) == -1) {
        std::cerr << "Could not open the acceptor." << std::endl;
        return -1;
    }
    return 0;
}

int Server::handle_input(ACE_HANDLE) {
    for (int i = 0; i < ACCEPTS_PER_EVENT; ++i) {
        ACE_SOCK_Stream stream;
        if (acceptor().accept(stream) == 0) {
            accept_one(stream);
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED)
            continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            std::cerr << "Out of file descriptors with "
                      << ClientManager::instance.connection_count()
                      << " connections: not accepting new ones for a second." << std::endl;
            // Out of the reactor for a moment (suspending would not last
            // past this upcall with the epoll reactor)
            reactor()->remove_handler(this, ACE_Event_Handler::ACCEPT_MASK |
                                                ACE_Event_Handler::DONT_CALL);
            paused_ = true;
            paused_at_ = std::chrono::steady_clock::now();
        }
        break;  // EAGAIN: none left
    }
    return 0;
}

void Server::accept_one(ACE_SOCK_Stream& stream) {
    if (!allowed_.empty()) {
        ACE_INET_Addr remote;
        bool ok = stream.get_remote_addr(remote) == 0 && remote.get_type() == AF_INET;
        const std::uint32_t a = ok ? remote.get_ip_address() : 0;
        bool inside = false;
        for (const AddressRange& r : allowed_)
            inside = inside || (ok && r.contains(a));
        if (!inside) {
            std::cerr << "Refused a connection from "
                      << (ok ? remote.get_host_addr() : "an unknown address")
                      << ": not in ZOL_ALLOW." << std::endl;
            stream.close();
            return;
        }
    }
    ClientHandler* h = new ClientHandler;
    h->reactor(reactor());
    h->peer().set_handle(stream.get_handle());
    stream.set_handle(ACE_INVALID_HANDLE);
    if (h->open(this) == -1)
        h->destroy();
}

int Server::run() {
    std::cout << "Starting the ray trace server daemon..." << std::endl;
    ACE_INET_Addr bound;
    acceptor().get_local_addr(bound);
    std::cout << "Listening on " << bound.get_host_addr() << " port " << bound.get_port_number()
              << (bound.is_any() ? " (every address of this machine)" : "") << std::endl;
    while (!finished_) {
        ACE_Time_Value wake(1);
        reactor()->handle_events(wake);
        ClientManager& cm = ClientManager::instance;
        // Between commands: chunks of workers that left go to idle workers,
        // connections past a time limit end, ended ones can go
        cm.dispatch_orphans();
        cm.check_deadlines();
        cm.reap();
        // The log lines of the connections are written once per round
        std::cout.flush();
        if (paused_ && std::chrono::steady_clock::now() - paused_at_ > std::chrono::seconds(1)) {
            paused_ = false;
            reactor()->register_handler(this, ACE_Event_Handler::ACCEPT_MASK);
        }
    }
    if (!paused_)
        reactor()->remove_handler(this, ACE_Event_Handler::ACCEPT_MASK |
                                            ACE_Event_Handler::DONT_CALL);
    acceptor().close();
    ClientManager::instance.close_all();
    std::cout.flush();
    return 0;
}

void Server::close(int) {
    finished_ = 1;
    if (loop_reactor != nullptr)
        loop_reactor->notify(nullptr, ACE_Event_Handler::EXCEPT_MASK);
}
