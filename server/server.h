// The render server: accepts connections and runs the event loop until
// SIGINT.
#ifndef ZOL_SERVER_SERVER_H
#define ZOL_SERVER_SERVER_H

#include "server/clienthandler.h"

#include <ace/Acceptor.h>
#include <ace/SOCK_Acceptor.h>

#include <csignal>

class Server : public ACE_Acceptor<ClientHandler, ACE_SOCK_Acceptor> {
public:
    // Set by SIGINT; the loop ends when it sees it.
    static volatile std::sig_atomic_t finished_;

    using ACE_Acceptor<ClientHandler, ACE_SOCK_Acceptor>::open;
    // Listens on the server port (ZOL_PORT, else 20002) on every local
    // address, with address reuse, on the process-wide reactor. Returns -1
    // after "Could not open the acceptor.".
    int open();
    // Handles events, waking at least every 2 seconds, until finished_ is
    // set; then closes the acceptor and every connection.
    int run();
    // Asks the loop to end. Safe to call from a signal handler.
    static void close(int = 0);
};

#endif  // ZOL_SERVER_SERVER_H
