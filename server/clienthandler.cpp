/*
 * Turns a non-blocking socket's bytes into messages, runs each command once it and its arguments
 * have all arrived, and queues replies for writing as far as the peer takes them. Incoming bytes
 * pass through assemble into in_, then run_commands and run_one hand settings, frames, READY and
 * results to ClientManager::instance. Outgoing messages use the same framing: a decimal size field
 * ended by a NUL, then the payload. They wait in out_ and write_queued sends them, asking the
 * reactor for write events only while bytes are waiting. destroy ends a connection once and hands
 * the object to the manager to delete later, and check_deadlines, driven by the manager, closes
 * peers that stall or never greet.
 */
#include "server/clienthandler.h"

#include "net/camerablock.h"
#include "net/chunks.h"
#include "net/mbwrap.h"
#include "net/protocol.h"

#include <ace/INET_Addr.h>
#include <ace/Reactor.h>

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <iostream>

namespace {

// Most bytes read from one connection per event, so a fast sender cannot
// keep the loop from everyone else.
constexpr std::size_t READ_PER_EVENT = 256 * 1024;
// Longest size field: 11 digits and the NUL.
constexpr std::size_t SIZE_FIELD_MAX = 12;

// Four bytes, least significant first.
unsigned decode_uint(const char* p) {
    // Each byte goes through unsigned char first, so bytes of 0x80 and above do not sign-extend;
    // the bytes 01 02 00 00 decode to 513.
    return unsigned((unsigned char)p[0]) | unsigned((unsigned char)p[1]) << 8 |
           unsigned((unsigned char)p[2]) << 16 | unsigned((unsigned char)p[3]) << 24;
}

// String payloads carry a trailing NUL (send_string appends one), which is cut here; with no NUL,
// find gives npos and the whole payload is kept.
std::string decode_string(const std::string& m) { return m.substr(0, m.find('\0')); }

}  // namespace

