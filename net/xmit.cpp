#include "net/xmit.h"

#include <ace/Message_Block.h>
#include <ace/SOCK_Stream.h>

#include <sys/socket.h>

#include <cstdio>
#include <iostream>

// Sends never raise SIGPIPE: a write to a closed connection is an error the
// caller sees, not the end of the process.
static constexpr int SEND_FLAGS = MSG_NOSIGNAL;

Xmit::Xmit(ACE_SOCK_Stream& sock) : sock_(sock) {}

int Xmit::send(ACE_Message_Block* mb, ACE_Time_Value* tv) {
    if (mb == nullptr)
        return -1;
    std::size_t length = mb->length();

    // Size field: the digits and their terminating NUL
    char field[24];
    int digits = std::snprintf(field, sizeof field, "%zu", length);
    if (sock_.send_n(field, std::size_t(digits) + 1, SEND_FLAGS, tv) == -1)
        std::cerr << "Failed to send message size." << std::endl;

    // Payload
    int result = 0;
    if (length != 0 &&
        sock_.send_n(mb->rd_ptr(), length, SEND_FLAGS, tv) != ssize_t(length))
        result = -1;
    mb->release();
    return result;
}

int Xmit::close(u_long flags) {
    if (flags != 0)
        sock_.close();
    return 0;
}
