// The render program, run as a user runs it: image formats, settings from
// options and environment, cameras, textures beside the scene file, and the
// ways a run can fail.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <png.h>

#include "tests/common/program.h"
#include "tests/scene/testjpeg.h"

namespace fs = std::filesystem;

namespace {

using testprog::Result;

std::string program() {
    const char* v = std::getenv("RENDER");
    if (!v) ADD_FAILURE() << "RENDER is not set";
    return v ? v : "";
}

// Runs render with the arguments, in `dir` (when given) and with extra
// environment variables, collecting stdout and stderr. The ZOL_ settings of
// the test's own environment are cleared first.
Result run(const std::vector<std::string>& args,
           const std::vector<std::pair<std::string, std::string>>& env = {},
           const fs::path& dir = {}) {
    std::vector<std::string> argv{program()};
    argv.insert(argv.end(), args.begin(), args.end());
    testprog::Options opt;
    opt.set_env = env;
    opt.unset_env = {"ZOL_WIDTH", "ZOL_HEIGHT", "ZOL_SUBSAMPLING", "ZOL_THREADS"};
    opt.dir = dir;
    return testprog::run(argv, opt);
}

using testprog::read_file;

void write_file(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
}

// A fresh directory for one test, removed afterwards.
struct TempDir {
    fs::path path;
    TempDir() {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base ? base : "/tmp") + "/zol_render_XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data())) path = buf.data();
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

struct Pfm {
    unsigned width = 0, height = 0;
    std::vector<float> data;  // bottom row first
};

Pfm read_pfm(const fs::path& p) {
    Pfm pfm;
    std::string bytes = read_file(p);
    std::istringstream in(bytes);
    std::string magic, scale;
    in >> magic >> pfm.width >> pfm.height >> scale;
    in.get();
    if (magic != "PF" || scale != "-1.0") return Pfm();
    std::size_t start = static_cast<std::size_t>(in.tellg());
    std::size_t n = std::size_t(pfm.width) * pfm.height * 3;
    if (bytes.size() != start + 4 * n) return Pfm();
    pfm.data.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char* b = reinterpret_cast<const unsigned char*>(bytes.data()) + start + 4 * i;
        std::uint32_t bits = b[0] | b[1] << 8 | b[2] << 16 | std::uint32_t(b[3]) << 24;
        std::memcpy(&pfm.data[i], &bits, 4);
    }
    return pfm;
}

struct Png {
    unsigned width = 0, height = 0;
    std::vector<unsigned char> rgb;  // top row first
};

Png read_png(const fs::path& p) {
    Png out;
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, p.c_str())) return out;
    image.format = PNG_FORMAT_RGB;
    out.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr)) {
        png_image_free(&image);
        return Png();
    }
    out.width = image.width;
    out.height = image.height;
    return out;
}

// A lit sphere over a textured floor (texture file beside the scene), seen by
// two cameras; a mirror sphere and a glass sphere make secondary rays.
const char* SCENE = R"(<Sdl>
  <Cameras>
    <Camera name="front" position="0 1 6" direction="0 -0.2 -1" up="0 1 0" fovy="50"/>
    <Camera name="side" position="6 1 0" direction="-1 -0.2 0" up="0 1 0" fovy="50"/>
  </Cameras>
  <Lights>
    <PointLight name="lamp" position="2 4 3" intensity="0.9"/>
    <SpotLight name="spot" position="-3 4 2" direction="3 -4 -2" angle="30" intensity="0.5"/>
  </Lights>
  <Geometry>
    <Sphere name="ball" radius="0.8"/>
    <IndexedTriangleSet name="floor" coordinates="-4 0 -4, 4 0 -4, 4 0 4, -4 0 4"
        coordinateIndices="0 2 1, 0 3 2" textureCoordinates="0 0, 1 0, 1 1, 0 1"
        textureCoordinateIndices="0 2 1, 0 3 2" smooth="false"/>
  </Geometry>
  <Textures><Texture name="checks" src="tex/checks.jpg"/></Textures>
  <Materials>
    <DiffuseMaterial name="red" color="0.9 0.2 0.1"/>
    <PhongMaterial name="mirror" color="1 1 1" shininess="31"/>
    <TransparentMaterial name="glass" color="1 1 1" density="1" refraction="1.5"/>
  </Materials>
  <Scene camera="front" lights="lamp, spot" background="0.2 0.3 0.5">
    <Shape geometry="floor" texture="checks"/>
    <Translate vector="0 0.8 0"><Shape geometry="ball" material="red"/></Translate>
    <Translate vector="-1.8 0.8 -0.5"><Shape geometry="ball" material="mirror"/></Translate>
    <Translate vector="1.8 0.8 0.5"><Shape geometry="ball" material="glass"/></Translate>
  </Scene>
