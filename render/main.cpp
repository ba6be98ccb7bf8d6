// render: ray traces a scene description file into an image file, without a
// window; alone, or on the render farm.
//   render [options] SCENE OUTPUT
//   render --frames F [options] SCENE [PATTERN]
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <streambuf>
#include <sstream>
#include <string>
#include <vector>

#include "common/settings.h"
#include "distri/districaprt.h"
#include "distri/distrirt.h"
#include "net/protocol.h"
#include "raytrace/raycaster.h"
#include "raytrace/raytracer.h"
#include "scene/threadshare.h"
#include "render/imageio.h"
#include "scene/camera.h"
#include "scene/mesh.h"
#include "scene/objects.h"
#include "scene/shape.h"
#include "sdl/sceneload.h"
#include "version.h"

namespace {

// Printed whole by --help; the status 2 it promises for a bad option comes from usage_error below.
const char* USAGE =
    "Usage: render [options] SCENE OUTPUT\n"
    "       render --frames F [options] SCENE [PATTERN]\n"
    "Ray traces the scene description SCENE into the image OUTPUT; the extension\n"
    "chooses the format: .png or .jpg (8 bits, clamped), .pfm or .exr (the floats\n"
    "as computed). Texture files are found beside SCENE.\n"
    "With --frames, F frames are traced while the camera orbits once round its\n"
    "look-at point, and written to files named by PATTERN, whose %d becomes the\n"
    "frame number (frame_%05d.jpg).\n"
    "With --server the render farm whose server runs on HOST traces the frames;\n"
    "its workers must find SCENE and its textures under the same absolute path,\n"
    "and a sequence is written as .jpg or .png files. The farm writes the same\n"
    "files as a run without --server.\n"
    "\n"
    "Options (defaults from the environment, else the value shown):\n"
    "  --width W        image width in pixels (ZOL_WIDTH, 640)\n"
    "  --height H       image height in pixels (ZOL_HEIGHT, 480)\n"
    "  --subsampling S  S x S samples per pixel (ZOL_SUBSAMPLING, 1)\n"
    "  --threads N      threads tracing (ZOL_THREADS, the number of cores);\n"
    "                   not with --server, where each worker chooses\n"
    "  --camera NAME    the camera to look through (the scene's own)\n"
    "  --frames F       an orbiting sequence of F frames\n"
    "  --server HOST    trace on the render farm (port: ZOL_PORT, else 20002)\n"
    "  --timeout S      with --server: give up after S seconds without word from\n"
    "                   the server (120; 0 waits for ever)\n"
    "  --verbose        with --server: show every message exchanged with it\n"
    "  --quiet          print nothing but errors\n"
    "  --help           this text\n"
    "  --version        the program's version\n"
    "\n"
    "Environment: ZOL_WIDTH, ZOL_HEIGHT, ZOL_SUBSAMPLING, ZOL_THREADS as above;\n"
    "ZOL_PORT, the render server's port. A bad value ends the program with\n"
    "status 1; a bad option with status 2.\n";

// Bad command line: what is wrong, where to look, status 2.
[[noreturn]] void usage_error(const std::string& message) {
    std::cerr << "render: " << message << "\ntry 'render --help'" << std::endl;
    std::exit(2);
}

// Reads a numeric option's value within [lo, hi]; whatever parse_unsigned rejects ends the run
// through usage_error with status 2, so a caller only ever gets a value in range.
unsigned option_count(const std::string& text, const std::string& option, unsigned lo,
                      unsigned hi) {
    std::optional<unsigned> v = parse_unsigned(text, lo, hi);
    if (!v) usage_error(bad_setting_message(option, text, lo, hi));
    return *v;
}

// What the command line asks for; width, height, subsampling and threads are filled from the
// environment by parse_options before any option is read, so they are never left unset.
struct Options {
    unsigned width, height, subsampling, threads;
    // Set only by an explicit --threads, so main can warn that it has no effect with --server.
    bool threads_given = false;
    std::string camera;
    std::string server;
    unsigned frames = 0;  // 0: a single frame
    // Seconds without word from the server before a farm run gives up; handed to the farm's
    // masters and to explain_connection, which caps its own wait at 10.
    unsigned timeout = 120;
    bool quiet = false, verbose = false;
    std::string scene, output;
};

// Environment first, then the arguments in order, so a later option overrides the environment and
// any earlier copy of itself. It exits with status 0 for --help and --version and with 2 on any
// mistake, so it returns only options that passed every check below.
Options parse_options(int argc, char** argv) {
    // Largest width or height accepted; at 32768 x 32768 a frame holds 3 * 2^30 floats.
    const unsigned max_side = 32768;
    Options o;
    o.width = env_unsigned("ZOL_WIDTH", 640, 1, max_side);
    o.height = env_unsigned("ZOL_HEIGHT", 480, 1, max_side);
    o.subsampling = env_unsigned("ZOL_SUBSAMPLING", 1, 1, 64);
    o.threads = env_unsigned("ZOL_THREADS", default_thread_count(), 1, 1024);

    std::string positional[2];
    int npos = 0;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // --help and --version exit as soon as they are reached, so arguments after them are never
        // checked.
        if (arg == "--help" || arg == "-h") {
            std::cout << USAGE;
            std::exit(0);
        }
        if (arg == "--version") {
            std::cout << "render " << ZOL_VERSION << std::endl;
            std::exit(0);
        }
        if (arg == "--quiet" || arg == "--verbose") {
            (arg == "--quiet" ? o.quiet : o.verbose) = true;
            continue;
        }
        // A long option takes its value after = (--width=800) or as the next argument (--width
        // 800); a bare -- is too short to get here and is handled below.
        if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
            std::string name = arg, value;
            std::size_t eq = arg.find('=');
            bool inline_value = eq != std::string::npos;
            if (inline_value) {
                name = arg.substr(0, eq);
                value = arg.substr(eq + 1);
            }
            // --quiet and --verbose were matched whole above, so a form like --quiet=1 lands here
            // and is refused as unknown.
            bool known = name == "--width" || name == "--height" || name == "--subsampling" ||
                         name == "--threads" || name == "--camera" || name == "--server" ||
                         name == "--frames" || name == "--timeout";
            if (!known) usage_error("unknown option " + name);
            if (!inline_value) {
                // An option in last place with no value is an error rather than taking an empty
                // one.
                if (i + 1 >= argc) usage_error("option " + name + " needs a value");
                value = argv[++i];
            }
            // Each count has its own range: frames 1 to 100000, timeout 0 to 1000000, where only
            // the timeout accepts 0.
            if (name == "--width") o.width = option_count(value, name, 1, max_side);
            if (name == "--height") o.height = option_count(value, name, 1, max_side);
            if (name == "--subsampling") o.subsampling = option_count(value, name, 1, 64);
            if (name == "--threads") {
                o.threads = option_count(value, name, 1, 1024);
                o.threads_given = true;
            }
            if (name == "--camera") o.camera = value;
            if (name == "--server") {
                // An empty server string means tracing here everywhere else, so --server= with
                // nothing after the sign must be refused.
                if (value.empty()) usage_error("--server needs a host name");
                o.server = value;
            }
            if (name == "--frames") o.frames = option_count(value, name, 1, 100000);
            if (name == "--timeout") o.timeout = option_count(value, name, 0, 1000000);
            continue;
        }
        // After a bare --, every argument is positional, even one that starts with -.
        if (arg == "--") {
            for (++i; i < argc; ++i) {
                if (npos == 2) usage_error("too many arguments");
                positional[npos++] = argv[i];
            }
            break;
        }
        // A lone - is one character long and falls through as a positional argument.
        if (arg.size() > 1 && arg[0] == '-') usage_error("unknown option " + arg);
        if (npos == 2) usage_error("too many arguments");
        positional[npos++] = arg;
    }
    if (o.quiet && o.verbose) usage_error("--quiet and --verbose exclude each other");
    // A sequence needs only the scene; the pattern defaults to frame_%05d.jpg, and its name for
    // frame 0 is built here so that a bad pattern fails before anything is loaded.
    if (o.frames > 0) {
        if (npos < 1) usage_error("a scene file is needed");
        o.scene = positional[0];
        o.output = npos == 2 ? positional[1] : "frame_%05d.jpg";
        if (frame_file_name(o.output, 0).empty())
            usage_error("the file pattern " + o.output + " needs exactly one %d (like frame_%05d.jpg)");
        ImageFormat f = image_format(o.output);
        if (f == ImageFormat::NONE)
            usage_error("unknown image format of " + o.output + " (use .png, .jpg, .pfm or .exr)");
        // The farm's frames are written by the captor's writer in render_on_farm, which knows only
        // PNG and JPEG.
        if (!o.server.empty() && f != ImageFormat::JPEG && f != ImageFormat::PNG)
            usage_error("frames from the render farm are .jpg or .png files, not " + o.output);
        return o;
    }
    // A single frame needs both names; its format is checked now so the run cannot fail at the end
    // after the whole trace.
    if (npos < 2) usage_error("a scene file and an output file are needed");
    o.scene = positional[0];
    o.output = positional[1];
    if (image_format(o.output) == ImageFormat::NONE)
        usage_error("unknown image format of " + o.output + " (use .png, .jpg, .pfm or .exr)");
    return o;
}

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Progress on a terminal: a bar with the time left. Reports may arrive out of
// order from the tracing threads; the bar only ever moves forward.
class ProgressBar {
public:
    explicit ProgressBar(bool enabled) : enabled_(enabled), start_(Clock::now()) {}

