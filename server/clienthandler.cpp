#include "server/clienthandler.h"

#include "net/camerablock.h"
#include "net/chunks.h"
#include "net/mbwrap.h"
#include "net/protocol.h"

#include <ace/INET_Addr.h>
#include <ace/Message_Block.h>
#include <ace/Reactor.h>
#include <ace/Time_Value.h>

#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

// Connection life
int ClientHandler::open(void*) {
    ACE_INET_Addr remote;
    std::string host;
    if (peer().get_remote_addr(remote) == -1) {
        std::cerr << "Unable to get the remote address." << std::endl;
    } else {
        char buf[256] = {};
        if (remote.get_host_name(buf, sizeof buf) == 0)
            host = buf;
        else if (const char* numeric = remote.get_host_addr())
            host = numeric;
    }
    // The host name up to its first "."
    set_peer_name(host.substr(0, host.find('.')));
    std::cout << "Connected with " << peer_name() << std::endl;

    if (stream_.open(peer(), nullptr) == -1) {
        std::cerr << "Cannot open the protocol stream." << std::endl;
        return -1;
    }
    ACE_Time_Value stall(STALL_SECONDS);
    stream_.set_timeout(&stall);
    if (reactor() == nullptr ||
        reactor()->register_handler(this, ACE_Event_Handler::READ_MASK) == -1) {
        std::cerr << "Cannot register with reactor." << std::endl;
        return -1;
    }
    ClientManager::instance.add_connection(this);
    return 0;
}

int ClientHandler::handle_close(ACE_HANDLE, ACE_Reactor_Mask) {
    destroy();
    return 0;
}

int ClientHandler::close(u_long) {
    destroy();
    return 0;
}

int ClientHandler::close() { return close(0); }

void ClientHandler::destroy() {
    if (gone_)
        return;
    gone_ = true;
    std::cout << "Client " << peer_name() << " disconnected." << std::endl;
    ClientManager::instance.drop(this);
    if (reactor() != nullptr)
        reactor()->remove_handler(this, ACE_Event_Handler::READ_MASK |
                                            ACE_Event_Handler::DONT_CALL);
    // The stream closes its own copy of the socket; the descriptor is the
    // same, so only forget it here.
    if (stream_.is_open())
        stream_.close();
    else
        peer().close();
    peer().set_handle(ACE_INVALID_HANDLE);
    ClientManager::instance.retire(this);
}

bool ClientHandler::recv_arg(unsigned& v) {
    bool ok = false;
    v = recv_uint(&ok);
    if (!ok && !gone_)
        close();
    return ok;
}

// Commands
int ClientHandler::handle_input(ACE_HANDLE) {
    ClientManager& cm = ClientManager::instance;
    std::string command = recv_string();

    if (command.empty()) {
        // A failed receive has already ended the connection
        std::cerr << "Empty message" << std::endl;
    } else if (command == Protocol::CLIENT_AUTH) {
        if (cm.master() == this)
            cm.set_master(nullptr);
        cm.reg(this);
        if (send_string(Protocol::ACK) == 0)
            cm.catch_up(this);
    } else if (command == Protocol::CLIENT_CLOSE) {
        cm.unreg(this);
        close();
    } else if (command == Protocol::ZOL_AUTH) {
        cm.set_master(this);
        send_string(Protocol::ACK);
    } else if (command == Protocol::ZOL_CLOSE) {
        if (cm.master() == this)
            cm.set_master(nullptr);
        close();
    } else if (command == Protocol::SCENE) {
        std::string path = recv_string();
        if (!gone_) {
            cm.set_scene(path);
            cm.send_all(Protocol::SCENE);
            cm.send_all(path);
        }
    } else if (command == Protocol::RESOLUTION) {
        unsigned w = 0, h = 0;
        if (recv_arg(w) && recv_arg(h)) {
            if (static_cast<unsigned long long>(w) * h > MAX_FRAME_PIXELS) {
                std::cerr << "Refused resolution " << w << " x " << h
                          << ": a frame has at most " << MAX_FRAME_PIXELS << " pixels."
                          << std::endl;
                send_string(Protocol::ERR);
            } else {
                cm.set_resolution(w, h);
                cm.send_all(Protocol::RESOLUTION);
                cm.send_all(w);
                cm.send_all(h);
            }
        }
    } else if (command == Protocol::SUBSAMPLING) {
        unsigned s = 0;
        if (recv_arg(s)) {
            cm.set_subsampling(s);
            cm.send_all(Protocol::SUBSAMPLING);
            cm.send_all(s);
        }
    } else if (command == Protocol::CAMERA) {
        std::vector<unsigned char> block(CameraBlock::SIZE);
        if (recv_data(block.data(), CameraBlock::SIZE) == -1) {
            close();
        } else {
            cm.set_camera(block.data());
            cm.send_all(Protocol::CAMERA);
            cm.send_all(block.data(), CameraBlock::SIZE);
        }
    } else if (command == Protocol::RENDER) {
        unsigned frame = 0;
        if (recv_arg(frame)) {
            if (!cm.has_scene()) {
                // Workers without a scene could not trace it
                std::cerr << "Refused to render frame " << frame << ": no scene was named."
                          << std::endl;
                send_string(Protocol::ERR);
            } else {
                cm.render(frame);
            }
        }
    } else if (command == Protocol::READY) {
        cm.ready(this);
    } else if (command == Protocol::RESULTS) {
        on_results();
    } else {
        std::cout << "Unknown command: \"" << command << "\"" << std::endl;
        send_string(Protocol::ERR);
    }
    return 0;
}

