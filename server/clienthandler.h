// One connection to the render server: a worker, the master, or a peer that
// has not introduced itself yet.
//
// The server never waits on one peer. Bytes are read as they arrive and
// assembled into messages; a command runs once it and all its arguments are
// complete. What the server sends is queued and written as the peer takes it.
// A peer that leaves a message unfinished, or stops taking what it is sent,
// for longer than STALL_SECONDS is disconnected. Its messages are framed and
// logged as the transport's peers do theirs, but without their blocking
// stream, which would also cost every connection some kilobytes.
#ifndef ZOL_SERVER_CLIENTHANDLER_H
#define ZOL_SERVER_CLIENTHANDLER_H

#include "server/clientmanager.h"

#include <ace/SOCK_Stream.h>
#include <ace/Svc_Handler.h>

#include <chrono>
#include <deque>
#include <string>

class ClientHandler : public ACE_Svc_Handler<ACE_SOCK_Stream, ACE_NULL_SYNCH> {
public:
    using Clock = std::chrono::steady_clock;

    // Longest time a message may take from its first byte to its last
    // (arguments included), and longest wait for the peer to take what the
    // server sends.
    static constexpr int STALL_SECONDS = 5;
    // A connection must greet ("HI" or the master's greeting) within this.
    static constexpr int GREETING_SECONDS = 10;

    ClientHandler() = default;

    // Called by the server for a new connection: names the peer after the
    // remote host, makes the socket non-blocking, registers for input.
    int open(void* acceptor = nullptr) override;
    // Reads what has arrived and runs every command that is complete.
    int handle_input(ACE_HANDLE fd = ACE_INVALID_HANDLE) override;
    // Writes what is queued, as far as the peer takes it.
    int handle_output(ACE_HANDLE fd = ACE_INVALID_HANDLE) override;
    int handle_close(ACE_HANDLE fd = ACE_INVALID_HANDLE,
                     ACE_Reactor_Mask mask = ACE_Event_Handler::ALL_EVENTS_MASK) override;
    int close(u_long flags) override;
    // Ends the connection: "Client NAME disconnected.", out of the
    // bookkeeping and the reactor, socket closed. The object itself is deleted
    // later by ClientManager::reap(), so callers may still hold it.
    void destroy() override;
    // Ends the connection.
    int close();

    // The prefix of every log line: the remote host's name up to its first ".".
    const std::string& peer_name() const { return name_; }

    bool gone() const { return gone_; }
    // Ends the connection when it broke one of the time limits; `now` is
    // the time of the check.
    void check_deadlines(Clock::time_point now);

    // Sends, each logged like the transport's: NAME <-- VALUE. They queue the
    // message and return at once; -1 only when the connection has ended.
    int send_string(const std::string& s);
    int send_uint(unsigned v);
    int send_data(const void* p, unsigned len);
    // n floats, already in their wire form (4 bytes each, least significant
    // first): relayed results are passed on as they came.
    int send_results(std::string floats, unsigned n);

    // Chunks handed to this worker and not answered yet, oldest first.
    std::deque<Assignment> held;
    // Its last "READY" found no chunk to hand out.
    bool idle = false;
    // The settings this worker was last sent: what it traces with.
    FrameSettings has;
    // Tells workers apart in frame summaries (handles are reused).
    unsigned long id = 0;
    // Said "HI" or the master's greeting.
    bool greeted = false;

private:
    ~ClientHandler() override = default;
    friend class ClientManager;  // reap() deletes

    // One received message: its payload.
    using Message = std::string;

    // Splits the bytes read into messages. False (connection ended) on a
    // malformed size field.
    bool assemble(const char* data, std::size_t n);
    // Runs complete commands from the front of the queue.
    void run_commands();
    // Runs the command at the front when it is complete; false when it
    // waits for more messages.
    bool run_one();
    void on_results(unsigned frame, unsigned chunk);
    const Assignment* find_held(unsigned frame, unsigned chunk) const;
    // Queues one message: its size field, then the payload.
    void queue(std::string payload);
    void write_queued();

    std::deque<Message> in_;
    // The message being assembled: its size field, then its payload.
    std::string field_, partial_;
    std::size_t expected_ = 0;
    bool in_payload_ = false;
    // First byte of the oldest message not yet used by a command.
    Clock::time_point pending_since_{};
    bool pending_ = false;
    // After refused results: the next message, when it has the size of whole
    // pixels, is their floats and is dropped.
    bool skip_floats_ = false;

    std::deque<std::string> out_;
    std::size_t out_offset_ = 0;
    Clock::time_point out_progress_{};
    bool writing_ = false;

    Clock::time_point connected_at_{};
    bool gone_ = false;
    std::string name_;
};

#endif  // ZOL_SERVER_CLIENTHANDLER_H
