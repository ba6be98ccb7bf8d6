// worker: a compute node of the render farm. It connects to the render
// server, loads the scene the master names, and ray traces the chunks of
// pixels the server hands it, on all cores.
//   worker HOST      (port: ZOL_PORT, else 20002; threads: ZOL_THREADS, else one per core)
#include "common/settings.h"
#include "net/camerablock.h"
#include "net/chunks.h"
#include "net/client.h"
#include "net/mbwrap.h"
#include "net/protocol.h"
#include "raytrace/raycaster.h"
#include "raytrace/raytracer.h"
#include "scene/camera.h"
#include "scene/mesh.h"
#include "scene/scene.h"
#include "sdl/sceneload.h"

#include "version.h"

#include <ace/Log_Msg.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

namespace {

// The folder every file a scene names must lie in (ZOL_SCENE_ROOT), with
// symbolic links followed; empty: no confinement.
std::string scene_root_from_env() {
    const char* text = std::getenv("ZOL_SCENE_ROOT");
    if (text == nullptr)
        return std::string();
    char resolved[PATH_MAX];
    struct stat st;
    if (*text == '\0' || ::realpath(text, resolved) == nullptr || ::stat(resolved, &st) != 0 ||
        !S_ISDIR(st.st_mode)) {
        std::cerr << "worker: ZOL_SCENE_ROOT must name an existing folder, not \"" << text << "\""
                  << std::endl;
        std::exit(1);
    }
    std::string root = resolved;
    if (root.back() != '/')
        root += '/';
    return root;
}

// Why `path` may not be read under `root`, or an empty text.
std::string outside_root(const std::string& root, const std::string& path) {
    if (root.empty())
        return std::string();
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr)
        return std::string();  // missing: opening it reports that
    if (std::string(resolved).compare(0, root.size(), root) != 0)
        return "it lies outside ZOL_SCENE_ROOT (" + root + ")";
    return std::string();
}

// What a worker keeps between commands.
class Worker {
public:
    Worker(Client& client, unsigned threads, std::string root)
        : client_(client), threads_(threads), root_(std::move(root)) {}

    // Follows the server's commands until the connection ends. Returns the
    // exit status.
    int run();

private:
    // Loads a scene; on failure says why and keeps no scene, so that no
    // chunk is traced with a scene the master did not ask for.
    void load_scene(const std::string& path);
    bool usable() const { return scene_ != nullptr && width_ * height_ > 0; }
    // False when the connection ended.
    bool compute_chunk();

    Client& client_;
    unsigned threads_;
    std::string root_;
    unsigned width_ = 0, height_ = 0;
    unsigned subsampling_ = 1;
    std::string failed_scene_;  // the scene that could not be loaded, if any
    // The scene refers to the ray tracer as its renderer: released first.
    std::unique_ptr<RayTracer> tracer_;
    std::unique_ptr<Scene> scene_;
    // The scene's shapes gathered once for all its chunks; released before it.
    std::unique_ptr<CastProgram> program_;
};

int Worker::run() {
    for (;;) {
        std::string command = client_.recv_string();
        bool ok = true;
        if (command.empty() && !client_.stream().is_open()) {
            return 0;
        } else if (command == Protocol::SCENE) {
            std::string path = client_.recv_string();
            if (!client_.stream().is_open())
                return 0;
            load_scene(path);
        } else if (command == Protocol::RESOLUTION) {
            unsigned w = client_.recv_uint(&ok);
            unsigned h = ok ? client_.recv_uint(&ok) : 0;
            if (!ok)
                return 0;
            if (static_cast<unsigned long long>(w) * h > MAX_FRAME_PIXELS) {
                std::cerr << "Illegal resolution " << w << " x " << h << std::endl;
                w = h = 0;  // no chunks until a usable one comes
            }
            width_ = w;
            height_ = h;
            if (scene_)
                scene_->resize(w, h);
        } else if (command == Protocol::SUBSAMPLING) {
            unsigned s = client_.recv_uint(&ok);
            if (!ok)
                return 0;
            if (s < 1 || s > MAX_SUBSAMPLING) {
                std::cerr << "Refused subsampling " << s << ": it must be from 1 to "
                          << MAX_SUBSAMPLING << "." << std::endl;
                continue;
            }
            subsampling_ = s;
            if (tracer_)
                tracer_->set_subsampling(s);
        } else if (command == Protocol::CAMERA) {
            unsigned char block[CameraBlock::SIZE];
            if (client_.recv_data(block, sizeof block) == -1)
                return 0;
            if (scene_ && scene_->camera) {
                CameraBlock c = CameraBlock::unpack(block);
                Camera* cam = scene_->camera;
                cam->position = Camera::vec3(c.position[0], c.position[1], c.position[2]);
                cam->look_at = Camera::vec3(c.look_at[0], c.look_at[1], c.look_at[2]);
                cam->up = Camera::vec3(c.up[0], c.up[1], c.up[2]);
                cam->fovy = c.fovy;
                cam->aspect = c.aspect;
            }
        } else if (command == Protocol::GET_READY) {
            // Without a usable scene it takes no work, so the other workers
            // trace the frame
            if (usable())
                client_.send_string(Protocol::READY);
            else if (!failed_scene_.empty())
                std::cerr << "Not taking chunks: the scene \"" << failed_scene_
                          << "\" could not be loaded." << std::endl;
        } else if (command == Protocol::COMPUTE_CHUNK) {
            if (!compute_chunk())
                return 0;
        } else {
            std::cerr << "Unexpected command \"" << command << "\"" << std::endl;
            return 0;
        }
    }
}

