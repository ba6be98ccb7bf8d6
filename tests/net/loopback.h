// Test helpers: loopback connections and raw socket access.
#ifndef ZOL_TESTS_NET_LOOPBACK_H
#define ZOL_TESTS_NET_LOOPBACK_H

#include <ace/INET_Addr.h>
#include <ace/SOCK_Acceptor.h>
#include <ace/SOCK_Stream.h>
#include <ace/Time_Value.h>

#include <string>

// A listening socket on 127.0.0.1 with a port the system picked.
class Listener {
public:
    Listener() {
        ACE_INET_Addr any(static_cast<unsigned short>(0), "127.0.0.1", AF_INET);
        ok_ = acceptor_.open(any, 1) == 0;
        ACE_INET_Addr local;
        if (ok_ && acceptor_.get_local_addr(local) == 0)
            port_ = local.get_port_number();
    }
    ~Listener() { acceptor_.close(); }

    bool ok() const { return ok_ && port_ != 0; }
    unsigned short port() const { return port_; }

    // Waits at most `seconds` for one connection.
    bool accept(ACE_SOCK_Stream& sock, int seconds = 10) {
        ACE_Time_Value limit(seconds);
        return acceptor_.accept(sock, nullptr, &limit) == 0;
    }

private:
    ACE_SOCK_Acceptor acceptor_;
    unsigned short port_ = 0;
    bool ok_ = false;
};

// A port with no listener: bound once, then released.
inline unsigned short closed_port() {
    Listener l;
    return l.port();
}

// Reads exactly n bytes (at most 10 s); returns fewer on failure.
inline std::string read_bytes(ACE_SOCK_Stream& sock, std::size_t n) {
    std::string buf(n, '\0');
    ACE_Time_Value limit(10);
    std::size_t got = 0;
    sock.recv_n(&buf[0], n, &limit, &got);
    buf.resize(got);
    return buf;
}

inline bool write_bytes(ACE_SOCK_Stream& sock, const std::string& bytes) {
    return sock.send_n(bytes.data(), bytes.size()) == ssize_t(bytes.size());
}

#endif  // ZOL_TESTS_NET_LOOPBACK_H
