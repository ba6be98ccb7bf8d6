// Framing tasks: the common base of the tasks that move framed messages
// between a socket and a stream.
#ifndef ZOL_NET_PROTOCOLTASK_H
#define ZOL_NET_PROTOCOLTASK_H

#include <ace/Synch_Traits.h>
#include <ace/Task.h>

// A task in a protocol stream. Messages are handled in the calling thread as
// they are put; no thread ever runs in a protocol task. A task on the reader
// side of its module receives, one on the writer side sends.
class ProtocolTask : public ACE_Task<ACE_MT_SYNCH> {
public:
    int open(void* args = nullptr) override;
    int close(u_long flags = 0) override;
    int svc() override;
    // Dispatches to recv() on the reader side, send() on the writer side.
    int put(ACE_Message_Block* mb, ACE_Time_Value* tv = nullptr) override;

    // Both return -1 on failure. A task that succeeds has taken `mb`; after
    // a failure the caller still holds it (the base versions always fail).
    virtual int send(ACE_Message_Block* mb, ACE_Time_Value* tv);
    virtual int recv(ACE_Message_Block* mb, ACE_Time_Value* tv);

    // Same dispatch as put().
    int process(ACE_Message_Block* mb, ACE_Time_Value* tv);
};

#endif  // ZOL_NET_PROTOCOLTASK_H
