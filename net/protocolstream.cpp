#include "net/protocolstream.h"

#include "net/protocoltask.h"
#include "net/recv.h"
#include "net/xmit.h"

#include <ace/Message_Block.h>
#include <ace/Module.h>
#include <ace/Stream_Modules.h>

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <cerrno>
#include <iostream>
#include <new>

using Module = ACE_Module<ACE_MT_SYNCH>;

int ProtocolStream::open(ACE_SOCK_Stream& sock, ProtocolTask* reader, bool) {
    if (is_open() || sock.get_handle() == ACE_INVALID_HANDLE) {
        delete reader;
        errno = is_open() ? EISCONN : EBADF;
        return -1;
    }
    // A closed stream lost its head and tail; give it new ones
    if (stream_.head() == nullptr && stream_.open(nullptr) == -1) {
        delete reader;
        return -1;
    }
    sock_.set_handle(sock.get_handle());
    // Each message goes out as a size field and a payload in two writes; do
    // not let the second wait for the acknowledgement of the first. (Fails
    // harmlessly on sockets that are not TCP.)
    int one = 1;
    sock_.set_option(IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    // The framing module: Xmit writes, Recv reads
    Recv* recv = nullptr;
    Xmit* xmit = nullptr;
    Module* framing = nullptr;
    try {
        recv = new Recv(sock_);
        xmit = new Xmit(sock_);
        framing = new Module(ACE_TEXT("Xmit/Recv"), xmit, recv, nullptr,
                             Module::M_DELETE);
    } catch (const std::bad_alloc&) {
        delete recv;
        delete xmit;
        delete reader;
        sock_.set_handle(ACE_INVALID_HANDLE);
        errno = ENOMEM;
        return -1;
    }
    if (stream_.push(framing) == -1) {
        delete reader;
        sock_.set_handle(ACE_INVALID_HANDLE);
        stream_.close();
        return -1;
    }

    // An optional task above it that sees every received message
    if (reader != nullptr) {
        Module* top = nullptr;
        auto* thru = new (std::nothrow) ACE_Thru_Task<ACE_MT_SYNCH>;
        if (thru != nullptr)
            top = new (std::nothrow) Module(ACE_TEXT("Reader"), thru, reader,
                                            nullptr, Module::M_DELETE);
        if (top == nullptr) {
            delete thru;
            delete reader;
        }
        if (top == nullptr || stream_.push(top) == -1) {
            std::cerr << "Error at stream().push(reader)" << std::endl;
            // Leave the caller's socket open: detach before closing
            sock_.set_handle(ACE_INVALID_HANDLE);
            stream_.close();
            return -1;
        }
    }
    recv_ = recv;
    return 0;
}

int ProtocolStream::open(bool) { return 0; }

void ProtocolStream::set_timeout(const ACE_Time_Value* tv) {
    has_timeout_ = tv != nullptr;
    timeout_ = tv ? *tv : ACE_Time_Value::zero;
}

int ProtocolStream::close() {
    recv_ = nullptr;
    return stream_.close();
}

int ProtocolStream::put(ACE_Message_Block*& mb, ACE_Time_Value* tv) {
    ACE_Message_Block* block = mb;
    mb = nullptr;
    if (block == nullptr)
        return -1;
    if (!is_open()) {
        block->release();
        return -1;
    }
    if (tv == nullptr && has_timeout_)
        tv = &timeout_;
    // Down through the stream to Xmit, which releases the block
    return stream_.put(block, tv) == -1 ? -1 : 0;
}

int ProtocolStream::get(ACE_Message_Block*& mb, ACE_Time_Value* tv) {
    mb = nullptr;
    if (!is_open() || recv_->error() ||
        stream_.head()->reader()->msg_queue()->is_empty()) {
        if (get() == -1) {
            std::cerr << "Cannot get data into the stream." << std::endl;
            return -1;
        }
    }
    return stream_.get(mb, tv) == -1 ? -1 : 0;
}

int ProtocolStream::get() {
    if (recv_ == nullptr) {
        std::cerr << "No Recv object!" << std::endl;
        return -1;
    }
    // A connection that failed once is not read again
    if (!recv_->error() && recv_->get(has_timeout_ ? &timeout_ : nullptr) == -1) {
        std::cerr << "Cannet queue read request." << std::endl;
        return -1;
    }
    if (recv_->error()) {
        stream_.head()->reader()->flush();
        std::cerr << "Recv object error!" << std::endl;
        return -1;
    }
    return 0;
}
