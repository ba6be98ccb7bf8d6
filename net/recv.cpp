#include "net/recv.h"

#include "net/mbwrap.h"

#include <ace/Message_Block.h>
#include <ace/SOCK_Stream.h>

#include <cerrno>
#include <cstdint>
#include <iostream>
#include <new>

static const char SIZE_ERROR[] = "Failed to get message size";
static const char PAYLOAD_ERROR[] = "Failed to get message.";

Recv::Recv(ACE_SOCK_Stream& sock)
    : sock_(sock), trigger_(new ACE_Message_Block(1)) {}

Recv::~Recv() { trigger_->release(); }

int Recv::fail(const char* what) {
    std::cerr << what << std::endl;
    error_ = 1;
    return -1;
}

int Recv::recv(ACE_Message_Block*, ACE_Time_Value* tv) {
    // Read the size field one byte at a time, up to its NUL. Only decimal
    // digits are accepted, and no more than fit the field.
    char field[SIZE_FIELD_MAX] = {};
    std::size_t len = 0;
    for (;;) {
        if (len == SIZE_FIELD_MAX)
            return fail(SIZE_ERROR);
        char c;
        ssize_t n = sock_.recv(&c, 1, tv);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(SIZE_ERROR);
        if (n == 0)  // the peer closed the connection
            return fail(PAYLOAD_ERROR);
        field[len++] = c;
        if (c == '\0')
            break;
        if (c < '0' || c > '9')
            return fail(SIZE_ERROR);
    }
    if (len == 1)  // no digits at all
        return fail(SIZE_ERROR);

    // Convert, refusing sizes no sender of ours produces
    std::uint64_t size = 0;
    for (std::size_t i = 0; i + 1 < len; ++i)
        size = size * 10 + std::uint64_t(field[i] - '0');
    if (size > MAX_MESSAGE_SIZE)
        return fail(SIZE_ERROR);
    if (size == 0)
        return fail(PAYLOAD_ERROR);

    // Read the payload straight into a new block
    ACE_Message_Block* mb = new (std::nothrow) ACE_Message_Block(size);
    if (mb == nullptr)
        return fail(PAYLOAD_ERROR);
    if (mb->size() < size) {
        mb->release();
        return fail(PAYLOAD_ERROR);
    }
    if (sock_.recv_n(mb->wr_ptr(), size, tv) != ssize_t(size)) {
        mb->release();
        return fail(PAYLOAD_ERROR);
    }
    mb->wr_ptr(size);

    // Hand it up the stream; a block nobody took is dropped here
    if (put_next(mb, tv) == -1) {
        mb->release();
        return -1;
    }
    return 0;
}

int Recv::get(ACE_Time_Value* tv) { return put(trigger_, tv); }