void Worker::load_scene(const std::string& path) {
    program_.reset();
    scene_.reset();
    tracer_.reset();
    failed_scene_ = path;
    auto refuse = [&](const std::string& why) {
        std::cerr << "Cannot load the scene file \"" << path << "\": " << why << std::endl;
    };
    // The parser would end the process on a file it cannot read, and a FIFO
    // or device would block it: checked first, without blocking
    std::string refusal = outside_root(root_, path);
    if (!refusal.empty())
        return refuse(refusal);
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return refuse(std::strerror(errno));
    struct stat st;
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    if (!regular)
        return refuse("not a regular file");

    auto tracer = std::make_unique<RayTracer>(subsampling_);
    tracer->set_threads(threads_);
    const std::string root = root_;
    LoadedScene loaded =
        ::load_scene(path, tracer.get(), width_, height_, &std::cerr,
                     [root](const std::string& file) { return outside_root(root, file); },
                     threads_);
    if (!loaded) {
        std::cerr << loaded.error;
        return refuse("the file above is not a scene it can trace");
    }
    std::unique_ptr<Scene> scene = std::move(loaded.scene);
    tracer_ = std::move(tracer);
    scene_ = std::move(scene);
    failed_scene_.clear();
    program_ = std::make_unique<CastProgram>(scene_.get());
}

// Traces one chunk and sends it back.
bool Worker::compute_chunk() {
    bool ok = true;
    unsigned frame = client_.recv_uint(&ok);
    unsigned n = ok ? client_.recv_uint(&ok) : 0;
    unsigned c = ok ? client_.recv_uint(&ok) : 0;
    if (!ok)
        return false;
    if (c >= n) {
        std::cerr << "Illegal chunk request" << std::endl;
        return true;
    }
    if (!usable()) {
        // Not answered: the server hands the chunk to the other workers
        std::cerr << "Cannot compute chunk " << c << " of frame " << frame << ": "
                  << (failed_scene_.empty() ? std::string("no scene has been loaded")
                                            : "the scene \"" + failed_scene_ +
                                                  "\" could not be loaded")
                  << std::endl;
        return true;
    }
    ChunkRange r = chunk_range(width_ * height_, n, c);
    std::unique_ptr<float[]> floats;
    if (r.count() > 0) {
        floats.reset(new float[std::size_t(r.count()) * 3]);
        tracer_->trace_pixels(scene_.get(), r.start, r.end, floats.get(), RayTracer::Progress(),
                              program_.get());
    }
    // "READY" first: the next chunk is on its way while these results travel
    client_.send_string(Protocol::READY);
    client_.send_string(Protocol::RESULTS);
    client_.send_uint(frame);
    client_.send_uint(c);
    if (r.count() > 0)
        client_.send_results(floats.release(), 3 * r.count());
    return client_.stream().is_open();
}

}  // namespace

const char* const USAGE =
    "Usage: worker HOST\n"
    "A compute node of the render farm: connects to the render server on HOST,\n"
    "loads the scene file each master names (under the same path as on the\n"
    "master's machine) and traces the chunks of pixels the server hands it, on\n"
    "every core, until the server goes away.\n"
    "\n"
    "Environment:\n"
    "  ZOL_PORT     the render server's port (20002)\n"
    "  ZOL_THREADS  threads tracing a chunk (one per core; 1 to 1024)\n"
    "  ZOL_SCENE_ROOT  the folder every scene and texture must lie in, symbolic\n"
    "               links followed (anywhere)\n"
    "\n"
    "  --help     this text\n"
    "  --version  the program's version\n";

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::cout << USAGE;
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::cout << "worker " << ZOL_VERSION << std::endl;
        return 0;
    }
    if (argc != 2) {
        std::cerr << "Usage: worker HOST" << std::endl;
        return 2;
    }
    // Threads per chunk; 0: one per core
    const unsigned threads = env_unsigned("ZOL_THREADS", 0, 1, 1024);
    const std::string root = scene_root_from_env();
    ignore_sigpipe();

    Client client(server_port(), argv[1]);
    if (client.open() == -1) {
        ACE_ERROR((LM_ERROR, "%p\n", "Client::open()"));
        return -1;
    }
    client.send_string(Protocol::CLIENT_AUTH);
    if (client.recv_string() != Protocol::ACK) {
        std::cerr << "Server did not authorise me" << std::endl;
        return 1;
    }

    int status = Worker(client, threads, root).run();

    std::cout << "Shutting down" << std::endl;
    client.put(wrap_string(Protocol::CLIENT_CLOSE));
    client.close();
    return status;
}
