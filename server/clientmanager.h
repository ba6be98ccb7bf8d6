// The render server's bookkeeping: the connected workers and master, the
// master's settings, and the frames being computed.
#ifndef ZOL_SERVER_CLIENTMANAGER_H
#define ZOL_SERVER_CLIENTMANAGER_H

#include "net/camerablock.h"

#include <chrono>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

class ClientHandler;

// The settings a chunk is traced under. A worker is sent what it lacks
// before it is handed a chunk, so a chunk of an older frame is never traced
// with a newer frame's camera. Unset fields ask for nothing.
struct FrameSettings {
    bool has_scene = false;
    std::string scene;
    bool has_resolution = false;
    unsigned width = 0, height = 0;
    bool has_subsampling = false;
    unsigned subsampling = 1;
    // No camera: the one the scene file names, as loaded.
    bool has_camera = false;
    CameraBlock::Bytes camera{};
};

// One frame in progress.
struct ChunkInfo {
    unsigned num_chunks = 0;   // how many chunks the frame is cut into
    unsigned next_chunk = 0;   // the next chunk never handed out
    unsigned chunks_done = 0;  // chunks whose results arrived

    // The frame's own size, fixed when it was set up, so that a later
    // "RESOLUTION" cannot change the ranges of chunks already handed out.
    unsigned pixels = 0;
    // Tells this frame from an earlier one under the same number: results of
    // the earlier one are late and dropped.
    unsigned long serial = 0;
    std::vector<bool> reported;    // per chunk: its results arrived
    std::deque<unsigned> orphans;  // chunks whose worker left before reporting

    FrameSettings settings;  // as the master had set them at "RENDER"
    // For the summary line when the frame is done.
    std::chrono::steady_clock::time_point started{};
    std::vector<unsigned> handouts;     // per chunk: how often it was handed out
    std::set<unsigned long> reporters;  // workers whose results were used
};

// A chunk handed to a worker and not yet answered.
struct Assignment {
    unsigned frame = 0, chunk = 0;
    unsigned start = 0, end = 0;  // its pixel range, as the worker computes it
    unsigned long serial = 0;     // of the frame it was handed out for
};

class ClientManager {
public:
    static ClientManager instance;

    ClientManager() = default;
    ~ClientManager();
    ClientManager(const ClientManager&) = delete;
    ClientManager& operator=(const ClientManager&) = delete;

    // Chunks per worker: ZOL_CHUNKS, 5 when unset. A value that is not a
    // number from 1 to MAX_CHUNKS_PER_WORKER ends the process with a message.
    static constexpr unsigned MAX_CHUNKS_PER_WORKER = 10000;
    // A frame is cut into (workers) x (chunks per worker) chunks, but no
    // more than this: with thousands of workers, most of them idle, smaller
    // chunks would only add round trips.
    static constexpr unsigned MAX_CHUNKS_PER_FRAME = 4096;
    static unsigned chunks_per_worker_from_env();
    void set_chunks_per_worker(unsigned n) { chunks_per_worker_ = n; }

    // Workers, keyed by socket handle: broadcasts go in ascending handle order.
    void reg(ClientHandler* h);
    void unreg(ClientHandler* h);
    bool is_worker(const ClientHandler* h) const;

    void send_all(const std::string& s);
    void send_all(unsigned v);
    void send_all(const void* p, unsigned len);
    // To the master; dropped (floats freed) when there is none.
    void send_zol(const std::string& s);
    void send_zol(unsigned v);
    // n floats, as the worker sent them: 4 bytes each, least significant first.
    void send_zol(std::string floats, unsigned n);

    ClientHandler* master() const { return master_; }
    // Makes h the master. Frames of an earlier master are abandoned.
    void set_master(ClientHandler* h);

    // Connections: every open handler, so that shutdown can end them all.
    void add_connection(ClientHandler* h);
    // Ends connections that broke a time limit. Cheap to call often: it looks
    // at them at most once a second.
    void check_deadlines();
    std::size_t connection_count() const { return connections_.size(); }
    // Forgets a connection that ended: it leaves the workers and the master
    // slot, and the chunks it held are handed on.
    void drop(ClientHandler* h);
    // Handlers end while calls may still be running on them; they are
    // deleted by reap(), once the current event has been handled.
    void retire(ClientHandler* h);
    void reap();
    // Ends every connection (server shutdown).
    void close_all();

    // The master's settings: kept and relayed to every worker. A new scene
    // brings back the camera the scene file names.
    void set_scene(const std::string& path);
    void set_resolution(unsigned w, unsigned h);
    void set_subsampling(unsigned s);
    void set_camera(const unsigned char* block);
    bool has_scene() const { return settings_.has_scene; }
    // Sends a new worker the master's settings, and "GET READY" when chunks
    // are waiting. Nothing while no master is connected.
    void catch_up(ClientHandler* worker);
    // Sends a worker the settings of `s` that it lacks; false when the
    // connection ended meanwhile.
    bool bring_up_to_date(ClientHandler* worker, const FrameSettings& s);

    // Sets up frame f as the current frame and tells every worker.
    void render(unsigned frame);
    // A worker asks for work: the oldest orphaned chunk, else the current
    // frame's next one, else a copy of the oldest chunk still outstanding
    // that it does not hold, else nothing (the worker is then idle).
    void ready(ClientHandler* worker);
    // A worker's results for an assignment it held (taken off it already):
    // relayed to the master unless the chunk was reported before or its
    // frame is gone. The floats are relayed as the bytes they came in (none
    // for an empty chunk); `reporter` is the worker's id.
    void report(const Assignment& a, std::string floats, unsigned long reporter);
    // Queues a chunk that was never answered, to be handed on.
    void orphan(const Assignment& a);
    // Hands queued chunks to idle workers. Called between commands only, so
    // that no message lands inside another command's run of messages.
    void dispatch_orphans();
    // Why a result for (frame, chunk) from a worker that does not hold it
    // is refused.
    std::string refusal(unsigned frame, unsigned chunk) const;

private:
    // Hands chunk c of frame f to a worker: records it, then sends it.
    void assign(ClientHandler* worker, unsigned frame, ChunkInfo& info, unsigned chunk);
    // A live, idle worker, or null.
    ClientHandler* idle_worker() const;
    std::vector<ClientHandler*> workers() const;

    // A copy of the oldest outstanding chunk that `w` does not hold; false
    // when there is none.
    bool hand_copy(ClientHandler* w);
    // Sends the settings a worker lacks, then the chunk: frame, chunk
    // count and index.
    void send_chunk(ClientHandler* w, unsigned frame, const ChunkInfo& info, unsigned chunk);

    std::map<unsigned, ChunkInfo> frames_;
    unsigned frame_ = 0;  // the current frame
    FrameSettings settings_;  // the master's, as last sent

    std::map<int, ClientHandler*> clients_;  // the workers
    ClientHandler* master_ = nullptr;
    std::set<ClientHandler*> connections_;
    std::vector<ClientHandler*> retired_;
    unsigned chunks_per_worker_ = 5;
    unsigned long next_serial_ = 1;
    unsigned long next_id_ = 1;
    std::chrono::steady_clock::time_point last_check_{};
};

#endif  // ZOL_SERVER_CLIENTMANAGER_H
