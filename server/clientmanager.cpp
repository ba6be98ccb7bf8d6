/*
 * Holds the server's shared state in one static instance: the workers keyed by socket handle,
 * every open connection, the master slot, the current settings, and the chunk state of each frame
 * being rendered. ClientHandler calls in as commands arrive. Settings are stored and broadcast,
 * and before each chunk a worker is sent whatever differs from the settings its frame was asked
 * under. A render splits the frame into chunks, and each READY hands out an orphaned chunk, the
 * next new one, or a copy of an outstanding one. Results are accepted once per chunk and relayed
 * to the master. Ended handlers are deleted only by reap.
 */
#include "server/clientmanager.h"

#include "common/settings.h"
#include "net/chunks.h"
#include "net/protocol.h"
#include "server/clienthandler.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <algorithm>
#include <memory>
#include <utility>

ClientManager ClientManager::instance;

// Deletes handlers retired but not yet reaped when the static instance is destroyed.
ClientManager::~ClientManager() { reap(); }

unsigned ClientManager::chunks_per_worker_from_env() {
    // Chunks per worker for each frame: 5 unless ZOL_CHUNKS gives a value, bounded by 1 and
    // MAX_CHUNKS_PER_WORKER as passed to env_unsigned.
    return env_unsigned("ZOL_CHUNKS", 5, 1, MAX_CHUNKS_PER_WORKER);
}

// Workers
void ClientManager::reg(ClientHandler* h) { clients_.emplace(h->get_handle(), h); }

void ClientManager::unreg(ClientHandler* h) {
    auto it = clients_.find(h->get_handle());
    // Handles are reused, so the entry is removed only if it still belongs to this handler, not to
    // a newer connection that got the same handle.
    if (it != clients_.end() && it->second == h)
        clients_.erase(it);
}

bool ClientManager::is_worker(const ClientHandler* h) const {
    auto it = clients_.find(h->get_handle());
    return it != clients_.end() && it->second == h;
}

// A copy, so callers can loop while failed sends erase workers from the map.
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
        h->send_string(s);
}

void ClientManager::send_all(unsigned v) {
    for (ClientHandler* h : workers())
        h->send_uint(v);
}

void ClientManager::send_all(const void* p, unsigned len) {
    for (ClientHandler* h : workers())
        h->send_data(p, len);
}

// A failed send ends the master's connection, which clears the slot.
void ClientManager::send_zol(const std::string& s) {
    if (master_ != nullptr)
        master_->send_string(s);
}

void ClientManager::send_zol(unsigned v) {
    if (master_ != nullptr)
        master_->send_uint(v);
}

void ClientManager::send_zol(std::string floats, unsigned n) {
    if (master_ != nullptr)
        master_->send_results(std::move(floats), n);
}