    void update(unsigned long long done, unsigned long long total) {
        // A report that does not pass the furthest one seen is dropped, as is one with a zero
        // total, which would divide by zero below.
        if (!enabled_ || total == 0 || done <= done_) return;
        done_ = done;
        // Whole percent, rounded down: 150 of 400 done gives 37.
        int percent = static_cast<int>(done * 100 / total);
        double elapsed = seconds_since(start_);
        // One redraw per percent, and at most a few a second in between
        if (percent == shown_ && elapsed - drawn_at_ < 0.5) return;
        shown_ = percent;
        drawn_at_ = elapsed;
        const int width = 40;
        int filled = percent * width / 100;
        std::string left = "";
        // The time left assumes the rate so far holds: after 10 s with 100 of 400 done it is 10 *
        // 300 / 100 = 30 s, shown as 0:30; it is left out for the first half second and at the
        // end.
        if (done < total && elapsed > 0.5) {
            long s = std::lround(elapsed * double(total - done) / double(done));
            char text[32];
            std::snprintf(text, sizeof text, "  %ld:%02ld left", s / 60, s % 60);
            left = text;
        }
        // The bar prints the first `filled` characters of a 40-character string of # and pads with
        // spaces to 40; the time left is padded to 14 columns so a shorter text covers a longer
        // one from the last redraw, which \r returns over.
        std::fprintf(stderr, "\r[%.*s%*s] %3d%%%-14s", filled,
                     "########################################", width - filled, "", percent,
                     left.c_str());
        std::fflush(stderr);
    }

