/*
 * Sends and receives typed values over the peer's ProtocolStream, wrapping and unwrapping each
 * through the mbwrap functions and echoing each on standard output. Sends log before the attempt,
 * and receives log only after success. Float arrays and raw data are logged by count or as
 * "(data)" rather than by content.
 */
#include "net/peer.h"

#include "net/mbwrap.h"

#include <ace/Message_Block.h>

#include <iostream>

int Peer::close() { return stream_.close(); }

// Strings
int Peer::send_string(std::string s) {
    // Logged before sending, so the log shows the attempt even when it fails.
    std::cout << name_ << " <-- " << s << std::endl;
    ACE_Message_Block* mb = wrap_string(s);
    if (stream_.put(mb, nullptr) == -1) {
        std::cerr << "Error sending message " << s << std::endl;
        // The method returns at once after close and touches no member afterwards.
        close();  // may destroy this peer
        return -1;
    }
    return 0;
}

std::string Peer::recv_string() {
    ACE_Message_Block* mb = nullptr;
    if (stream_.get(mb, nullptr) == -1) {
        std::cerr << "Error receiving message" << std::endl;
        close();  // may destroy this peer
        return std::string();
    }
    std::string s = unwrap_string(mb);
    std::cout << name_ << " --> " << s << std::endl;
    return s;
}

// Unsigned integers
int Peer::send_uint(unsigned v) {
    std::cout << name_ << " <-- " << v << std::endl;
    ACE_Message_Block* mb = wrap_uint(v);
    if (stream_.put(mb, nullptr) == -1) {
        std::cerr << "Error sending message " << v << std::endl;
        return -1;
    }
    return 0;
}

unsigned Peer::recv_uint(bool* ok_out) {
    ACE_Message_Block* mb = nullptr;
    // A failed stream receive and a block shorter than four bytes both end up as ok false, with
    // one error line and 0 as the value.
    bool ok = stream_.get(mb, nullptr) != -1;
    unsigned v = ok ? unwrap_uint(mb, &ok) : 0;
    if (ok_out != nullptr)
        *ok_out = ok;
    if (!ok) {
        std::cerr << "Error receiving message" << std::endl;
        return 0;
    }
    std::cout << name_ << " --> " << v << std::endl;
    return v;
}

// Float arrays
int Peer::send_results(float* p, unsigned n) {
    std::cout << name_ << " <-- (" << n << ")" << std::endl;
    ACE_Message_Block* mb = wrap_floats(p, n);
    if (stream_.put(mb, nullptr) == -1) {
        std::cerr << "Error sending results " << std::endl;
        return -1;
    }
    return 0;
}

float* Peer::recv_results(unsigned n) {
    ACE_Message_Block* mb = nullptr;
    float* p = nullptr;
    if (stream_.get(mb, nullptr) != -1)
        p = unwrap_floats(mb, n);
    // A null here covers both a failed receive and a block too short for n floats.
    if (p == nullptr) {
        std::cerr << "Error receiving results" << std::endl;
        return nullptr;
    }
    std::cout << name_ << " --> (" << n << ")" << std::endl;
    return p;
}

// Raw data
int Peer::send_data(const void* p, unsigned len) {
    std::cout << name_ << " <-- (data)" << std::endl;
    ACE_Message_Block* mb = wrap_data(p, len);
    if (stream_.put(mb, nullptr) == -1) {
        std::cerr << "Error sending data " << std::endl;
        return -1;
    }
    return 0;
}

int Peer::recv_data(void* dst, unsigned len) {
    ACE_Message_Block* mb = nullptr;
    // Short-circuit: unwrap_data runs only on a block that was actually received.
    if (stream_.get(mb, nullptr) == -1 || unwrap_data(mb, dst, len) == -1) {
        std::cerr << "Error receiving data" << std::endl;
        return -1;
    }
    std::cout << name_ << " --> (data)" << std::endl;
    return 0;
}