// Master
void ClientManager::set_master(ClientHandler* h) {
    // A repeated greeting from the current master keeps its frames.
    if (h == master_)
        return;
    // A worker that becomes master stops taking chunks; what it held goes back to the frames as
    // orphans.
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
void ClientManager::add_connection(ClientHandler* h) {
    h->id = next_id_++;
    connections_.insert(h);
}

void ClientManager::check_deadlines() {
    // Runs at most once a second, however often it is called.
    const auto now = std::chrono::steady_clock::now();
    if (now - last_check_ < std::chrono::seconds(1))
        return;
    last_check_ = now;
    // Walks a copy, because a handler that misses a deadline is destroyed and drop erases it from
    // connections_.
    std::vector<ClientHandler*> all(connections_.begin(), connections_.end());
    for (ClientHandler* h : all)
        h->check_deadlines(now);
}

void ClientManager::drop(ClientHandler* h) {
    // Leaves every role in turn: connections, workers, master. Clearing idle keeps idle_worker
    // from choosing it, and its held chunks become orphans for other workers.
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
    // retired_ is emptied before any delete runs.
    for (ClientHandler* h : std::exchange(retired_, {}))
        delete h;
}

void ClientManager::close_all() {
    std::vector<ClientHandler*> all(connections_.begin(), connections_.end());
    // Handlers already ended are skipped; destroy retires each of the others, and reap deletes
    // them all.
    for (ClientHandler* h : all)
        if (!h->gone())
            h->destroy();
    reap();
}

// Settings
// Each setting is kept and relayed to every worker, and each worker is
// known to have it from then on.
void ClientManager::set_scene(const std::string& path) {
    settings_.has_scene = true;
    settings_.scene = path;
    settings_.has_camera = false;  // workers load the scene's own camera
    send_all(Protocol::SCENE);
    send_all(path);
    // Only workers still in the map after the broadcast are marked; a worker whose send failed has
    // already left it.
    for (ClientHandler* w : workers()) {
        w->has.has_scene = true;
        w->has.scene = path;
        w->has.has_camera = false;
    }
}

void ClientManager::set_resolution(unsigned w, unsigned h) {
    settings_.has_resolution = true;
    settings_.width = w;
    settings_.height = h;
    send_all(Protocol::RESOLUTION);
    send_all(w);
    send_all(h);
    for (ClientHandler* x : workers()) {
        x->has.has_resolution = true;
        x->has.width = w;
        x->has.height = h;
    }
}

void ClientManager::set_subsampling(unsigned s) {
    settings_.has_subsampling = true;
    settings_.subsampling = s;
    send_all(Protocol::SUBSAMPLING);
    send_all(s);
    for (ClientHandler* w : workers()) {
        w->has.has_subsampling = true;
        w->has.subsampling = s;
    }
}

void ClientManager::set_camera(const unsigned char* block) {
    // settings_.camera keeps its own copy, so the caller's buffer need not outlive the call.
    std::copy(block, block + CameraBlock::SIZE, settings_.camera.begin());
    settings_.has_camera = true;
    send_all(Protocol::CAMERA);
    send_all(block, CameraBlock::SIZE);
    for (ClientHandler* w : workers()) {
        w->has.has_camera = true;
        w->has.camera = settings_.camera;
    }
}

// Sends a worker only the settings that differ from what it has, in the order scene, resolution,
// subsampling, camera. The scene goes first because loading it resets the camera. A scene is sent
// again when the target has no camera but the worker has one: a worker on scene A with a camera
// block, asked for scene A without one, is sent SCENE A to get the scene's own camera back.
// Returns false once any send fails.
bool ClientManager::bring_up_to_date(ClientHandler* w, const FrameSettings& s) {
    FrameSettings& has = w->has;
    auto send_uints = [w](std::initializer_list<unsigned> values) {
        for (unsigned v : values)
            if (w->send_uint(v) == -1)
                return false;
        return true;
    };
    // A scene loaded anew also brings back its own camera
    if (s.has_scene &&
        (!has.has_scene || has.scene != s.scene || (!s.has_camera && has.has_camera))) {
        if (w->send_string(Protocol::SCENE) == -1 || w->send_string(s.scene) == -1) return false;
        has.has_scene = true;
        has.scene = s.scene;
        has.has_camera = false;
    }
    if (s.has_resolution &&
        (!has.has_resolution || has.width != s.width || has.height != s.height)) {
        if (w->send_string(Protocol::RESOLUTION) == -1 || !send_uints({s.width, s.height}))
            return false;
        has.has_resolution = true;
        has.width = s.width;
        has.height = s.height;
    }
    if (s.has_subsampling && (!has.has_subsampling || has.subsampling != s.subsampling)) {
        if (w->send_string(Protocol::SUBSAMPLING) == -1 || !send_uints({s.subsampling}))
            return false;
        has.has_subsampling = true;
        has.subsampling = s.subsampling;
    }
    if (s.has_camera && (!has.has_camera || has.camera != s.camera)) {
        if (w->send_string(Protocol::CAMERA) == -1 ||
            w->send_data(s.camera.data(), CameraBlock::SIZE) == -1)
            return false;
        has.has_camera = true;
        has.camera = s.camera;
    }
    return !w->gone();
}

void ClientManager::catch_up(ClientHandler* w) {
    // Without a master no frame is being asked for, so a new worker is sent nothing yet.
    if (master_ == nullptr)
        return;
    if (!bring_up_to_date(w, settings_))
        return;

    // Work for it: chunks not handed out yet, or outstanding ones it can
    // take a copy of
    bool waiting = false;
    // GET_READY only if some frame still has unfinished chunks.
    for (const auto& entry : frames_)
        waiting = waiting || entry.second.chunks_done < entry.second.num_chunks;
    if (waiting)
        w->send_string(Protocol::GET_READY);
}

// Frames
void ClientManager::render(unsigned frame) {
    // Computed in 64 bits from the worker count: 3 workers at 5 chunks each give 15 chunks, capped
    // at MAX_CHUNKS_PER_FRAME; with no workers the frame is one chunk.
    unsigned long long n = clients_.empty() ? 1 : clients_.size() * chunks_per_worker_;
    if (n > MAX_CHUNKS_PER_FRAME)
        n = MAX_CHUNKS_PER_FRAME;
    ChunkInfo& info = frames_[frame];
    // Asking for the same frame again resets its state and gives it a new serial, so results for
    // the earlier request are dropped as late.
    info = ChunkInfo();
    info.num_chunks = static_cast<unsigned>(n);
    info.pixels = settings_.has_resolution ? settings_.width * settings_.height : 0;
    info.serial = next_serial_++;
    info.reported.assign(info.num_chunks, false);
    info.handouts.assign(info.num_chunks, 0);
    // A snapshot of the settings: chunks of this frame are traced with them even if the master
    // changes them later.
    info.settings = settings_;
    info.started = std::chrono::steady_clock::now();
    // New chunks are handed out only from this frame.
    frame_ = frame;
    send_all(Protocol::GET_READY);
    const double ms = std::chrono::duration<double, std::milli>(
                          std::chrono::steady_clock::now() - info.started)
                          .count();
    char line[160];
    std::snprintf(line, sizeof line,
                  "Frame %u: %u chunks, GET READY sent to %zu workers in %.1f ms.", frame,
                  info.num_chunks, clients_.size(), ms);
    std::cout << line << '\n';
}

// The pixel range comes from chunk_range, splitting info.pixels into info.num_chunks parts.
// handouts counts copies for the summary logged when the frame is done.
void ClientManager::assign(ClientHandler* w, unsigned frame, ChunkInfo& info, unsigned chunk) {
    ChunkRange r = chunk_range(info.pixels, info.num_chunks, chunk);
    // Recorded first: if the sends fail, ending the worker hands it on again
    w->held.push_back({frame, chunk, r.start, r.end, info.serial});
    w->idle = false;
    ++info.handouts[chunk];
    send_chunk(w, frame, info, chunk);
}

void ClientManager::send_chunk(ClientHandler* w, unsigned frame, const ChunkInfo& info,
                               unsigned chunk) {
    if (!bring_up_to_date(w, info.settings))
        return;
    if (w->send_string(Protocol::COMPUTE_CHUNK) == -1)
        return;
    // The chunk is described by frame, chunk count and index; the worker gets no pixel range.
    for (unsigned v : {frame, info.num_chunks, chunk})
        if (w->send_uint(v) == -1)
            return;
}

void ClientManager::ready(ClientHandler* w) {
    // Chunks whose worker left come first, oldest frame first
    for (auto& entry : frames_) {
        ChunkInfo& info = entry.second;
        // Orphans already reported are discarded while searching.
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
        // When the last new chunk of the current frame goes out, the master is told CHUNKS_SENT.
        bool last = info.next_chunk == info.num_chunks;
        assign(w, frame_, info, c);
        if (last)
            send_zol(Protocol::CHUNKS_SENT);
        return;
    }
    if (hand_copy(w))
        return;
    w->idle = true;
}

// Only chunks already handed out (index below next_chunk) and not yet reported are copied, and
// never one this worker already holds for the same request. The first report of a chunk wins;
// later copies are dropped as late in report.
bool ClientManager::hand_copy(ClientHandler* w) {
    // Frames in the order they were asked for
    std::vector<std::pair<unsigned long, unsigned>> order;
    for (const auto& entry : frames_)
        order.emplace_back(entry.second.serial, entry.first);
    std::sort(order.begin(), order.end());
    for (const auto& o : order) {
        ChunkInfo& info = frames_[o.second];
        for (unsigned c = 0; c < info.next_chunk; ++c) {
            if (info.reported[c])
                continue;
            bool holds = false;
            for (const Assignment& a : w->held)
                holds = holds || (a.frame == o.second && a.chunk == c && a.serial == info.serial);
            if (!holds) {
                assign(w, o.second, info, c);
                return true;
            }
        }
    }
    return false;
}

void ClientManager::orphan(const Assignment& a) {
    auto it = frames_.find(a.frame);
    // Only for the same request of the frame (same serial) and only while the chunk is unreported.
    if (it != frames_.end() && it->second.serial == a.serial && !it->second.reported[a.chunk])
        it->second.orphans.push_back(a.chunk);
}

void ClientManager::dispatch_orphans() {
    bool any = false;
    for (const auto& entry : frames_)
        any = any || !entry.second.orphans.empty();
    if (!any)
        return;
    // Each round hands out one chunk, or ends a worker whose send failed
    // (which queues the chunk again), so the rounds end
    for (bool handed = true; handed;) {
        handed = false;
        // assign clears the chosen worker's idle flag, so each round finds another idle worker or
        // none.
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

void ClientManager::report(const Assignment& a, std::string floats, unsigned long reporter) {
    auto it = frames_.find(a.frame);
    // Dropped when the frame is finished or forgotten, was asked for again (serial differs), or
    // its chunk already came from another copy.
    if (it == frames_.end() || it->second.serial != a.serial || it->second.reported[a.chunk]) {
        std::cout << "Dropped late results of frame " << a.frame << ", chunk " << a.chunk << "."
                  << std::endl;
        return;
    }
    ChunkInfo& info = it->second;
    info.reported[a.chunk] = true;
    info.reporters.insert(reporter);
    ++info.chunks_done;
    const bool done = info.chunks_done == info.num_chunks;
    if (done) {
        unsigned again = 0;
        for (unsigned h : info.handouts)
            again += h > 1 ? 1 : 0;
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - info.started).count();
        char line[200];
        std::snprintf(line, sizeof line,
                      "Frame %u done in %.3f s: %u chunks, %zu workers reported, %u chunks "
                      "handed out more than once.",
                      a.frame, seconds, info.num_chunks, info.reporters.size(), again);
        std::cout << line << std::endl;
        // The frame is erased before relaying; a is a copy held by the caller, so it stays valid.
        frames_.erase(it);
    }

    // An empty chunk counts toward done, but no RESULTS message is sent for it.
    if (a.end != a.start) {
        send_zol(Protocol::RESULTS);
        send_zol(a.frame);
        send_zol(a.start);
        send_zol(a.end);
        send_zol(std::move(floats), 3 * (a.end - a.start));
    }
    if (done) {
        send_zol(Protocol::DONE);
        send_zol(a.frame);
    }
}

// Explains a refusal for the log in on_results: missing frame, chunk out of range, or chunk held
// by another worker.
std::string ClientManager::refusal(unsigned frame, unsigned chunk) const {
    auto it = frames_.find(frame);
    if (it == frames_.end())
        return "no such frame is being computed.";
    if (chunk >= it->second.num_chunks)
        return "the frame has only " + std::to_string(it->second.num_chunks) + " chunks.";
    return "the chunk is not assigned to it.";
}
