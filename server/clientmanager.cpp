#include "server/clientmanager.h"

#include "net/chunks.h"
#include "net/protocol.h"
#include "server/clienthandler.h"

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <algorithm>
#include <memory>
#include <utility>

ClientManager ClientManager::instance;

ClientManager::~ClientManager() { reap(); }

unsigned ClientManager::chunks_per_worker_from_env() {
    const char* text = std::getenv("ZOL_CHUNKS");
    if (text == nullptr)
        return 5;
    char* end = nullptr;
    errno = 0;
    long n = std::strtol(text, &end, 10);
    if (*text == '\0' || *end != '\0' || errno == ERANGE || n < 1 ||
        n > long(MAX_CHUNKS_PER_WORKER)) {
        std::cerr << "Invalid ZOL_CHUNKS \"" << text
                  << "\": expected a number of chunks per worker from 1 to "
                  << MAX_CHUNKS_PER_WORKER << "." << std::endl;
        std::exit(1);
    }
    return static_cast<unsigned>(n);
}

// Workers
void ClientManager::reg(ClientHandler* h) { clients_.emplace(h->get_handle(), h); }

void ClientManager::unreg(ClientHandler* h) {
    auto it = clients_.find(h->get_handle());
    if (it != clients_.end() && it->second == h)
        clients_.erase(it);
}

bool ClientManager::is_worker(const ClientHandler* h) const {
    auto it = clients_.find(h->get_handle());
    return it != clients_.end() && it->second == h;
}

std::vector<ClientHandler*> ClientManager::workers() const {
    std::vector<ClientHandler*> list;
    for (const auto& entry : clients_)
        list.push_back(entry.second);
    return list;
}

// Broadcasts walk a copy of the worker list: a failed send ends that worker
// and takes it out of the map, but its object lives until reap().
void ClientManager::send_all(const std::string& s) {
    for (ClientHandler* h : workers())
        if (!h->gone())
            h->send_string(s);
}

void ClientManager::send_all(unsigned v) {
    for (ClientHandler* h : workers())
        if (!h->gone() && h->send_uint(v) == -1)
            h->close();
}

void ClientManager::send_all(const void* p, unsigned len) {
    for (ClientHandler* h : workers())
        if (!h->gone() && h->send_data(p, len) == -1)
            h->close();
}

void ClientManager::send_zol(const std::string& s) {
    if (master_ != nullptr)
        master_->send_string(s);
}

void ClientManager::send_zol(unsigned v) {
    if (master_ != nullptr && master_->send_uint(v) == -1)
        master_->close();
}

void ClientManager::send_zol(float* p, unsigned n) {
    if (master_ == nullptr) {
        delete[] p;
        return;
    }
    if (master_->send_results(p, n) == -1)
        master_->close();
}

// Master
void ClientManager::set_master(ClientHandler* h) {
    if (h == master_)
        return;
    if (h != nullptr && is_worker(h)) {
        unreg(h);
        for (const Assignment& a : std::exchange(h->held, {}))
            orphan(a);
    }
    master_ = h;
    // Frames belong to the master that asked for them; results still on
    // their way are dropped as late.
    frames_.clear();
}

// Connections
void ClientManager::drop(ClientHandler* h) {
    connections_.erase(h);
    unreg(h);
    if (master_ == h)
        set_master(nullptr);
    h->idle = false;
    for (const Assignment& a : std::exchange(h->held, {}))
        orphan(a);
}

void ClientManager::retire(ClientHandler* h) { retired_.push_back(h); }

void ClientManager::reap() {
    for (ClientHandler* h : std::exchange(retired_, {}))
        delete h;
}

void ClientManager::close_all() {
    std::vector<ClientHandler*> all(connections_.begin(), connections_.end());
    for (ClientHandler* h : all)
        if (!h->gone())
            h->destroy();
    reap();
}

// Settings
void ClientManager::set_camera(const unsigned char* block) {
    std::copy(block, block + CameraBlock::SIZE, camera_.begin());
    has_camera_ = true;
}

void ClientManager::catch_up(ClientHandler* w) {
    if (master_ == nullptr)
        return;
    auto send_uints = [w](std::initializer_list<unsigned> values) {
        for (unsigned v : values)
            if (!w->gone() && w->send_uint(v) == -1)
                w->close();
    };
    if (has_scene_ && w->send_string(Protocol::SCENE) == 0)
        w->send_string(scene_);
    if (has_resolution_ && !w->gone() && w->send_string(Protocol::RESOLUTION) == 0)
        send_uints({width_, height_});
    if (has_subsampling_ && !w->gone() && w->send_string(Protocol::SUBSAMPLING) == 0)
        send_uints({subsampling_});
    if (has_camera_ && !w->gone() && w->send_string(Protocol::CAMERA) == 0 &&
        w->send_data(camera_.data(), CameraBlock::SIZE) == -1)
        w->close();

    bool waiting = false;
    for (const auto& entry : frames_)
        waiting = waiting || !entry.second.orphans.empty() ||
                  (entry.first == frame_ && entry.second.next_chunk < entry.second.num_chunks);
    if (waiting && !w->gone())
        w->send_string(Protocol::GET_READY);
}

