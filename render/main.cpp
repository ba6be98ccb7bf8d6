// render: ray traces a scene description file into an image file, without a
// window.
//   render [--width W] [--height H] [--subsampling S] [--threads N]
//          [--camera NAME] SCENE OUTPUT
//   render --server HOST [--timeout S] [...] SCENE OUTPUT
//   render --server HOST --frames F [--timeout S] [...] SCENE [PATTERN]
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <new>
#include <string>
#include <thread>

#include "distri/districaprt.h"
#include "distri/distrirt.h"
#include "net/protocol.h"
#include "raytrace/raytracer.h"
#include "render/imageio.h"
#include "scene/camera.h"
#include "sdl/scenebuilder.h"
#include "sdl/sdlparser.h"

namespace {

const char* USAGE =
    "Usage: render [options] SCENE OUTPUT\n"
    "       render --server HOST --frames F [options] SCENE [PATTERN]\n"
    "Ray traces the scene description SCENE into the image OUTPUT; the extension\n"
    "chooses the format: .png or .jpg (8 bits, clamped), .pfm (the floats as\n"
    "computed). Texture files are found beside SCENE.\n"
    "With --server the render farm whose server runs on HOST traces the frame;\n"
    "its workers must find SCENE and its textures under the same absolute path.\n"
    "With --frames as well, F frames are traced while the camera orbits once\n"
    "round its look-at point, and written to files named by PATTERN, whose %d\n"
    "becomes the frame number (frame_%05d.jpg; .jpg or .png).\n"
    "\n"
    "Options (defaults from the environment, else the value shown):\n"
    "  --width W        image width in pixels (ZOL_WIDTH, 640)\n"
    "  --height H       image height in pixels (ZOL_HEIGHT, 480)\n"
    "  --subsampling S  S x S samples per pixel (ZOL_SUBSAMPLING, 1)\n"
    "  --threads N      threads tracing (ZOL_THREADS, the number of cores)\n"
    "  --camera NAME    the camera to look through (the scene's own)\n"
    "  --server HOST    trace on the render farm (port: ZOL_PORT, else 20002)\n"
    "  --frames F       an orbiting sequence of F frames (needs --server)\n"
    "  --timeout S      with --server: give up after S seconds without word from\n"
    "                   the server (120; 0 waits for ever)\n"
    "  --help           this text\n";

// Bad command line or settings: a message, the usage, status 2.
[[noreturn]] void usage_error(const std::string& message) {
    std::cerr << "render: " << message << "\n" << USAGE;
    std::exit(2);
}

// A whole decimal number in [lo, hi], from an option or a variable.
unsigned parse_count(const std::string& text, const std::string& what, unsigned lo, unsigned hi) {
    const char* s = text.c_str();
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(s, &end, 10);
    bool digits = !text.empty() && (std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '+');
    if (!digits || *end != '\0' || errno == ERANGE || v < lo || v > hi)
        usage_error(what + " must be a whole number from " + std::to_string(lo) + " to " +
                    std::to_string(hi) + ", not \"" + text + "\"");
    return static_cast<unsigned>(v);
}

unsigned from_env(const char* name, unsigned fallback, unsigned lo, unsigned hi) {
    const char* v = std::getenv(name);
    if (!v || !*v) return fallback;
    return parse_count(v, name, lo, hi);
}

struct Options {
    unsigned width, height, subsampling, threads;
    std::string camera;
    std::string server;
    unsigned frames = 0;  // 0: a single frame
    unsigned timeout = 120;
    std::string scene, output;
};

Options parse_options(int argc, char** argv) {
    const unsigned max_side = 32768;
    Options o;
    o.width = from_env("ZOL_WIDTH", 640, 1, max_side);
    o.height = from_env("ZOL_HEIGHT", 480, 1, max_side);
    o.subsampling = from_env("ZOL_SUBSAMPLING", 1, 1, 64);
    unsigned cores = std::thread::hardware_concurrency();
    o.threads = from_env("ZOL_THREADS", cores ? cores : 1, 1, 1024);

    std::string positional[2];
    int npos = 0;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << USAGE;
            std::exit(0);
        }
        if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
            std::string name = arg, value;
            std::size_t eq = arg.find('=');
            bool inline_value = eq != std::string::npos;
            if (inline_value) {
                name = arg.substr(0, eq);
                value = arg.substr(eq + 1);
            }
            bool known = name == "--width" || name == "--height" || name == "--subsampling" ||
                         name == "--threads" || name == "--camera" || name == "--server" ||
                         name == "--frames" || name == "--timeout";
            if (!known) usage_error("unknown option " + name);
            if (!inline_value) {
                if (i + 1 >= argc) usage_error("option " + name + " needs a value");
                value = argv[++i];
            }
            if (name == "--width") o.width = parse_count(value, name, 1, max_side);
            if (name == "--height") o.height = parse_count(value, name, 1, max_side);
            if (name == "--subsampling") o.subsampling = parse_count(value, name, 1, 64);
            if (name == "--threads") o.threads = parse_count(value, name, 1, 1024);
            if (name == "--camera") o.camera = value;
            if (name == "--server") {
                if (value.empty()) usage_error("--server needs a host name");
                o.server = value;
            }
            if (name == "--frames") o.frames = parse_count(value, name, 1, 100000);
            if (name == "--timeout") o.timeout = parse_count(value, name, 0, 1000000);
            continue;
        }
        if (arg == "--") {
            for (++i; i < argc; ++i) {
                if (npos == 2) usage_error("too many arguments");
                positional[npos++] = argv[i];
            }
            break;
        }
        if (arg.size() > 1 && arg[0] == '-') usage_error("unknown option " + arg);
        if (npos == 2) usage_error("too many arguments");
        positional[npos++] = arg;
    }
    if (o.frames > 0) {
        if (o.server.empty()) usage_error("--frames needs --server");
        if (npos < 1) usage_error("a scene file is needed");
        o.scene = positional[0];
        o.output = npos == 2 ? positional[1] : "frame_%05d.jpg";
        if (frame_file_name(o.output, 0).empty())
            usage_error("the file pattern " + o.output + " needs exactly one %d (like frame_%05d.jpg)");
        ImageFormat f = image_format(o.output);
        if (f != ImageFormat::JPEG && f != ImageFormat::PNG)
            usage_error("frames of a sequence are .jpg or .png files, not " + o.output);
        return o;
    }
    if (npos < 2) usage_error("a scene file and an output file are needed");
    o.scene = positional[0];
    o.output = positional[1];
    if (image_format(o.output) == ImageFormat::NONE)
        usage_error("unknown image format of " + o.output + " (use .png, .jpg or .pfm)");
    return o;
}

