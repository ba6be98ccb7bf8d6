// The render server: accepts connections and runs the event loop until
// SIGINT.
#ifndef ZOL_SERVER_SERVER_H
#define ZOL_SERVER_SERVER_H

#include "server/access.h"
#include "server/clienthandler.h"

#include <ace/Acceptor.h>
#include <ace/INET_Addr.h>
#include <ace/SOCK_Acceptor.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

class Server : public ACE_Acceptor<ClientHandler, ACE_SOCK_Acceptor> {
public:
    // Set by SIGINT; the loop ends when it sees it.
    static volatile std::sig_atomic_t finished_;

    // Listens on the server port (ZOL_PORT, else 20002) at `address`, with
    // address reuse and the longest listen queue the system allows, on the
    // process-wide reactor. Returns -1 after "Could not open the acceptor.".
    int listen(const ACE_INET_Addr& address);
    // Handles events, waking at least every second, until finished_ is set;
    // then closes the acceptor and every connection.
    int run();
    // Asks the loop to end. Safe to call from a signal handler.
    static void close(int = 0);

    // Takes the waiting connections. Out of descriptors, it stops accepting
    // for a moment (one log line) instead of spinning on the failure.
    int handle_input(ACE_HANDLE fd = ACE_INVALID_HANDLE) override;

    // Only peers within these ranges may connect; empty: everyone.
    void allow(std::vector<AddressRange> ranges) { allowed_ = std::move(ranges); }

private:
    void accept_one(ACE_SOCK_Stream& stream);
    std::vector<AddressRange> allowed_;
    bool paused_ = false;
    std::chrono::steady_clock::time_point paused_at_{};
};

#endif  // ZOL_SERVER_SERVER_H