// Results of a chunk: accepted only for a chunk this worker holds, and with
// exactly the floats of that chunk's range.
void ClientHandler::on_results() {
    ClientManager& cm = ClientManager::instance;
    unsigned frame = 0, chunk = 0;
    if (!recv_arg(frame) || !recv_arg(chunk))
        return;

    auto it = held.begin();
    while (it != held.end() && !(it->frame == frame && it->chunk == chunk))
        ++it;
    if (it == held.end()) {
        std::cerr << "Refused results of frame " << frame << ", chunk " << chunk << " from "
                  << peer_name() << ": " << cm.refusal(frame, chunk) << std::endl;
        if (send_string(Protocol::ERR) == 0)
            skip_stray_floats();
        return;
    }
    Assignment a = *it;

    std::unique_ptr<float[]> floats;
    if (a.end > a.start) {
        const unsigned n = 3 * (a.end - a.start);
        ACE_Message_Block* mb = nullptr;
        if (stream_.get(mb) == -1) {
            std::cerr << "Error receiving results" << std::endl;
            close();  // the chunk it held goes to another worker
            return;
        }
        if (mb->length() != std::size_t(n) * 4) {
            // Traced for another frame size: the master changed it while the
            // frame was being computed. Nothing to relay.
            std::cerr << "Refused results of frame " << frame << ", chunk " << chunk << " from "
                      << peer_name() << ": " << mb->length() / 4 << " floats instead of " << n
                      << "." << std::endl;
            mb->release();
            held.erase(it);
            return;
        }
        floats.reset(unwrap_floats(mb, n));
        if (!floats) {
            std::cerr << "Error receiving results" << std::endl;
            close();
            return;
        }
        std::cout << peer_name() << " --> (" << n << ")" << std::endl;
    }
    held.erase(it);
    cm.report(a, floats.release());
}

// A refused result may be followed by its floats. They were sent right behind
// the indices, so wait only briefly for them; a message whose size is a whole
// number of pixels (12 bytes each) is taken as those floats and read in
// pieces, so no memory is set aside for it. Anything else is left for the next
// command.
void ClientHandler::skip_stray_floats() {
    const ACE_HANDLE fd = peer().get_handle();
    char field[24];
    ssize_t got = 0;
    for (int wait_ms = 0; wait_ms <= 1000; wait_ms += 10) {
        got = ::recv(fd, field, sizeof field, MSG_PEEK | MSG_DONTWAIT);
        if (got <= 0 && !(got == -1 && (errno == EAGAIN || errno == EWOULDBLOCK)))
            return;  // closed or failed: the next receive says so
        if (got > 0 && std::memchr(field, '\0', std::size_t(got)) != nullptr)
            break;
        if (got == ssize_t(sizeof field))
            return;  // no size field of ours
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (got <= 0)
        return;
    unsigned long long size = 0;
    ssize_t digits = 0;
    for (; digits < got && field[digits] >= '0' && field[digits] <= '9'; ++digits)
        size = size * 10 + unsigned(field[digits] - '0');
    if (digits == 0 || digits >= got || field[digits] != '\0' || digits > 11 || size == 0 ||
        size % 12 != 0 || size > MAX_MESSAGE_SIZE)
        return;

    // Take the size field, then the payload
    ACE_Time_Value stall(STALL_SECONDS);
    std::vector<char> buf(64 * 1024);
    bool ok = peer().recv_n(buf.data(), std::size_t(digits) + 1, &stall) == digits + 1;
    for (unsigned long long left = size; ok && left > 0;) {
        std::size_t piece = left < buf.size() ? std::size_t(left) : buf.size();
        ok = peer().recv_n(buf.data(), piece, &stall) == ssize_t(piece);
        left -= piece;
    }
    if (!ok) {
        std::cerr << "Error receiving results" << std::endl;
        close();
        return;
    }
    std::cout << peer_name() << " --> (" << size / 4 << ") dropped" << std::endl;
}
