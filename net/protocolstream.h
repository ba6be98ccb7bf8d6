// ProtocolStream: an ACE stream over one connection, with blocking put and get
// of framed messages.
#ifndef ZOL_NET_PROTOCOLSTREAM_H
#define ZOL_NET_PROTOCOLSTREAM_H

#include <ace/SOCK_Stream.h>
#include <ace/Stream.h>
#include <ace/Synch_Traits.h>
#include <ace/Time_Value.h>

class ACE_Message_Block;
class ACE_Time_Value;
class ProtocolTask;
class Recv;

class ProtocolStream {
public:
    ProtocolStream() = default;
    ProtocolStream(const ProtocolStream&) = delete;
    ProtocolStream& operator=(const ProtocolStream&) = delete;

    // Builds the stream on a copy of `sock`'s handle: an "Xmit/Recv" module
    // and, when `reader` is given, a "Reader" module above it whose reader
    // side is `reader` (the stream takes ownership of it). Closing the stream
    // later closes the socket. Returns 0, or -1 with the caller's socket left
    // open (already open, invalid handle, no memory, or a failed push).
    int open(ACE_SOCK_Stream& sock, ProtocolTask* reader = nullptr, bool = false);
    // Does nothing.
    int open(bool);
    // Removes and deletes every module, which closes the socket.
    int close();
    bool is_open() const { return recv_ != nullptr; }
    // The connection's socket (invalid when closed), for waiting on it.
    ACE_HANDLE handle() const { return sock_.get_handle(); }

    // A limit for every later put and get that is given no timeout of its
    // own: a wait of longer than `tv` for the next bytes of a message fails
    // the send or receive. Null (the default) waits for ever. A server sets it
    // so that a peer that stops in the middle of a message cannot stall it.
    void set_timeout(const ACE_Time_Value* tv);

    // Sends one message. Takes `mb` whatever the outcome and clears it.
    int put(ACE_Message_Block*& mb, ACE_Time_Value* tv = nullptr);
    // Receives one message into `mb`, which the caller then owns.
    int get(ACE_Message_Block*& mb, ACE_Time_Value* tv = nullptr);
    // Reads one message from the socket onto the stream head's read queue.
    int get();

private:
    ACE_SOCK_Stream sock_;
    ACE_Stream<ACE_MT_SYNCH> stream_;
    Recv* recv_ = nullptr;
    ACE_Time_Value timeout_;
    bool has_timeout_ = false;
};

#endif  // ZOL_NET_PROTOCOLSTREAM_H
