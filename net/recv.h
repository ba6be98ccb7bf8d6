// Recv: reads one framed message from the socket and passes it up the stream.
#ifndef ZOL_NET_RECV_H
#define ZOL_NET_RECV_H

#include "net/protocoltask.h"

#include <cstddef>

class ACE_SOCK_Stream;

class Recv : public ProtocolTask {
public:
    // Longest size field: 11 digits and the NUL.
    static constexpr std::size_t SIZE_FIELD_MAX = 12;

    explicit Recv(ACE_SOCK_Stream& sock);
    ~Recv() override;
    Recv(const Recv&) = delete;
    Recv& operator=(const Recv&) = delete;

    // Reads one message and puts it to the next task up; `mb` is not used.
    // On a failed read it writes a line to standard error, sets the error
    // flag and returns -1.
    int recv(ACE_Message_Block* mb, ACE_Time_Value* tv) override;
    // Reads exactly one message; `tv` limits each wait for more bytes (null:
    // no limit).
    int get(ACE_Time_Value* tv = nullptr);
    // Set by the first failed read and never cleared.
    int error() const { return error_; }

private:
    int fail(const char* what);

    ACE_SOCK_Stream& sock_;
    ACE_Message_Block* trigger_;
    int error_ = 0;
};

#endif  // ZOL_NET_RECV_H