// Frames
void ClientManager::render(unsigned frame) {
    unsigned long long n = clients_.empty() ? 1 : clients_.size() * chunks_per_worker_;
    if (n > MAX_CHUNKS_PER_WORKER * 100ull)
        n = MAX_CHUNKS_PER_WORKER * 100ull;
    ChunkInfo& info = frames_[frame];
    info = ChunkInfo();
    info.num_chunks = static_cast<unsigned>(n);
    info.pixels = has_resolution_ ? width_ * height_ : 0;
    info.serial = next_serial_++;
    info.reported.assign(info.num_chunks, false);
    frame_ = frame;
    send_all(Protocol::GET_READY);
}

void ClientManager::assign(ClientHandler* w, unsigned frame, ChunkInfo& info, unsigned chunk) {
    ChunkRange r = chunk_range(info.pixels, info.num_chunks, chunk);
    const unsigned n = info.num_chunks;
    // Recorded first: if the sends fail, ending the worker hands it on again
    w->held.push_back({frame, chunk, r.start, r.end, info.serial});
    w->idle = false;
    if (w->send_string(Protocol::COMPUTE_CHUNK) == -1)
        return;
    for (unsigned v : {frame, n, chunk})
        if (w->send_uint(v) == -1) {
            w->close();
            return;
        }
}

void ClientManager::ready(ClientHandler* w) {
    // Chunks whose worker left come first, oldest frame first
    for (auto& entry : frames_) {
        ChunkInfo& info = entry.second;
        while (!info.orphans.empty()) {
            unsigned c = info.orphans.front();
            info.orphans.pop_front();
            if (!info.reported[c]) {
                assign(w, entry.first, info, c);
                return;
            }
        }
    }
    auto it = frames_.find(frame_);
    if (it != frames_.end() && it->second.next_chunk < it->second.num_chunks) {
        ChunkInfo& info = it->second;
        unsigned c = info.next_chunk++;
        bool last = info.next_chunk == info.num_chunks;
        assign(w, frame_, info, c);
        if (last)
            send_zol(Protocol::CHUNKS_SENT);
        return;
    }
    w->idle = true;
}

void ClientManager::orphan(const Assignment& a) {
    auto it = frames_.find(a.frame);
    if (it != frames_.end() && it->second.serial == a.serial && !it->second.reported[a.chunk])
        it->second.orphans.push_back(a.chunk);
}

void ClientManager::dispatch_orphans() {
    // Each round hands out one chunk, or ends a worker whose send failed
    // (which queues the chunk again), so the rounds end
    for (bool handed = true; handed;) {
        handed = false;
        ClientHandler* w = idle_worker();
        for (auto it = frames_.begin(); w != nullptr && !handed && it != frames_.end(); ++it) {
            ChunkInfo& info = it->second;
            while (!info.orphans.empty() && !handed) {
                unsigned c = info.orphans.front();
                info.orphans.pop_front();
                if (!info.reported[c]) {
                    assign(w, it->first, info, c);
                    handed = true;
                }
            }
        }
    }
}

ClientHandler* ClientManager::idle_worker() const {
    for (const auto& entry : clients_)
        if (!entry.second->gone() && entry.second->idle)
            return entry.second;
    return nullptr;
}

void ClientManager::report(const Assignment& a, float* floats) {
    std::unique_ptr<float[]> owned(floats);
    auto it = frames_.find(a.frame);
    if (it == frames_.end() || it->second.serial != a.serial || it->second.reported[a.chunk]) {
        std::cout << "Dropped late results of frame " << a.frame << ", chunk " << a.chunk << "."
                  << std::endl;
        return;
    }
    ChunkInfo& info = it->second;
    info.reported[a.chunk] = true;
    ++info.chunks_done;
    const bool done = info.chunks_done == info.num_chunks;
    if (done)
        frames_.erase(it);

    if (a.end != a.start) {
        send_zol(Protocol::RESULTS);
        send_zol(a.frame);
        send_zol(a.start);
        send_zol(a.end);
        send_zol(owned.release(), 3 * (a.end - a.start));
    }
    if (done) {
        send_zol(Protocol::DONE);
        send_zol(a.frame);
    }
}

std::string ClientManager::refusal(unsigned frame, unsigned chunk) const {
    auto it = frames_.find(frame);
    if (it == frames_.end())
        return "no such frame is being computed.";
    if (chunk >= it->second.num_chunks)
        return "the frame has only " + std::to_string(it->second.num_chunks) + " chunks.";
    return "the chunk is not assigned to it.";
}