// Connection life
int ClientHandler::open(void*) {
    ACE_INET_Addr remote;
    std::string host;
    if (peer().get_remote_addr(remote) == -1) {
        std::cerr << "Unable to get the remote address." << std::endl;
    } else {
        // The host's name when it has one, else its address
        char buf[NI_MAXHOST] = {};
        const auto* sa = static_cast<const sockaddr*>(remote.get_addr());
        const socklen_t len = static_cast<socklen_t>(remote.get_size());
        if (getnameinfo(sa, len, buf, sizeof buf, nullptr, 0, NI_NAMEREQD) == 0 ||
            getnameinfo(sa, len, buf, sizeof buf, nullptr, 0, NI_NUMERICHOST) == 0)
            host = buf;
    }
    // The host name up to its first "."
    name_ = host.substr(0, host.find('.'));
    std::cout << "Connected with " << peer_name() << '\n';

    // Each message goes out as it is queued: do not let small ones wait for
    // the acknowledgement of the one before
    int one = 1;
    peer().set_option(IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Non-blocking is required: handle_input and write_queued loop until EAGAIN, which a blocking
    // socket would never return, stalling the reactor for every connection.
    if (peer().enable(ACE_NONBLOCK) == -1) {
        std::cerr << "Cannot open the protocol stream." << std::endl;
        return -1;
    }
    // Starts the greeting clock that check_deadlines measures against GREETING_SECONDS.
    connected_at_ = Clock::now();
    // On either failure the handler has not yet joined the manager's connections, so
    // check_deadlines and close_all never see it.
    if (reactor() == nullptr ||
        reactor()->register_handler(this, ACE_Event_Handler::READ_MASK) == -1) {
        std::cerr << "Cannot register with reactor." << std::endl;
        return -1;
    }
    // Assigns the id and adds the handler to the set walked by check_deadlines and close_all.
    ClientManager::instance.add_connection(this);
    return 0;
}

int ClientHandler::handle_close(ACE_HANDLE, ACE_Reactor_Mask) {
    // Every path that ends the connection goes through destroy, which does its work only once.
    destroy();
    return 0;
}

int ClientHandler::close(u_long) {
    destroy();
    return 0;
}

int ClientHandler::close() { return close(0); }

// Setting gone_ first makes calls that re-enter during the teardown return at once. drop runs
// while the socket handle is still valid, because the worker map is keyed by that handle.
// DONT_CALL keeps the reactor from calling handle_close back into destroy.
void ClientHandler::destroy() {
    if (gone_)
        return;
    gone_ = true;
    std::cout << "Client " << peer_name() << " disconnected." << '\n';
    // Orphans the chunks this worker held and clears the master slot if it was the master.
    ClientManager::instance.drop(this);
    if (reactor() != nullptr)
        reactor()->remove_handler(this, ACE_Event_Handler::ALL_EVENTS_MASK |
                                            ACE_Event_Handler::DONT_CALL);
    peer().close();
    peer().set_handle(ACE_INVALID_HANDLE);
    // Nothing queued either way is run or written after this.
    in_.clear();
    out_.clear();
    // Deleted later by the manager's reap, so a caller further up the stack still holding this
    // pointer can keep calling gone() and the send methods safely.
    ClientManager::instance.retire(this);
}

void ClientHandler::check_deadlines(Clock::time_point now) {
    // At most one reason is logged per check: unfinished input first, then a peer that takes
    // nothing, then a missing greeting. The manager calls this about once a second, so with
    // STALL_SECONDS at 5 a message begun at t is closed at a check between t+5 and about t+6.
    if (gone_)
        return;
    const auto stall = std::chrono::seconds(STALL_SECONDS);
    if (pending_ && now - pending_since_ > stall) {
        std::cerr << "Client " << peer_name() << " left a message unfinished for more than "
                  << STALL_SECONDS << " s." << std::endl;
        close();
    } else if (!out_.empty() && now - out_progress_ > stall) {
        std::cerr << "Client " << peer_name() << " took nothing of what it was sent for "
                  << STALL_SECONDS << " s." << std::endl;
        close();
    } else if (!greeted && now - connected_at_ > std::chrono::seconds(GREETING_SECONDS)) {
        std::cerr << "Client " << peer_name() << " did not greet within " << GREETING_SECONDS
                  << " s." << std::endl;
        close();
    }
}

// Receiving
int ClientHandler::handle_input(ACE_HANDLE) {
    if (gone_)
        return 0;
    // With 64 KiB reads and a 256 KiB budget, at most four full reads happen per event; bytes left
    // in the socket wait for the next read event.
    char buf[64 * 1024];
    std::size_t total = 0;
    while (total < READ_PER_EVENT) {
        ssize_t n = ::recv(peer().get_handle(), buf, sizeof buf, 0);
        if (n > 0) {
            total += std::size_t(n);
            // The stall clock starts at the first byte of a new message; run_commands stops it
            // once nothing is left waiting.
            if (!pending_) {
                pending_ = true;
                pending_since_ = Clock::now();
            }
            // False only for a malformed size field; the connection ends at once.
            if (!assemble(buf, std::size_t(n))) {
                close();
                return 0;
            }
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // The socket is drained for now; what has been assembled runs below.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        // Closed by the peer, or failed: commands that arrived complete
        // still run, then the connection ends.
        run_commands();
        if (!gone_) {
            // An error is logged only for a failed receive or a message left half-read; a clean
            // close after whole messages just closes.
            if (n < 0 || pending_)
                std::cerr << "Error receiving message" << std::endl;
            close();
        }
        return 0;
    }
    run_commands();
    return 0;
}

bool ClientHandler::assemble(const char* data, std::size_t n) {
    // A two-state parser whose state survives between reads: digits gather in field_ until a NUL,
    // then expected_ payload bytes gather in partial_. Example: "3\0HI\0" yields one message
    // "HI\0". A field reaching its 12th digit is refused, so the value has at most 11 digits and
    // cannot overflow the 64-bit sum.
    while (n > 0) {
        if (!in_payload_) {
            char c = *data++;
            --n;
            if (c == '\0') {
                if (field_.empty()) {
                    std::cerr << "Failed to get message size" << std::endl;
                    return false;
                }
                unsigned long long size = 0;
                for (char d : field_)
                    size = size * 10 + unsigned(d - '0');
                field_.clear();
                if (size > MAX_MESSAGE_SIZE) {
                    std::cerr << "Failed to get message size" << std::endl;
                    return false;
                }
                // A zero-length message ends the connection, like a size above MAX_MESSAGE_SIZE.
                if (size == 0) {
                    std::cerr << "Failed to get message." << std::endl;
                    return false;
                }
                expected_ = std::size_t(size);
                in_payload_ = true;
                continue;
            }
            if (c < '0' || c > '9' || field_.size() + 1 >= SIZE_FIELD_MAX) {
                std::cerr << "Failed to get message size" << std::endl;
                return false;
            }
            field_ += c;
            continue;
        }
        // Takes only what this message still lacks; the rest of the read starts the next size
        // field.
        std::size_t take = std::min(n, expected_ - partial_.size());
        partial_.append(data, take);
        data += take;
        n -= take;
        if (partial_.size() == expected_) {
            in_.push_back(std::move(partial_));
            // The moved-from string is cleared so the next payload starts from a known empty
            // state.
            partial_.clear();
            in_payload_ = false;
        }
    }
    return true;
}

void ClientHandler::run_commands() {
    // Stops when the connection has ended, the queue is empty, or the front command still lacks
    // arguments.
    while (!gone_ && !in_.empty() && run_one()) {
    }
    if (gone_)
        return;
    // The clock runs while a message or a command's arguments are missing
    const bool waiting = !in_.empty() || in_payload_ || !field_.empty();
    // A clock already running keeps its start, so while something stays outstanding across several
    // messages, the stall is measured from when waiting first began.
    if (!waiting)
        pending_ = false;
    else if (!pending_) {
        pending_ = true;
        pending_since_ = Clock::now();
    }
}

bool ClientHandler::run_one() {
    ClientManager& cm = ClientManager::instance;

    // After refused results, a next message whose size is a multiple of 12 (three 4-byte floats
    // per pixel) is taken for their floats: 24 bytes are dropped and logged as 6. Any other size
    // is read as a command.
    if (skip_floats_) {
        skip_floats_ = false;
        const std::size_t size = in_.front().size();
        if (size % 12 == 0) {
            std::cout << peer_name() << " --> (" << size / 4 << ") dropped" << '\n';
            in_.pop_front();
            return true;
        }
    }

    const std::string command = decode_string(in_.front());
    // Arguments each command needs: strings, unsigned integers or a block
    std::size_t args = 0;
    if (command == Protocol::SCENE || command == Protocol::SUBSAMPLING ||
        command == Protocol::CAMERA || command == Protocol::RENDER)
        args = 1;
    else if (command == Protocol::RESOLUTION || command == Protocol::RESULTS)
        args = 2;
    // The command stays queued until all its arguments have arrived; run_commands stops here.
    if (in_.size() < 1 + args)
        return false;
    // Only a held chunk with a non-empty pixel range waits for a fourth message of floats. Unheld
    // or empty chunks are decided from three messages, so a refusal is not held up waiting for
    // floats that on_results would drop.
    if (command == Protocol::RESULTS && in_[1].size() >= 4 && in_[2].size() >= 4) {
        // A chunk this worker holds brings its floats too
        const Assignment* a = find_held(decode_uint(in_[1].data()), decode_uint(in_[2].data()));
        if (a != nullptr && a->end > a->start && in_.size() < 4)
            return false;
    }

    // Integer arguments must be 4 bytes; anything else ends the connection
    // as a failed receive does.
    auto uint_arg = [&](std::size_t i, unsigned& v) {
        const std::string& m = in_[i];
        if (m.size() < 4) {
            std::cerr << "Error receiving message" << std::endl;
            close();
            return false;
        }
        v = decode_uint(m.data());
        std::cout << peer_name() << " --> " << v << '\n';
        return true;
    };
    std::cout << peer_name() << " --> " << command << '\n';

    if (command.empty()) {
        std::cerr << "Empty message" << std::endl;
        in_.pop_front();
    } else if (command == Protocol::CLIENT_AUTH) {
        in_.pop_front();
        greeted = true;
        if (cm.master() == this)
            cm.set_master(nullptr);
        cm.reg(this);
        if (send_string(Protocol::ACK) == 0)
            cm.catch_up(this);
    } else if (command == Protocol::CLIENT_CLOSE) {
        in_.pop_front();
        cm.unreg(this);
        close();
    } else if (command == Protocol::ZOL_AUTH) {
        in_.pop_front();
        greeted = true;
        // set_master takes this handler out of the workers, orphans its chunks, and forgets every
        // frame in progress.
        cm.set_master(this);
        send_string(Protocol::ACK);
    } else if (command == Protocol::ZOL_CLOSE) {
        in_.pop_front();
        if (cm.master() == this)
            cm.set_master(nullptr);
        close();
    } else if (command == Protocol::SCENE) {
        std::string path = decode_string(in_[1]);
        in_.erase(in_.begin(), in_.begin() + 2);
        std::cout << peer_name() << " --> " << path << '\n';
        cm.set_scene(path);
    } else if (command == Protocol::RESOLUTION) {
        unsigned w = 0, h = 0;
        if (!uint_arg(1, w) || !uint_arg(2, h))
            return false;
        in_.erase(in_.begin(), in_.begin() + 3);
        // The product is taken in 64 bits: 65536 × 65536 would wrap to 0 in 32-bit unsigned and
        // slip under the limit.
        if (static_cast<unsigned long long>(w) * h > MAX_FRAME_PIXELS) {
            std::cerr << "Refused resolution " << w << " x " << h << ": a frame has at most "
                      << MAX_FRAME_PIXELS << " pixels." << std::endl;
            send_string(Protocol::ERR);
        } else {
            cm.set_resolution(w, h);
        }
    } else if (command == Protocol::SUBSAMPLING) {
        unsigned s = 0;
        if (!uint_arg(1, s))
            return false;
        in_.erase(in_.begin(), in_.begin() + 2);
        // 0 is refused as well as anything above MAX_SUBSAMPLING.
        if (s < 1 || s > MAX_SUBSAMPLING) {
            // Each pixel costs s * s rays: a huge factor would keep every
            // worker busy for days
            std::cerr << "Refused subsampling " << s << ": it must be from 1 to "
                      << MAX_SUBSAMPLING << "." << std::endl;
            send_string(Protocol::ERR);
        } else {
            cm.set_subsampling(s);
        }
    } else if (command == Protocol::CAMERA) {
        // A copy rather than a reference, because the erase on the next line destroys the queued
        // message.
        const std::string block = in_[1];
        in_.erase(in_.begin(), in_.begin() + 2);
        if (block.size() != CameraBlock::SIZE) {
            std::cerr << "Error receiving data" << std::endl;
            close();
            return false;
        }
        std::cout << peer_name() << " --> (data)" << '\n';
        const auto* bytes = reinterpret_cast<const unsigned char*>(block.data());
        cm.set_camera(bytes);
    } else if (command == Protocol::RENDER) {
        unsigned frame = 0;
        if (!uint_arg(1, frame))
            return false;
        in_.erase(in_.begin(), in_.begin() + 2);
        if (!cm.has_scene()) {
            // Workers without a scene could not trace it
            std::cerr << "Refused to render frame " << frame << ": no scene was named."
                      << std::endl;
            send_string(Protocol::ERR);
        } else {
            cm.render(frame);
        }
    } else if (command == Protocol::READY) {
        in_.pop_front();
        cm.ready(this);
    } else if (command == Protocol::RESULTS) {
        unsigned frame = 0, chunk = 0;
        if (!uint_arg(1, frame) || !uint_arg(2, chunk))
            return false;
        // on_results takes the command's messages off the queue itself, floats included.
        on_results(frame, chunk);
    } else {
        // Only the command's own message is dropped; any messages sent after it are read as
        // commands in turn.
        in_.pop_front();
        std::cout << "Unknown command: \"" << command << "\"" << '\n';
        send_string(Protocol::ERR);
    }
    return true;
}

const Assignment* ClientHandler::find_held(unsigned frame, unsigned chunk) const {
    for (const Assignment& a : held)
        if (a.frame == frame && a.chunk == chunk)
            return &a;
    return nullptr;
}

// Results of a chunk: accepted only for a chunk this worker holds, and with
// exactly the floats of that chunk's range. Its messages are all queued.
void ClientHandler::on_results(unsigned frame, unsigned chunk) {
    ClientManager& cm = ClientManager::instance;
    in_.erase(in_.begin(), in_.begin() + 3);
    auto it = held.begin();
    while (it != held.end() && !(it->frame == frame && it->chunk == chunk))
        ++it;
    if (it == held.end()) {
        std::cerr << "Refused results of frame " << frame << ", chunk " << chunk << " from "
                  << peer_name() << ": " << cm.refusal(frame, chunk) << std::endl;
        send_string(Protocol::ERR);
        skip_floats_ = true;
        return;
    }
    const Assignment a = *it;
    // An empty chunk has no floats; it is reported with an empty payload and nothing more is read.
    if (a.end == a.start) {
        held.erase(it);
        cm.report(a, std::string(), id);
        return;
    }
    // Three floats per pixel: a chunk covering pixels 100 to 110 needs 30 floats, that is 120
    // bytes.
    const unsigned n = 3 * (a.end - a.start);
    std::string payload = std::move(in_.front());
    in_.pop_front();
    // The assignment is removed before the size check, so a payload of the wrong size frees it
    // without a report, and the chunk stays unreported in its frame.
    held.erase(it);
    if (payload.size() != std::size_t(n) * 4) {
        // Traced for another frame size: nothing to relay
        std::cerr << "Refused results of frame " << frame << ", chunk " << chunk << " from "
                  << peer_name() << ": " << payload.size() / 4 << " floats instead of " << n
                  << "." << std::endl;
        return;
    }
    std::cout << peer_name() << " --> (" << n << ")" << '\n';
    cm.report(a, std::move(payload), id);
}

// Sending
void ClientHandler::queue(std::string payload) {
    // Same framing that assemble reads: a 120-byte payload goes out after the field "120\0".
    std::string field = std::to_string(payload.size());
    field += '\0';
    // Restarting the progress clock only when the queue was empty measures the stall from when
    // something became waiting, not from an old write.
    if (out_.empty())
        out_progress_ = Clock::now();
    out_.push_back(std::move(field));
    out_.push_back(std::move(payload));
    write_queued();
}

void ClientHandler::write_queued() {
    while (!gone_ && !out_.empty()) {
        const std::string& front = out_.front();
        // out_offset_ counts the bytes of the front message already sent, so a partial send
        // resumes where it stopped. MSG_NOSIGNAL turns a closed peer into an error return here
        // instead of a SIGPIPE.
        ssize_t n = ::send(peer().get_handle(), front.data() + out_offset_,
                           front.size() - out_offset_, MSG_NOSIGNAL);
        if (n > 0) {
            out_progress_ = Clock::now();
            out_offset_ += std::size_t(n);
            if (out_offset_ == front.size()) {
                out_.pop_front();
                out_offset_ = 0;
            }
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        std::cerr << "Error sending message" << std::endl;
        close();
        return;
    }
    if (gone_ || reactor() == nullptr)
        return;
    // Ask to be told when the peer can take more, only while something waits
    if (!out_.empty() && !writing_) {
        writing_ = true;
        reactor()->schedule_wakeup(this, ACE_Event_Handler::WRITE_MASK);
    } else if (out_.empty() && writing_) {
        writing_ = false;
        reactor()->cancel_wakeup(this, ACE_Event_Handler::WRITE_MASK);
    }
}

int ClientHandler::handle_output(ACE_HANDLE) {
    write_queued();
    return 0;
}

int ClientHandler::send_string(const std::string& s) {
    std::cout << peer_name() << " <-- " << s << '\n';
    // The line is logged even after the end of the connection, as the transport's sends do.
    if (gone_)
        return -1;
    // Anything after an embedded NUL is dropped and one NUL is appended: "HI" goes out as
    // "3\0HI\0".
    std::string payload = s.substr(0, s.find('\0'));
    payload += '\0';
    queue(std::move(payload));
    // Checked after queueing, because the immediate write may have ended the connection.
    return gone_ ? -1 : 0;
}

int ClientHandler::send_uint(unsigned v) {
    std::cout << peer_name() << " <-- " << v << '\n';
    if (gone_)
        return -1;
    // Least significant byte first, the inverse of decode_uint: 513 goes out as 01 02 00 00.
    const char bytes[4] = {char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff),
                           char((v >> 24) & 0xff)};
    queue(std::string(bytes, 4));
    return gone_ ? -1 : 0;
}

int ClientHandler::send_data(const void* p, unsigned len) {
    std::cout << peer_name() << " <-- (data)" << '\n';
    if (gone_)
        return -1;
    queue(std::string(static_cast<const char*>(p), len));
    return gone_ ? -1 : 0;
}

int ClientHandler::send_results(std::string floats, unsigned n) {
    // n serves only the log line; the payload is queued as it is.
    std::cout << peer_name() << " <-- (" << n << ")" << '\n';
    if (gone_)
        return -1;
    queue(std::move(floats));
    return gone_ ? -1 : 0;
}