    void finish() {
        // Blanks the line only when something was drawn (62 columns cover the bar with a time-left
        // text of up to 14 characters); resetting shown_ makes a second call print nothing.
        if (enabled_ && shown_ >= 0) std::fprintf(stderr, "\r%62s\r", "");
        shown_ = -1;
    }

private:
    bool enabled_;
    Clock::time_point start_;
    // The furthest count reported so far.
    unsigned long long done_ = 0;
    // The percent last drawn, -1 before the first redraw and after finish().
    int shown_ = -1;
    // Seconds after construction of the last redraw.
    double drawn_at_ = 0;
};

// Passes standard output on line by line, leaving out the transport's
// per-message lines ("name <-- value", "name --> value") unless they are
// asked for, and every line when the run is to be quiet.
class TransportFilter : public std::streambuf {
public:
    TransportFilter(std::streambuf* target, bool quiet) : target_(target), quiet_(quiet) {}
    ~TransportFilter() override { flush_line(); }

protected:
    // No put area is ever set, so every character written arrives here one at a time; it is held
    // until its newline so each line is judged whole.
    int overflow(int c) override {
        // End of file is answered with a value other than eof, which the stream takes for success.
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        line_ += traits_type::to_char_type(c);
        if (c == '\n') flush_line();
        return c;
    }
    // A flush goes on to the target but leaves the unfinished line held until its newline or the
    // destructor.
    int sync() override {
        return target_->pubsync();
    }

private:
    void flush_line() {
        // Any line holding " <-- " or " --> " anywhere is taken for a transport line and dropped
        // with them.
        bool transport = line_.find(" <-- ") != std::string::npos ||
                         line_.find(" --> ") != std::string::npos;
        if (!quiet_ && !transport && !line_.empty())
            target_->sputn(line_.data(), static_cast<std::streamsize>(line_.size()));
        line_.clear();
    }
    // Not owned; it must outlive the filter, whose destructor writes the last unfinished line into
    // it.
    std::streambuf* target_;
    bool quiet_;
    std::string line_;
};