</Sdl>
)";

// The scene in dir/scenes/, its texture in dir/scenes/tex/.
fs::path make_scene(const fs::path& dir) {
    fs::create_directories(dir / "scenes" / "tex");
    write_test_jpeg((dir / "scenes" / "tex" / "checks.jpg").string(), 64, 64, 3,
                    [](int x, int y, int c) -> unsigned char {
                        bool light = ((x / 8) + (y / 8)) % 2 == 0;
                        return light ? 230 : (c == 2 ? 120 : 40);
                    });
    write_file(dir / "scenes" / "room.sdl", SCENE);
    return dir / "scenes" / "room.sdl";
}

}  // namespace

// PFM holds the floats as computed; PNG is the same frame flipped to top row
// first, clamped and truncated to 8 bits; JPEG is close to it. Textures are
// found beside the scene file whatever the working directory.
TEST(Render, FormatsAgree) {
    TempDir t;
    fs::path scene = make_scene(t.path);
    fs::create_directories(t.path / "elsewhere");
    const std::vector<std::string> size = {"--width", "40", "--height", "30"};
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> a = size;
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    };
    Result pfm_run = run(with({"../scenes/room.sdl", "out.pfm"}), {}, t.path / "elsewhere");
    ASSERT_EQ(pfm_run.status, 0) << pfm_run.err;
    EXPECT_NE(pfm_run.err.find("out.pfm: 40 x 30, 1 sample per pixel"), std::string::npos)
        << pfm_run.err;
    EXPECT_NE(pfm_run.err.find("rays/s"), std::string::npos);
    EXPECT_EQ(pfm_run.err.find('\r'), std::string::npos);  // no progress bar off a terminal
    ASSERT_EQ(run(with({scene.string(), (t.path / "out.png").string()})).status, 0);
    ASSERT_EQ(run(with({scene.string(), (t.path / "out.jpg").string()})).status, 0);

    Pfm pfm = read_pfm(t.path / "elsewhere" / "out.pfm");
    Png png = read_png(t.path / "out.png");
    ASSERT_EQ(pfm.width, 40u);
    ASSERT_EQ(pfm.height, 30u);
    ASSERT_EQ(png.width, 40u);
    ASSERT_EQ(png.height, 30u);
    int differing = 0;
    for (unsigned y = 0; y < 30; ++y)
        for (unsigned x = 0; x < 40; ++x)
            for (int c = 0; c < 3; ++c) {
                float f = pfm.data[(y * 40 + x) * 3 + c];
                float clamped = f > 0 ? (f < 1 ? f : 1) : 0;
                int expected = static_cast<int>(clamped * 255);
                differing += png.rgb[((29 - y) * 40 + x) * 3 + c] != expected;
            }
    EXPECT_EQ(differing, 0);
    // The top row shows the sky, the rest partly the spheres and the floor
    int sky = 0;
    for (std::size_t i = 0; i < pfm.data.size(); i += 3)
        sky += pfm.data[i] == 0.2f && pfm.data[i + 1] == 0.3f && pfm.data[i + 2] == 0.5f;
    EXPECT_EQ(pfm.data[(29 * 40) * 3 + 2], 0.5f);
    EXPECT_GT(sky, 40);
    EXPECT_LT(sky, 40 * 30 * 4 / 5);

    std::string jpg = read_file(t.path / "out.jpg");
    ASSERT_GT(jpg.size(), 100u);
    EXPECT_EQ(static_cast<unsigned char>(jpg[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(jpg[1]), 0xD8);
}

// The same bytes for every thread count; settings from the environment unless
// an option overrides them; --camera picks a camera by name.
TEST(Render, ThreadsEnvironmentAndCamera) {
    TempDir t;
    fs::path scene = make_scene(t.path);
    auto pfm = [&](const std::string& name) { return (t.path / name).string(); };
    ASSERT_EQ(run({"--width=48", "--height", "20", "--subsampling", "2", "--threads", "1",
                   scene.string(), pfm("t1.pfm")})
                  .status,
              0);
    Result t3 = run({"--threads", "3", scene.string(), pfm("t3.pfm")},
                    {{"ZOL_WIDTH", "48"}, {"ZOL_HEIGHT", "20"}, {"ZOL_SUBSAMPLING", "2"}});
    ASSERT_EQ(t3.status, 0) << t3.err;
    EXPECT_NE(t3.err.find("48 x 20, 4 samples per pixel, 3 threads"), std::string::npos) << t3.err;
    std::string one = read_file(pfm("t1.pfm"));
    EXPECT_EQ(one.substr(0, 9), "PF\n48 20\n");
    EXPECT_EQ(one, read_file(pfm("t3.pfm")));

    // Threads from the environment
    Result env_threads = run({scene.string(), pfm("t2.pfm")},
                             {{"ZOL_WIDTH", "48"}, {"ZOL_HEIGHT", "20"}, {"ZOL_SUBSAMPLING", "2"},
                              {"ZOL_THREADS", "2"}});
    ASSERT_EQ(env_threads.status, 0);
    EXPECT_NE(env_threads.err.find("2 threads"), std::string::npos);
    EXPECT_EQ(one, read_file(pfm("t2.pfm")));

    // Options win over the environment
    ASSERT_EQ(run({"--width", "12", "--height", "10", scene.string(), pfm("small.pfm")},
                  {{"ZOL_WIDTH", "48"}, {"ZOL_HEIGHT", "20"}})
                  .status,
              0);
    EXPECT_EQ(read_file(pfm("small.pfm")).substr(0, 9), "PF\n12 10\n");

    ASSERT_EQ(run({"--width", "48", "--height", "20", "--subsampling", "2", "--camera", "side",
                   scene.string(), pfm("side.pfm")})
                  .status,
              0);
    EXPECT_NE(one, read_file(pfm("side.pfm")));
    ASSERT_EQ(run({"--width", "48", "--height", "20", "--subsampling", "2", "--camera", "front",
                   scene.string(), pfm("front.pfm")})
                  .status,
              0);
    EXPECT_EQ(one, read_file(pfm("front.pfm")));
}

// A bad option: one line saying what is wrong, a pointer to --help, status 2;
// a bad setting in the environment: the variable, its value and the range,
// status 1. No image either way.
TEST(Render, BadOptions) {
    TempDir t;
    fs::path scene = make_scene(t.path);
    std::string out = (t.path / "x.png").string();
    struct Case {
        std::vector<std::string> args;
        std::vector<std::pair<std::string, std::string>> env;
        const char* message;
        int status;
    } cases[] = {
        {{scene.string()}, {}, "a scene file and an output file are needed", 2},
        {{}, {}, "a scene file and an output file are needed", 2},
        {{scene.string(), out, "extra"}, {}, "too many arguments", 2},
        {{"--bogus", scene.string(), out}, {}, "unknown option --bogus", 2},
        {{"-x", scene.string(), out}, {}, "unknown option -x", 2},
        {{"--width", "0", scene.string(), out}, {}, "--width must be a whole number from 1", 2},
        {{"--width", "12abc", scene.string(), out}, {}, "not \"12abc\"", 2},
        {{"--height", "-5", scene.string(), out}, {}, "--height must be", 2},
        {{"--subsampling", "1e3", scene.string(), out}, {}, "--subsampling must be", 2},
        {{"--threads", "", scene.string(), out}, {}, "--threads must be", 2},
        {{"--width=99999999999999999999", scene.string(), out}, {}, "--width must be", 2},
        {{scene.string(), out, "--camera"}, {}, "option --camera needs a value", 2},
        {{scene.string(), (t.path / "x.bmp").string()}, {}, "unknown image format", 2},
        {{"--quiet", "--verbose", scene.string(), out}, {}, "exclude each other", 2},
        {{"--frames", "3", scene.string(), (t.path / "f.png").string()}, {},
         "needs exactly one %d", 2},
        {{"--camera", "nosuch", scene.string(), out}, {}, "no camera named \"nosuch\" in ", 2},
        {{scene.string(), out}, {{"ZOL_WIDTH", "wide"}},
         "render: ZOL_WIDTH must be a whole number from 1 to 32768, not \"wide\"\n", 1},
        {{scene.string(), out}, {{"ZOL_THREADS", "0"}},
         "render: ZOL_THREADS must be a whole number from 1 to 1024, not \"0\"\n", 1},
        {{scene.string(), out}, {{"ZOL_SUBSAMPLING", ""}}, "ZOL_SUBSAMPLING must be", 1},
    };
    for (const Case& c : cases) {
        Result r = run(c.args, c.env);
        SCOPED_TRACE(c.message);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // Never the whole usage
        EXPECT_EQ(r.err.find("Usage:"), std::string::npos) << r.err;
        if (c.status == 2 && r.err.find("no camera named") == std::string::npos) {
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
            EXPECT_NE(r.err.find("\ntry 'render --help'\n"), std::string::npos) << r.err;
        }
        EXPECT_FALSE(fs::exists(out));
    }
    Result cam = run({"--camera", "nosuch", scene.string(), out});
    EXPECT_NE(cam.err.find("its cameras: front side"), std::string::npos) << cam.err;

    Result help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: render"), std::string::npos);
    EXPECT_NE(help.out.find("--subsampling"), std::string::npos);
}

// Scene errors end the run as the parser and the builder say; an image that
// cannot be written is an error too.
TEST(Render, SceneAndOutputErrors) {
    TempDir t;
    fs::path scene = make_scene(t.path);
    std::string out = (t.path / "x.png").string();

    Result missing = run({(t.path / "nosuch.sdl").string(), out});
    EXPECT_EQ(missing.status, 1);
    EXPECT_FALSE(fs::exists(out));

    write_file(t.path / "bad.sdl", "<Sdl><Scene camera=\"none\" lights=\"\" background=\"0 0 0\"/></Sdl>");
    Result bad = run({(t.path / "bad.sdl").string(), out});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.out.find("Name not found: none"), std::string::npos) << bad.out;

    write_file(t.path / "empty.sdl", "<Sdl><Cameras/></Sdl>");
    Result empty = run({(t.path / "empty.sdl").string(), out});
    EXPECT_EQ(empty.status, 1);
    EXPECT_NE(empty.err.find("has no Scene element"), std::string::npos) << empty.err;

    // The texture is looked for beside the scene file, not in the working directory
    fs::copy_file(scene, t.path / "moved.sdl");
    Result notex = run({(t.path / "moved.sdl").string(), out}, {}, t.path / "scenes");
    EXPECT_EQ(notex.status, 1);
    EXPECT_NE(notex.err.find("Can't open texture file"), std::string::npos) << notex.err;

    Result unwritable = run({"--width", "8", "--height", "8", scene.string(),
                             (t.path / "no" / "such" / "dir.png").string()});
    EXPECT_EQ(unwritable.status, 1);
    EXPECT_NE(unwritable.err.find("can't open"), std::string::npos) << unwritable.err;
}