// Progress on a terminal: a bar redrawn when the percentage changes.
class ProgressBar {
public:
    explicit ProgressBar(bool enabled) : enabled_(enabled) {}

    void update(unsigned long long done, unsigned long long total) {
        if (!enabled_ || total == 0) return;
        int percent = static_cast<int>(done * 100 / total);
        if (percent == shown_) return;
        shown_ = percent;
        const int width = 40;
        int filled = percent * width / 100;
        std::fprintf(stderr, "\r[%.*s%*s] %3d%%", filled,
                     "########################################", width - filled, "", percent);
        std::fflush(stderr);
    }

    void finish() {
        if (enabled_ && shown_ >= 0) std::fprintf(stderr, "\r%60s\r", "");
    }

private:
    bool enabled_;
    int shown_ = -1;
};

// The frame (or the sequence) traced by the render farm; the exit status.
int render_on_farm(const Options& opt, Scene* scene, DistriRayTracer* tracer,
                   DistriRayCaptor* captor) {
    ignore_sigpipe();
    if (captor) {
        bool png = image_format(opt.output) == ImageFormat::PNG;
        captor->set_writer([png](const std::string& file, unsigned char* rgb, unsigned w,
                                 unsigned h) {
            std::string error = png ? write_png(file, rgb, w, h) : write_jpeg(file, rgb, w, h);
            if (!error.empty()) std::cerr << "render: " << file << ": " << error << std::endl;
            return error.empty();
        });
        if (!captor->capture(scene)) {
            std::cerr << "render: the sequence from the render farm on " << opt.server
                      << " is incomplete: " << captor->written().size() << " of " << opt.frames
                      << " frames written" << std::endl;
            return 1;
        }
        std::fprintf(stderr, "%u frames of %u x %u from the render farm on %s\n", opt.frames,
                     opt.width, opt.height, opt.server.c_str());
        return 0;
    }
    ProgressBar bar(isatty(STDERR_FILENO));
    tracer->set_progress([&bar](unsigned done, unsigned total) { bar.update(done, total); });
    tracer->initialise(scene);
    auto start = std::chrono::steady_clock::now();
    bool done = tracer->trace(scene);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    bar.finish();
    std::cout << std::endl;
    if (!done) {
        std::cerr << "render: no complete frame from the render farm on " << opt.server
                  << "; nothing written" << std::endl;
        return 1;
    }
    std::string error = write_image(opt.output, tracer->image(), tracer->image_width(),
                                    tracer->image_height());
    if (!error.empty()) {
        std::cerr << "render: " << error << std::endl;
        return 1;
    }
    std::fprintf(stderr, "%s: %u x %u from the render farm on %s, %.2f s\n", opt.output.c_str(),
                 opt.width, opt.height, opt.server.c_str(), seconds);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options opt = parse_options(argc, argv);

    // Texture files are named relative to the scene file's directory
    std::string directory;
    std::size_t slash = opt.scene.find_last_of('/');
    if (slash != std::string::npos) directory = opt.scene.substr(0, slash + 1);

    RayTracer tracer(opt.subsampling);
    tracer.set_threads(opt.threads);
    // The farm's masters, when the frame is traced there
    std::unique_ptr<DistriRayTracer> distri;
    std::unique_ptr<DistriRayCaptor> captor;
    SceneRenderer* renderer = &tracer;
    if (!opt.server.empty()) {
        if (opt.frames > 0) {
            captor = std::make_unique<DistriRayCaptor>(opt.subsampling, opt.scene, opt.server);
            captor->set_frames(opt.frames);
            captor->set_pattern(opt.output);
            captor->set_timeout(opt.timeout);
            renderer = captor.get();
        } else {
            distri = std::make_unique<DistriRayTracer>(opt.subsampling, opt.scene, opt.server);
            distri->set_timeout(opt.timeout);
            renderer = distri.get();
        }
    }

    // Errors in the document end the process inside the parser or the builder
    std::unique_ptr<Scene> scene;
    {
        SceneBuilder builder(renderer, opt.width, opt.height, directory);
        SDLParser parser;
        parser.add_handler(&builder);
        parser.parse(opt.scene);
        scene = builder.take_scene();
        if (!scene) {
            std::cerr << "render: " << opt.scene << " has no Scene element" << std::endl;
            return 1;
        }
        if (!opt.camera.empty()) {
            auto it = builder.cameras.find(opt.camera);
            if (it == builder.cameras.end()) {
                std::cerr << "render: no camera named \"" << opt.camera << "\" in " << opt.scene
                          << "; its cameras:";
                for (const Camera* c : builder.get_cameras()) std::cerr << " " << c->name;
                std::cerr << std::endl;
                return 2;
            }
            scene->camera = it->second;
        }
    }

    if (!opt.server.empty()) return render_on_farm(opt, scene.get(), distri.get(), captor.get());

    ProgressBar bar(isatty(STDERR_FILENO));
    tracer.set_progress([&bar](unsigned long long done, unsigned long long total) {
        bar.update(done, total);
    });
    auto start = std::chrono::steady_clock::now();
    try {
        tracer.regen(scene.get());
    } catch (const std::bad_alloc&) {
        bar.finish();
        std::cerr << "render: not enough memory for a " << opt.width << " x " << opt.height
                  << " image" << std::endl;
        return 1;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    bar.finish();

    std::string error = write_image(opt.output, tracer.image(), tracer.image_width(),
                                    tracer.image_height());
    if (!error.empty()) {
        std::cerr << "render: " << error << std::endl;
        return 1;
    }

    unsigned s = opt.subsampling;
    double rate = seconds > 0 ? tracer.rays_cast() / seconds / 1e6 : 0;
    std::fprintf(stderr, "%s: %u x %u, %u sample%s per pixel, %u thread%s, %.2f s, %.2f M rays/s\n",
                 opt.output.c_str(), opt.width, opt.height, s * s, s * s == 1 ? "" : "s",
                 opt.threads, opt.threads == 1 ? "" : "s", seconds, rate);
    return 0;
}