// Filters standard output while in scope, unless the transport is to be heard.
class FilteredStdout {
public:
    // filter_ is declared first and so built first, from cout's buffer before the switch; with
    // verbose, cout keeps its own buffer and saved_ stays null, so the destructor leaves cout
    // alone.
    FilteredStdout(bool verbose, bool quiet)
        : filter_(std::cout.rdbuf(), quiet), saved_(verbose ? nullptr : std::cout.rdbuf(&filter_)) {}
    ~FilteredStdout() {
        if (saved_) {
            // The flush drains cout into the filter before the switch back; an unfinished last
            // line reaches the original buffer when filter_ is destroyed after this body.
            std::cout.flush();
            std::cout.rdbuf(saved_);
        }
    }
    FilteredStdout(const FilteredStdout&) = delete;
    FilteredStdout& operator=(const FilteredStdout&) = delete;

private:
    TransportFilter filter_;
    std::streambuf* saved_;
};

// Why no connection to host:port can be made within `seconds`; empty when one
// can.
std::string connection_problem(const std::string& host, unsigned short port, unsigned seconds) {
    // Only IPv4 stream addresses are tried, each with its own wait of up to `seconds`; the message
    // returned is that of the last address tried, and "no address" if the loop never runs.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    // A failed lookup is reported with the resolver's own message, and nothing is left to free.
    if (rc != 0) return gai_strerror(rc);
    std::string problem = "no address";
    for (addrinfo* a = found; a; a = a->ai_next) {
        int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) {
            problem = std::strerror(errno);
            continue;
        }
        // Not blocking: a server whose listen queue is full never answers
        int ok = connect(fd, a->ai_addr, a->ai_addrlen);
        if (ok != 0 && errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            // Poll returns 1 once the connection attempt has ended either way and SO_ERROR tells
            // which; a timeout or a failed poll is reported as timed out.
            if (poll(&p, 1, int(seconds) * 1000) == 1) {
                int err = 0;
                socklen_t len = sizeof err;
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
                errno = err;
                ok = err == 0 ? 0 : -1;
            } else {
                errno = ETIMEDOUT;
            }
        }
        problem = ok == 0 ? "" : std::strerror(errno);
        // The socket only serves to test the connection and is closed whether or not it connected.
        close(fd);
        if (ok == 0) break;
    }
    freeaddrinfo(found);
    return problem;
}

// A failed farm run that never got as far as a pixel: say why the server
// could not be reached, when that is the reason.
void explain_connection(const std::string& host, unsigned timeout) {
    unsigned short port = server_port();
    // The test waits at most 10 seconds: a timeout of 0 (for ever) or above 10 becomes 10, while
    // --timeout 5 waits 5.
    std::string problem = connection_problem(host, port, timeout == 0 || timeout > 10 ? 10 : timeout);
    if (!problem.empty())
        std::cerr << "render: cannot reach the render server on " << host << " port " << port
                  << ": " << problem << std::endl;
}

// The ray tracer shows no cylinders, tori or teapots unless the scene asks
// for them: one warning for each kind the scene's graph holds.
void warn_untraced_shapes(const Scene& scene) {
    if (scene.trace_all_shapes)
        return;
    bool cylinders = false, tori = false, teapots = false;
    // A depth-first walk with an explicit stack, the scene itself as root; a node met twice only
    // sets a flag again.
    std::vector<const SceneGraphNode*> todo{&scene};
    while (!todo.empty()) {
        const SceneGraphNode* node = todo.back();
        todo.pop_back();
        if (auto* shape = dynamic_cast<const Shape*>(node)) {
            cylinders |= dynamic_cast<const Cylinder*>(shape->geometry) != nullptr;
            tori |= dynamic_cast<const Torus*>(shape->geometry) != nullptr;
            teapots |= dynamic_cast<const Teapot*>(shape->geometry) != nullptr;
        }
        todo.insert(todo.end(), node->children.begin(), node->children.end());
    }
    const char* kinds[] = {"cylinders", "tori", "teapots"};
    const bool held[] = {cylinders, tori, teapots};
    for (int k = 0; k < 3; ++k)
        if (held[k])
            std::cerr << "render: warning: the scene holds " << kinds[k]
                      << ", which the ray tracer does not show unless the Scene element says "
                         "traceAllShapes=\"true\""
                      << std::endl;
}

// Seconds spent in each step of a run, for the summary line.
struct Times {
    // render_here adds to tracing and writing once per frame, so for a sequence they are totals
    // over all frames.
    double loading = 0, building = 0, tracing = 0, writing = 0;

    std::string summary() const {
        char text[160];
        std::snprintf(text, sizeof text,
                      "%.2f s (loading %.2f, building %.2f, tracing %.2f, writing %.2f)",
                      loading + building + tracing + writing, loading, building, tracing,
                      writing);
        return text;
    }
};