namespace {

std::string repeated(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// A red ball seen from the front, with `depth` Translate elements of the
// given vector around it, and one more that moves it to its place.
std::string nested_ball(int depth, const std::string& vector, const std::string& place) {
    return "<Sdl><Cameras><Camera name='c' position='0 0 6' direction='0 0 -1' up='0 1 0' "
           "fovy='40'/></Cameras><Lights><PointLight name='l' position='3 3 6'/></Lights>"
           "<Geometry><Sphere name='s' radius='1'/></Geometry>"
           "<Materials><DiffuseMaterial name='m' color='0.9 0.2 0.1'/></Materials>"
           "<Scene camera='c' lights='l' background='0 0 0'>" +
           repeated("<Translate vector='" + vector + "'>", depth) + "<Translate vector='" +
           place + "'><Shape geometry='s' material='m'/></Translate>" +
           repeated("</Translate>", depth) + "</Scene></Sdl>\n";
}

}  // namespace

// Scenes that would take gigabytes or minutes end at once with the parser's
// reason (run within 1 GiB of address space, except under AddressSanitizer):
// entity references expanding to 300 MB, Translate nested 100,000 deep.
TEST(Render, EntityFloodsAndDeepNestingEndWithTheParsersReason) {
    TempDir t;
    const fs::path out = t.path / "x.png";
    write_file(t.path / "flood.sdl",
               "<!DOCTYPE Sdl [<!ENTITY e '" + std::string(300000, 'x') + "'>]>\n<Sdl><Cameras>"
               "<Camera position='0 0 5' direction='0 0 -1' up='0 1 0' fovy='45' name='" +
                   repeated("&e;", 999) + "'/></Cameras></Sdl>\n");
    write_file(t.path / "deep.sdl", nested_ball(100000, "0 0 0", "0 0 0"));
    const struct {
        const char* file;
        std::string message;
    } cases[] = {
        {"flood.sdl",
         "Runtime error: Entity references expand to more than 4194304 characters (the limit is "
         "passed at entity \"e\"); a scene description may expand entities to at most 4 MiB of "
         "text.\n"},
        {"deep.sdl",
         "Runtime error: Element \"Translate\" is nested 257 deep; scene descriptions nest "
         "elements at most 256 deep.\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{program(), "--width", "16", "--height", "12", "--threads",
                                      "1", (t.path / c.file).string(), out.string()};
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        argv.insert(argv.begin(), {"/bin/sh", "-c", "ulimit -v 1048576 && exec \"$@\"", "sh"});
#endif
        testprog::Options opt;
        opt.unset_env = {"ZOL_WIDTH", "ZOL_HEIGHT", "ZOL_SUBSAMPLING", "ZOL_THREADS"};
        Result r = testprog::run(argv, opt);
        EXPECT_EQ(r.status, 1) << c.file;
        EXPECT_EQ(r.out, c.message) << c.file;
        EXPECT_FALSE(fs::exists(out)) << c.file;
    }
}

// At the deepest nesting allowed, every walk of the scene graph still works:
// 253 Translate elements of (0,0,0) around the ball give the very image of
// the ball on its own.
TEST(Render, DeepestSceneGraphRendersLikeAFlatOne) {
    TempDir t;
    write_file(t.path / "deep.sdl", nested_ball(252, "0 0 0", "0.25 0 0"));
    write_file(t.path / "flat.sdl", nested_ball(0, "0 0 0", "0.25 0 0"));
    for (const char* name : {"deep", "flat"}) {
        Result r = run({"--width", "48", "--height", "36", "--threads", "2",
                        (t.path / (std::string(name) + ".sdl")).string(),
                        (t.path / (std::string(name) + ".pfm")).string()});
        EXPECT_EQ(r.status, 0) << name << ": " << r.out << r.err;
    }
    Pfm deep = read_pfm(t.path / "deep.pfm"), flat = read_pfm(t.path / "flat.pfm");
    ASSERT_EQ(flat.width, 48u);
    EXPECT_EQ(deep.data, flat.data);
    // The ball is in the picture, right of the middle
    EXPECT_GT(flat.data[(18 * 48 + 28) * 3], 0.1f);
}

// What a run says: the summary with the time of each step, one warning for
// each kind of shape the ray tracer does not show, misspelt attributes; and
// with --quiet nothing at all.
TEST(Render, MessagesAndQuiet) {
    TempDir t;
    write_file(t.path / "shapes.sdl", R"(<Sdl>
  <Cameras><Camera name="c" position="0 0 8" direction="0 0 -1" up="0 1 0" fovy="45"/></Cameras>
  <Lights><PointLight name="l" position="0 4 4" intensty="0.5"/></Lights>
  <Geometry>
    <Sphere name="ball" radius="1"/>
    <Cylinder name="can" radius="1" height="1" capped="true"/>
    <Torus name="ring" innerRadius="0.2" outerRadius="1"/>
  </Geometry>
  <Materials><DiffuseMaterial name="m" color="1 1 1"/></Materials>
  <Scene camera="c" lights="l" background="0 0 0">
    <Shape geometry="ball" material="m"/>
    <Translate vector="2 0 0"><Shape geometry="can" material="m"/></Translate>
    <Translate vector="-2 0 0"><Shape geometry="can" material="m"/>
      <Shape geometry="ring" material="m"/></Translate>
  </Scene>
</Sdl>
)");
    const std::string scene = (t.path / "shapes.sdl").string();
    Result r = run({"--width", "16", "--height", "12", scene, (t.path / "a.png").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Warning: Element \"PointLight\" has no attribute \"intensty\" (did "
                         "you mean \"intensity\"?); it is ignored.\n"),
              std::string::npos)
        << r.err;
    const std::string cylinders =
        "render: warning: the scene holds cylinders, which the ray tracer does not show unless "
        "the Scene element says traceAllShapes=\"true\"\n";
    const std::string tori = "render: warning: the scene holds tori, which the ray tracer";
    EXPECT_EQ(r.err.find(cylinders), r.err.rfind(cylinders)) << "once per kind";
    EXPECT_NE(r.err.find(cylinders), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(tori), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("teapots"), std::string::npos) << r.err;
    // Asked for, they are traced: no warning
    std::string traced = read_file(t.path / "shapes.sdl");
    traced.replace(traced.find("<Scene "), 7, "<Scene traceAllShapes=\"true\" ");
    write_file(t.path / "traced.sdl", traced);
    Result all = run({"--width", "16", "--height", "12", (t.path / "traced.sdl").string(),
                      (t.path / "t.png").string()});
    ASSERT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(all.err.find("ray tracer does not show"), std::string::npos) << all.err;
    for (const char* step : {"loading ", "building ", "tracing ", "writing "})
        EXPECT_NE(r.err.find(step), std::string::npos) << step << " in " << r.err;

    Result quiet = run({"--quiet", "--width", "16", "--height", "12", scene,
                        (t.path / "b.png").string()});
    ASSERT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(read_file(t.path / "a.png"), read_file(t.path / "b.png"));
    // Loading a texture says nothing either
    Result textured = run({"--quiet", "--width", "16", "--height", "12",
                           make_scene(t.path).string(), (t.path / "room.png").string()});
    ASSERT_EQ(textured.status, 0) << textured.err;
    EXPECT_EQ(textured.out, "");
    EXPECT_EQ(textured.err, "");
    // Errors still show
    Result failed = run({"--quiet", (t.path / "none.sdl").string(), (t.path / "c.png").string()});
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.out.find("Exception message is:"), std::string::npos) << failed.out;

