// Xmit: writes one framed message to the socket.
#ifndef ZOL_NET_XMIT_H
#define ZOL_NET_XMIT_H

#include "net/protocoltask.h"

class ACE_SOCK_Stream;

class Xmit : public ProtocolTask {
public:
    explicit Xmit(ACE_SOCK_Stream& sock);

    // Sends the block's length as decimal digits and a NUL, then its bytes.
    // Releases the block whatever the outcome; returns the payload send's
    // result (-1 on failure).
    int send(ACE_Message_Block* mb, ACE_Time_Value* tv) override;
    // A non-zero flag (the module being closed) closes the socket.
    int close(u_long flags = 0) override;

private:
    ACE_SOCK_Stream& sock_;
};

#endif  // ZOL_NET_XMIT_H