// The frame (or the sequence) traced by the render farm; the exit status.
int render_on_farm(const Options& opt, Scene* scene, DistriRayTracer* tracer,
                   DistriRayCaptor* captor, Times times) {
    ignore_sigpipe();
    // In scope until return, so everything the farm's masters print on standard output passes
    // through the filter for the whole run.
    FilteredStdout filtered(opt.verbose, opt.quiet);
    // A captor exists only for a sequence; it writes each frame itself through the writer set
    // here, so nothing is left to write once capture returns.
    if (captor) {
        bool png = image_format(opt.output) == ImageFormat::PNG;
        // The format is chosen once from the pattern, which parse_options has limited to .png or
        // .jpg for the farm; the writer prints why it failed and returns false.
        captor->set_writer([png](const std::string& file, unsigned char* rgb, unsigned w,
                                 unsigned h) {
            std::string error = png ? write_png(file, rgb, w, h) : write_jpeg(file, rgb, w, h);
            if (!error.empty()) std::cerr << "render: " << file << ": " << error << std::endl;
            return error.empty();
        });
        auto start = Clock::now();
        if (!captor->capture(scene)) {
            // With no frame written at all the server may never have been reached, so the
            // connection is tested for a reason; a partial sequence needs no test.
            if (captor->written().empty()) explain_connection(opt.server, opt.timeout);
            std::cerr << "render: the sequence from the render farm on " << opt.server
                      << " is incomplete: " << captor->written().size() << " of " << opt.frames
                      << " frames written" << std::endl;
            return 1;
        }
        times.tracing = seconds_since(start);
        if (!opt.quiet)
            std::fprintf(stderr, "%u frames of %u x %u from the render farm on %s, %s\n",
                         opt.frames, opt.width, opt.height, opt.server.c_str(),
                         times.summary().c_str());
        return 0;
    }
    ProgressBar bar(!opt.quiet && isatty(STDERR_FILENO));
    bool arrived = false;
    // Any progress report shows the server answered; the callback holds bar and arrived by
    // reference, so it must not run after this function returns.
    tracer->set_progress([&](unsigned done, unsigned total) {
        arrived = true;
        bar.update(done, total);
    });
    // Initialised before the clock starts, so the tracing time counts only trace().
    tracer->initialise(scene);
    auto start = Clock::now();
    bool done = tracer->trace(scene);
    times.tracing = seconds_since(start);
    bar.finish();
    if (!done) {
        if (!arrived) explain_connection(opt.server, opt.timeout);
        std::cerr << "render: no complete frame from the render farm on " << opt.server
                  << "; nothing written" << std::endl;
        return 1;
    }
    start = Clock::now();
    // Only a complete frame gets here, and the image's own size is used for the file.
    std::string error = write_image(opt.output, tracer->image(), tracer->image_width(),
                                    tracer->image_height());
    times.writing = seconds_since(start);
    if (!error.empty()) {
        std::cerr << "render: " << error << std::endl;
        return 1;
    }
    if (!opt.quiet)
        std::fprintf(stderr, "%s: %u x %u from the render farm on %s, %s\n", opt.output.c_str(),
                     opt.width, opt.height, opt.server.c_str(), times.summary().c_str());
    return 0;
}

