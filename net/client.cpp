/*
 * Connects a Peer to the render server over TCP. try_open resolves the host, connects the socket
 * within an optional time limit and opens the protocol stream on it. open turns a failed
 * connection into the end of the process.
 */
#include "net/client.h"

#include <ace/INET_Addr.h>
#include <ace/SOCK_Connector.h>

#include <poll.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>

Client::Client(unsigned short port, const char* host) : port_(port), host_(host) {}

int Client::open() {
    int result = try_open();
    // -2 marks a connection that was never made, as distinct from -1 for a stream that would not
    // open.
    if (result == -2)
        std::exit(1);
    return result;
}

int Client::try_open() {
    if (stream_.is_open())
        close();
    // The server listens on IPv4, so resolve the host to an IPv4 address
    ACE_INET_Addr addr;
    ACE_SOCK_Connector connector;
    if (host_ == nullptr || addr.set(port_, host_, 1, AF_INET) == -1 ||
        connect(connector, addr) == -1) {
        std::cerr << "Unable to connect." << std::endl;
        return -2;
    }
    int result = stream_.open(sock_, nullptr);
    // The socket is connected but the stream did not take it, so the socket is closed here.
    if (result == -1)
        sock_.close();
    return result;
}

int Client::connect(ACE_SOCK_Connector& connector, const ACE_INET_Addr& addr) {
    if (connect_timeout_ == 0)
        return connector.connect(sock_, addr);
    ACE_Time_Value limit(connect_timeout_);
    return connector.connect(sock_, addr, &limit);
}

int Client::close() { return stream_.close(); }

int Client::wait_readable(int ms) {
    if (!stream_.is_open())
        return -1;
    pollfd p{stream_.handle(), POLLIN, 0};
    for (;;) {
        int n = ::poll(&p, 1, ms);
        // A signal that interrupts poll is not a timeout, so the wait is retried.
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 ? -1 : n > 0 ? 1 : 0;
    }
}

int Client::put(ACE_Message_Block* mb) { return stream_.put(mb, nullptr); }

int Client::get(ACE_Message_Block*& mb) { return stream_.get(mb, nullptr); }
