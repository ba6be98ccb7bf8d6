// One connection to the render server: a worker, the master, or a peer that
// has not introduced itself yet.
#ifndef ZOL_SERVER_CLIENTHANDLER_H
#define ZOL_SERVER_CLIENTHANDLER_H

#include "net/peer.h"
#include "server/clientmanager.h"

#include <ace/SOCK_Stream.h>
#include <ace/Svc_Handler.h>

#include <deque>
#include <string>

class ClientHandler : public ACE_Svc_Handler<ACE_SOCK_Stream, ACE_NULL_SYNCH>, public Peer {
public:
    // Longest wait for the rest of a message once it has begun, and for the
    // other end to take what the server sends: a peer that stalls longer is
    // disconnected, so it cannot hold up the whole server.
    static constexpr int STALL_SECONDS = 5;

    ClientHandler() = default;

    // Called by the acceptor for a new connection: names the peer after the
    // remote host, opens the protocol stream, registers for input.
    int open(void* acceptor = nullptr) override;
    // One command with its arguments, run to completion.
    int handle_input(ACE_HANDLE fd = ACE_INVALID_HANDLE) override;
    int handle_close(ACE_HANDLE fd = ACE_INVALID_HANDLE,
                     ACE_Reactor_Mask mask = ACE_Event_Handler::ALL_EVENTS_MASK) override;
    int close(u_long flags) override;
    // Ends the connection: "Client NAME disconnected.", out of the
    // bookkeeping and the reactor, socket closed. The object itself is deleted
    // later by ClientManager::reap(), so callers may still hold it.
    void destroy() override;
    // A failed string send or receive ends the connection.
    int close() override;

    bool gone() const { return gone_; }

    // Chunks handed to this worker and not answered yet, oldest first.
    std::deque<Assignment> held;
    // Its last "READY" found no chunk to hand out.
    bool idle = false;

private:
    ~ClientHandler() override = default;
    friend class ClientManager;  // reap() deletes

    // An argument of the current command; a failure ends the connection.
    bool recv_arg(unsigned& v);
    void on_results();
    // After refused results: a float array that follows is read and dropped.
    void skip_stray_floats();

    bool gone_ = false;
};

#endif  // ZOL_SERVER_CLIENTHANDLER_H
