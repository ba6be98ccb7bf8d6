// Peer: typed messages over a protocol stream, each echoed on standard output.
#ifndef ZOL_NET_PEER_H
#define ZOL_NET_PEER_H

#include "net/protocolstream.h"

#include <string>

// One end of a connection, usable on either side: a client opens its stream
// on the socket it connected, a server on the socket it accepted.
//
// Every send writes name + " <-- " + value before sending, every successful
// receive name + " --> " + value. Failures write one line to standard error
// and answer with a neutral value (-1, "", 0, null). A failed string send or
// receive also calls close(), which in a subclass may end the connection and
// destroy this peer: treat it as the end of the connection.
class Peer {
public:
    Peer() = default;
    virtual ~Peer() = default;
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // Closes the stream (and with it the connection).
    virtual int close();

    // The prefix of every log line (not name(), which ACE tasks have).
    const std::string& peer_name() const { return name_; }
    void set_peer_name(const std::string& name) { name_ = name; }
    ProtocolStream& stream() { return stream_; }

    int send_string(std::string s);
    std::string recv_string();
    int send_uint(unsigned v);
    // 0 on failure; `ok`, when given, tells a real 0 from a failure.
    unsigned recv_uint(bool* ok = nullptr);
    // Takes ownership of p (n floats) and frees it whatever the outcome.
    int send_results(float* p, unsigned n);
    // A new array of n floats that the caller frees with delete[], or null.
    float* recv_results(unsigned n);
    int send_data(const void* p, unsigned len);
    // Copies len bytes into dst; on failure dst is untouched.
    int recv_data(void* dst, unsigned len);

protected:
    std::string name_;
    ProtocolStream stream_;
};

#endif  // ZOL_NET_PEER_H
