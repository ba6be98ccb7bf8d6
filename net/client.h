// Client: a peer that connects to the render server.
#ifndef ZOL_NET_CLIENT_H
#define ZOL_NET_CLIENT_H

#include "net/peer.h"

#include <ace/SOCK_Stream.h>

class Client : public Peer {
public:
    // Stores port and host; `host` is not copied and must outlive the client.
    // No connection is made yet.
    Client(unsigned short port, const char* host);
    ~Client() override = default;

    // Connects to host:port and opens the stream on the connection. When no
    // connection can be made, writes "Unable to connect." to standard error
    // and ends the process with status 1. Opening again drops the previous
    // connection.
    int open();
    // The same, except that a connection that cannot be made returns -2 after
    // the message, for programs that must outlive a missing server.
    int try_open();
    // Closes the stream and the connection.
    int close() override;

    // One message through the stream without a log line; put takes `mb`.
    int put(ACE_Message_Block* mb);
    int get(ACE_Message_Block*& mb);

private:
    ACE_SOCK_Stream sock_;
    unsigned short port_;
    const char* host_;
};

#endif  // ZOL_NET_CLIENT_H