// The frame, or the orbiting sequence, traced here; the exit status.
int render_here(const Options& opt, Scene* scene, RayTracer& tracer, Times times) {
    // One cast program serves every frame of a sequence; its construction counts as building.
    auto start = Clock::now();
    std::unique_ptr<CastProgram> program = std::make_unique<CastProgram>(scene);
    times.building = seconds_since(start);

    const unsigned frames = opt.frames > 0 ? opt.frames : 1;
    // Sixty-four bits, so frames * pixels for the bar, up to 100000 frames of 32768 x 32768,
    // cannot overflow.
    const unsigned long long pixels = static_cast<unsigned long long>(opt.width) * opt.height;
    std::vector<float> frame;
    try {
        // The largest frame, 32768 x 32768, needs about 12 GiB; a failed allocation ends the run
        // with a message instead of an uncaught exception.
        frame.resize(pixels * 3);
    } catch (const std::bad_alloc&) {
        std::cerr << "render: not enough memory for a " << opt.width << " x " << opt.height
                  << " image" << std::endl;
        return 1;
    }
    ProgressBar bar(!opt.quiet && isatty(STDERR_FILENO));
    unsigned long long rays = 0;
    for (unsigned f = 0; f < frames; ++f) {
        // The farm's sequence: each frame turns the camera one step further
        if (f > 0) scene->camera->orbit_h(static_cast<float>(2.0 * M_PI / frames));
        start = Clock::now();
        // Every frame traces pixels 0 to pixels into the same buffer, overwriting the one before;
        // the progress is offset by the frames already done, so one bar spans the sequence: the
        // third of four frames half done shows 62%.
        rays += tracer.trace_pixels(
            scene, 0, pixels, frame.data(),
            [&](unsigned long long done, unsigned long long) {
                bar.update(f * pixels + done, frames * pixels);
            },
            program.get());
        times.tracing += seconds_since(start);

        start = Clock::now();
        std::string file = opt.frames > 0 ? frame_file_name(opt.output, f) : opt.output;
        std::string error = write_image(file, frame.data(), opt.width, opt.height);
        times.writing += seconds_since(start);
        // The first failed write ends the run; the frames written before it stay on disk.
        if (!error.empty()) {
            bar.finish();
            std::cerr << "render: " << error << std::endl;
            return 1;
        }
    }
    bar.finish();
    if (opt.quiet) return 0;

    unsigned s = opt.subsampling;
    // Millions of rays per second over the tracing time of all frames, 0 when that time measured
    // nothing.
    double rate = times.tracing > 0 ? rays / times.tracing / 1e6 : 0;
    std::string what = opt.frames > 0 ? std::to_string(frames) + " frames of " : opt.output + ": ";
    std::fprintf(stderr, "%s%u x %u, %u sample%s per pixel, %u thread%s, %s, %.2f M rays/s\n",
                 what.c_str(), opt.width, opt.height, s * s, s * s == 1 ? "" : "s", opt.threads,
                 opt.threads == 1 ? "" : "s", times.summary().c_str(), rate);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options opt = parse_options(argc, argv);
    if (opt.threads_given && !opt.server.empty() && !opt.quiet)
        std::cerr << "render: warning: --threads does not apply with --server; each worker "
                     "traces with its own threads (ZOL_THREADS where it runs)"
                  << std::endl;

    // The local tracer is the renderer unless --server is given; render_here traces with it.
    RayTracer tracer(opt.subsampling);
    tracer.set_threads(opt.threads);
    // The farm's masters, when the frame is traced there
    std::unique_ptr<DistriRayTracer> distri;
    std::unique_ptr<DistriRayCaptor> captor;
    // Whichever renderer this points at is handed to load_scene; main owns all of them until it
    // returns.
    SceneRenderer* renderer = &tracer;
    if (!opt.server.empty()) {
        if (opt.frames > 0) {
            // A sequence from the farm goes to a captor, a single frame to a distributed tracer;
            // only one of the two is ever made.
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

    Times times;
    auto start = Clock::now();
    LoadedScene loaded;
    {
        // Quiet: the loader's notes on standard output ("Allocating ... bytes
        // for" a texture) are dropped; a failure is reported below
        std::ostringstream dropped;
        // cout is pointed at a string stream during loading and restored right after; with quiet
        // the loader also gets no message stream.
        std::streambuf* saved = opt.quiet ? std::cout.rdbuf(dropped.rdbuf()) : nullptr;
        loaded = load_scene(opt.scene, renderer, opt.width, opt.height,
                            opt.quiet ? nullptr : &std::cerr, {}, opt.threads);
        if (saved) std::cout.rdbuf(saved);
    }
    times.loading = seconds_since(start);
    if (!loaded) {
        loaded.report();
        return 1;
    }
    Scene* scene = loaded.scene.get();
    // An unknown camera counts as a command-line mistake, status 2, and the scene's camera names
    // are listed to choose from.
    if (!opt.camera.empty()) {
        Camera* camera = loaded.camera(opt.camera);
        if (!camera) {
            std::cerr << "render: no camera named \"" << opt.camera << "\" in " << opt.scene
                      << "; its cameras:";
            for (const Camera* c : loaded.cameras) std::cerr << " " << c->name;
            std::cerr << std::endl;
            return 2;
        }
        scene->camera = camera;
    }
    // Warnings come only after loading has succeeded and the camera is chosen, and never with
    // --quiet.
    if (!opt.quiet) warn_untraced_shapes(*scene);

    // The farm path gets whichever master was made and null for the other, which render_on_farm
    // tells apart by the captor.
    if (!opt.server.empty()) return render_on_farm(opt, scene, distri.get(), captor.get(), times);
    return render_here(opt, scene, tracer, times);
}
