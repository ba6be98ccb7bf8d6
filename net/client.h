// Client: a peer that connects to the render server.
#ifndef ZOL_NET_CLIENT_H
#define ZOL_NET_CLIENT_H

#include "net/peer.h"

#include <ace/SOCK_Stream.h>

class ACE_INET_Addr;
class ACE_SOCK_Connector;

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

    // Limits how long open() and try_open() wait for the connection to be
    // made; 0 (the default) leaves it to the system.
    void set_connect_timeout(unsigned seconds) { connect_timeout_ = seconds; }
    // Waits at most `ms` milliseconds for something to read: 1 when there
    // is, 0 when the time ran out, -1 when the connection is not open.
    int wait_readable(int ms);

    // One message through the stream without a log line; put takes `mb`.
    int put(ACE_Message_Block* mb);
    int get(ACE_Message_Block*& mb);

private:
    int connect(ACE_SOCK_Connector& connector, const ACE_INET_Addr& addr);
    ACE_SOCK_Stream sock_;
    unsigned short port_;
    const char* host_;
    unsigned connect_timeout_ = 0;
};

#endif  // ZOL_NET_CLIENT_H
