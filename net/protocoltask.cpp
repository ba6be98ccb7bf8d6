/*
 * A task that works only in the caller's thread: put and process hand writer-side blocks to send()
 * and reader-side blocks to recv(), and both fail by default.
 */
#include "net/protocoltask.h"

int ProtocolTask::open(void*) { return 0; }

int ProtocolTask::close(u_long) { return 0; }

int ProtocolTask::svc() { return -1; }

int ProtocolTask::put(ACE_Message_Block* mb, ACE_Time_Value* tv) {
    return process(mb, tv);
}

int ProtocolTask::send(ACE_Message_Block*, ACE_Time_Value*) { return -1; }

int ProtocolTask::recv(ACE_Message_Block*, ACE_Time_Value*) { return -1; }

int ProtocolTask::process(ACE_Message_Block* mb, ACE_Time_Value* tv) {
    return is_reader() ? recv(mb, tv) : send(mb, tv);
}