    Result version = run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("render ", 0), 0u);
}

// --frames without a farm: the camera orbits its look-at point in F steps
// and frame f goes to the pattern's file f; frame 0 is the plain render.
TEST(Render, LocalSequence) {
    TempDir t;
    fs::path scene = make_scene(t.path);
    const std::vector<std::string> size = {"--width", "20", "--height", "14"};
    auto args = [&](std::vector<std::string> extra) {
        std::vector<std::string> a = size;
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    };
    Result seq = run(args({"--frames", "4", scene.string(), "f%02d.pfm"}), {}, t.path);
    ASSERT_EQ(seq.status, 0) << seq.err;
    EXPECT_NE(seq.err.find("4 frames of 20 x 14"), std::string::npos) << seq.err;
    ASSERT_EQ(run(args({scene.string(), "single.pfm"}), {}, t.path).status, 0);
    EXPECT_EQ(read_file(t.path / "f00.pfm"), read_file(t.path / "single.pfm"));
    for (const char* f : {"f01.pfm", "f02.pfm", "f03.pfm"}) {
        ASSERT_TRUE(fs::exists(t.path / f)) << f;
        EXPECT_NE(read_file(t.path / f), read_file(t.path / "f00.pfm")) << f;
    }
    EXPECT_FALSE(fs::exists(t.path / "f04.pfm"));
    // Half way round the camera looks at the scene from behind: what was on
    // the left is on the right
    Pfm front = read_pfm(t.path / "f00.pfm"), back = read_pfm(t.path / "f02.pfm");
    ASSERT_EQ(back.width, 20u);
    EXPECT_NE(front.data, back.data);

    // The default pattern writes frame_00000.jpg and on in the working folder
    ASSERT_EQ(run(args({"--frames", "2", scene.string()}), {}, t.path).status, 0);
    EXPECT_TRUE(fs::exists(t.path / "frame_00000.jpg"));
    EXPECT_TRUE(fs::exists(t.path / "frame_00001.jpg"));
}
