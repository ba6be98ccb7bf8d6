// sdlimport run as a user runs it: models the tests write themselves (an OBJ
// cube with a material and a PNG texture, a binary PLY, STL, a Collada node
// tree), read back through the scene parser and rendered; the options; bad
// input that must leave nothing behind; and real models of assimp-testmodels.
#include <gtest/gtest.h>

#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "sdl/sdlhandler.h"
#include "sdl/sdlparser.h"
#include "tests/common/program.h"
#include "tests/scene/scratchdir.h"
#include "version.h"

namespace fs = std::filesystem;

namespace {

const std::string kModels = "/usr/share/assimp/models";

testprog::Result sdlimport(std::vector<std::string> args, const fs::path& dir = {}) {
    args.insert(args.begin(), SDLIMPORT_PATH);
    testprog::Options opt;
    opt.dir = dir;
    return testprog::run(args, opt);
}

void write_file(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
}

std::set<std::string> listing(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

// ---- The scene read back: every element, with the shapes' points in world space

using Vec3 = std::array<double, 3>;

struct Affine {
    double m[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    Affine operator*(const Affine& b) const {
        Affine r;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 4; ++j) {
                double s = j == 3 ? m[i][3] : 0;
                for (int k = 0; k < 3; ++k) s += m[i][k] * b.m[k][j];
                r.m[i][j] = s;
            }
        return r;
    }
    Vec3 operator()(const Vec3& p) const {
        Vec3 r;
        for (int i = 0; i < 3; ++i) r[i] = m[i][0] * p[0] + m[i][1] * p[1] + m[i][2] * p[2] + m[i][3];
        return r;
    }
};

Affine translation(double x, double y, double z) {
    Affine a;
    a.m[0][3] = x, a.m[1][3] = y, a.m[2][3] = z;
    return a;
}
Affine scaling(double x, double y, double z) {
    Affine a;
    a.m[0][0] = x, a.m[1][1] = y, a.m[2][2] = z;
    return a;
}
// Counter-clockwise by `degrees` about `axis` (right-hand rule), as the README
// defines Rotate.
Affine rotation(Vec3 axis, double degrees) {
    double l = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    double x = axis[0] / l, y = axis[1] / l, z = axis[2] / l;
    double a = degrees * M_PI / 180, c = std::cos(a), s = std::sin(a), t = 1 - c;
    Affine r;
    double rows[3][3] = {{t * x * x + c, t * x * y - s * z, t * x * z + s * y},
                         {t * x * y + s * z, t * y * y + c, t * y * z - s * x},
                         {t * x * z - s * y, t * y * z + s * x, t * z * z + c}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r.m[i][j] = rows[i][j];
    return r;
}

struct Mesh {
    std::vector<SDLHandler::vec3> coordinates, normals;
    std::vector<SDLHandler::vec2> uvs;
    std::vector<SDLHandler::int3> indices, normal_indices, uv_indices;
    bool smooth = false;
};

struct Shape {
    std::string geometry, material, texture;
    Affine world;
};

struct Model : SDLHandler {
    std::vector<std::string> names;  // every name defined, in order
    std::map<std::string, Mesh> meshes;
    std::map<std::string, std::string> textures;  // name -> src
    std::map<std::string, std::string> materials;  // name -> kind and values
    std::vector<std::pair<std::string, std::array<float, 6>>> cameras;  // position, direction
    std::vector<Shape> shapes;
    std::vector<Affine> stack{Affine()};
    int elements = 0;  // Translate, Rotate and Scale elements

    void start_camera(const vec3& p, const vec3& d, const vec3&, float, const std::string& n) override {
        names.push_back(n);
        cameras.push_back({n, {p[0], p[1], p[2], d[0], d[1], d[2]}});
    }
    void start_directional_light(const vec3&, float, const vec3&, const std::string& n) override {
        names.push_back(n);
    }
    void start_indexed_triangle_set(const std::vector<vec3>& c, const std::vector<vec3>& n,
                                    const std::vector<vec2>& t, const std::vector<int3>& ci,
                                    const std::vector<int3>& ni, const std::vector<int3>& ti,
                                    bool smooth, const std::string& name) override {
        names.push_back(name);
        meshes[name] = Mesh{c, n, t, ci, ni, ti, smooth};
    }
    void start_texture(const std::string& src, const std::string& n, bool) override {
        names.push_back(n);
        textures[n] = src;
    }
    void start_diffuse_material(const vec3& c, const std::string& n) override {
        names.push_back(n);
        materials[n] = "diffuse " + str(c);
    }
    void start_phong_material(const vec3& c, float s, const std::string& n) override {
        names.push_back(n);
        materials[n] = "phong " + str(c) + " " + num(s);
    }
    void start_transparent_material(const vec3&, float, float r, const std::string& n) override {
        names.push_back(n);
        materials[n] = "transparent " + num(r);
    }
    void start_linear_combined_material(const std::string& m1, float w1, const std::string& m2,
                                        float w2, const std::string& n) override {
        names.push_back(n);
        materials[n] = "combined " + m1 + " " + num(w1) + " " + m2 + " " + num(w2);
    }
    void start_shape(const std::string& g, const std::string& m, const std::string& t,
                     const std::string&) override {
        shapes.push_back({g, m, t, stack.back()});
    }
    void start_translate(const vec3& v) override { push(translation(v[0], v[1], v[2])); }
    void start_rotate(const vec3& a, float deg) override { push(rotation({a[0], a[1], a[2]}, deg)); }
    void start_scale(const vec3& s) override { push(scaling(s[0], s[1], s[2])); }
    void end_translate() override { stack.pop_back(); }
    void end_rotate() override { stack.pop_back(); }
    void end_scale() override { stack.pop_back(); }

    void push(const Affine& a) {
        stack.push_back(stack.back() * a);
        ++elements;
    }
    static std::string num(float v) {
        std::ostringstream s;
        s << v;
        return s.str();
    }
    static std::string str(const vec3& c) { return num(c[0]) + " " + num(c[1]) + " " + num(c[2]); }

    std::size_t triangles(const std::string& except = "") const {
        std::size_t n = 0;
        for (const auto& s : shapes)
            if (s.geometry != except) n += meshes.at(s.geometry).indices.size();
        return n;
    }
    // The z of every world-space triangle's normal by its winding (the side
    // the loader lights), but for `except`.
    std::vector<double> winding_z(const std::string& except) const {
        std::vector<double> zs;
        for (const auto& s : shapes) {
            if (s.geometry == except) continue;
            const Mesh& m = meshes.at(s.geometry);
            for (const auto& t : m.indices) {
                Vec3 p[3];
                for (int k = 0; k < 3; ++k) {
                    const auto& c = m.coordinates[t[k]];
                    p[k] = s.world({c[0], c[1], c[2]});
                }
                zs.push_back((p[1][0] - p[0][0]) * (p[2][1] - p[0][1]) -
                             (p[1][1] - p[0][1]) * (p[2][0] - p[0][0]));
            }
        }
        return zs;
    }
    // Every triangle corner of the shapes but `except`, in world space, sorted.
    std::vector<Vec3> world_points(const std::string& except) const {
        std::vector<Vec3> pts;
        for (const auto& s : shapes) {
            if (s.geometry == except) continue;
            const Mesh& m = meshes.at(s.geometry);
            for (const auto& t : m.indices)
                for (int k = 0; k < 3; ++k) {
                    const auto& p = m.coordinates[t[k]];
                    pts.push_back(s.world({p[0], p[1], p[2]}));
                }
        }
        std::sort(pts.begin(), pts.end());
        return pts;
    }
};

// Reads a scene file; fails the test when the parser does.
Model read_scene(const fs::path& file) {
    Model m;
    SDLParser parser;
    parser.add_handler(&m);
    std::ostringstream warnings;
    parser.set_warning_stream(&warnings);
    std::string err = parser.try_parse(file.string());
    EXPECT_EQ(err, "") << file;
    EXPECT_EQ(warnings.str(), "") << file;
    return m;
}

void expect_same_points(std::vector<Vec3> got, std::vector<Vec3> want) {
    std::sort(want.begin(), want.end());
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(got[i][k], want[i][k], 1e-4) << "point " << i << " axis " << k;
}

// ---- Pictures

struct Image {
    int width = 0, height = 0;
    std::vector<float> rgb;  // top row first
    std::array<float, 3> at(int x, int y) const {
        const float* p = &rgb[(std::size_t(y) * width + x) * 3];
        return {p[0], p[1], p[2]};
    }
};

// Renders a scene into a Portable Float Map and reads it back.
Image render(const fs::path& scene, const std::vector<std::string>& extra = {}, int w = 160, int h = 120) {
    const fs::path out = scene.parent_path() / (scene.stem().string() + "_render.pfm");
    std::vector<std::string> argv{RENDER_PATH, "--width", std::to_string(w), "--height", std::to_string(h)};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(scene.string());
    argv.push_back(out.string());
    testprog::Result r = testprog::run(argv);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    Image img;
    std::ifstream in(out, std::ios::binary);
    std::string magic;
    float scale = 0;
    in >> magic >> img.width >> img.height >> scale;
    in.get();
    if (magic != "PF" || img.width != w || img.height != h) {
        ADD_FAILURE() << "no picture from " << scene;
        return img;
    }
    std::vector<float> bottom_first(std::size_t(w) * h * 3);
    in.read(reinterpret_cast<char*>(bottom_first.data()), std::streamsize(bottom_first.size() * 4));
    img.rgb.resize(bottom_first.size());
    for (int y = 0; y < h; ++y)
        std::copy_n(&bottom_first[std::size_t(h - 1 - y) * w * 3], w * 3, &img.rgb[std::size_t(y) * w * 3]);
    return img;
}

bool is_background(const std::array<float, 3>& c) {
    return std::fabs(c[0] - 0.62f) < 0.01f && std::fabs(c[1] - 0.7f) < 0.01f &&
           std::fabs(c[2] - 0.8f) < 0.01f;
}

// Share of the picture that is not background.
double coverage(const Image& img) {
    std::size_t n = 0;
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) n += !is_background(img.at(x, y));
    return double(n) / (double(img.width) * img.height);
}

// ---- Models the tests write

// A PNG of four 32 x 32 quadrants: red top left, green top right, blue bottom
// left, white bottom right.
void write_quadrant_png(const fs::path& p) {
    const int n = 64;
    std::vector<unsigned char> px(n * n * 3);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            unsigned char* q = &px[(y * n + x) * 3];
            const bool top = y < n / 2, left = x < n / 2;
            q[0] = (top && left) || (!top && !left) ? 255 : 0;
            q[1] = (top && !left) || (!top && !left) ? 255 : 0;
            q[2] = (!top && left) || (!top && !left) ? 255 : 0;
        }
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    img.width = n;
    img.height = n;
    img.format = PNG_FORMAT_RGB;
    ASSERT_TRUE(png_image_write_to_file(&img, p.c_str(), 0, px.data(), 0, nullptr));
}

// A cube of side 2 round the origin, faces with their own normals and texture
// coordinates (0,0) at a face's lower left corner, material `skin` (red,
// textured by `texture`).
void write_obj_cube(const fs::path& dir, const std::string& texture) {
    write_file(dir / "cube.mtl", "newmtl skin\nKd 0.8 0.1 0.1\n" +
                                     (texture.empty() ? "" : "map_Kd " + texture + "\n"));
    write_file(dir / "cube.obj",
               "mtllib cube.mtl\n"
               "v -1 -1 1\nv 1 -1 1\nv 1 1 1\nv -1 1 1\n"
               "v -1 -1 -1\nv 1 -1 -1\nv 1 1 -1\nv -1 1 -1\n"
               "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
               "vn 0 0 1\nvn 0 0 -1\nvn 1 0 0\nvn -1 0 0\nvn 0 1 0\nvn 0 -1 0\n"
               "usemtl skin\n"
               "f 1/1/1 2/2/1 3/3/1 4/4/1\n"
               "f 6/1/2 5/2/2 8/3/2 7/4/2\n"
               "f 2/1/3 6/2/3 7/3/3 3/4/3\n"
               "f 5/1/4 1/2/4 4/3/4 8/4/4\n"
               "f 4/1/5 3/2/5 7/3/5 8/4/5\n"
               "f 5/1/6 6/2/6 2/3/6 1/4/6\n");
}

// Binary little-endian PLY: a square pyramid, its base one quad, the sides as
// triangles, no normals; faces outwards, or inwards when `inside_out`.
void write_ply_pyramid(const fs::path& p, bool inside_out = false) {
    std::string header =
        "ply\nformat binary_little_endian 1.0\nelement vertex 5\n"
        "property float x\nproperty float y\nproperty float z\n"
        "element face 5\nproperty list uchar int vertex_indices\nend_header\n";
    std::string body;
    auto f = [&](float v) { body.append(reinterpret_cast<const char*>(&v), 4); };
    auto face = [&](std::vector<int> idx) {
        if (inside_out) std::reverse(idx.begin(), idx.end());
        body.push_back(char(idx.size()));
        for (int i : idx) body.append(reinterpret_cast<const char*>(&i), 4);
    };
    for (float v : {-1.f, 0.f, -1.f, 1.f, 0.f, -1.f, 1.f, 0.f, 1.f, -1.f, 0.f, 1.f, 0.f, 2.f, 0.f}) f(v);
    face({0, 1, 2, 3});
    face({3, 2, 4});
    face({2, 1, 4});
    face({1, 0, 4});
    face({0, 3, 4});
    write_file(p, header + body);
}

// Binary STL: the 12 facets of a cube of side 2, every corner written anew.
void write_stl_cube(const fs::path& p) {
    const float c[8][3] = {{-1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {-1, 1, 1},
                           {-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1}};
    const int quads[6][4] = {{0, 1, 2, 3}, {5, 4, 7, 6}, {1, 5, 6, 2},
                             {4, 0, 3, 7}, {3, 2, 6, 7}, {4, 5, 1, 0}};
    const float n[6][3] = {{0, 0, 1}, {0, 0, -1}, {1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}};
    std::string s(80, ' ');
    std::uint32_t count = 12;
    s.append(reinterpret_cast<const char*>(&count), 4);
    for (int q = 0; q < 6; ++q)
        for (int tri = 0; tri < 2; ++tri) {
            s.append(reinterpret_cast<const char*>(n[q]), 12);
            const int corners[3] = {quads[q][0], quads[q][1 + tri], quads[q][2 + tri]};
            for (int k : corners) s.append(reinterpret_cast<const char*>(c[k]), 12);
            s.append(2, '\0');
        }
    write_file(p, s);
}

// ---- Tests

TEST(SdlimportCommandLine, HelpVersionAndBadArguments) {
    testprog::Result help = sdlimport({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    for (const char* opt : {"--scale", "--up", "--smooth", "--flat", "--name", "--no-ground",
                            "--no-textures", "--help", "--version"})
        EXPECT_NE(help.out.find(opt), std::string::npos) << opt;

    testprog::Result version = sdlimport({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("sdlimport ") + ZOL_VERSION + "\n");

    const std::vector<std::vector<std::string>> bad = {
        {"--bogus", "a.obj", "a.sdl"}, {"a.obj"}, {}, {"a.obj", "a.sdl", "extra"},
        {"--up", "x", "a.obj", "a.sdl"}, {"--scale", "-1", "a.obj", "a.sdl"},
        {"--scale", "2x", "a.obj", "a.sdl"}, {"--name", "two words", "a.obj", "a.sdl"},
        {"a.obj", "a.sdl", "--scale"}};
    for (const auto& args : bad) {
        testprog::Result r = sdlimport(args);
        std::string joined;
        for (const auto& a : args) joined += a + " ";
        EXPECT_EQ(r.status, 2) << joined;
        EXPECT_EQ(r.out, "") << joined;
        // One line saying why, then the hint
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << joined << r.err;
        EXPECT_NE(r.err.find("\ntry 'sdlimport --help'\n"), std::string::npos) << r.err;
    }
}

// The cube with a PNG texture: the texture becomes a JPEG beside the scene,
// which loads and renders with the texture the right way round.
TEST(SdlimportObj, TexturedCubeRendersWithItsTextureUpright) {
    ScratchDir dir("sdlimport");
    const fs::path d = dir.path;
    fs::create_directory(d / "model");
    write_quadrant_png(d / "model" / "quads.png");
    write_obj_cube(d / "model", "quads.png");
    fs::create_directory(d / "out");

    testprog::Result r = sdlimport({(d / "model" / "cube.obj").string(), (d / "out" / "cube.sdl").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(listing(d / "out"), (std::set<std::string>{"cube.sdl", "cube_quads.jpg"}));

    Model m = read_scene(d / "out" / "cube.sdl");
    EXPECT_EQ(m.triangles("cube_ground"), 12u);
    ASSERT_EQ(m.textures.size(), 1u);
    EXPECT_EQ(m.textures.begin()->second, "cube_quads.jpg");
    const Mesh& mesh = m.meshes.at("cube_mesh0");
    EXPECT_EQ(mesh.coordinates.size(), 24u);  // 4 corners per face: normals differ
    EXPECT_EQ(mesh.normals.size(), 24u);
    EXPECT_EQ(mesh.uvs.size(), 24u);
    // Names are unique and all carry the prefix
    std::set<std::string> unique(m.names.begin(), m.names.end());
    EXPECT_EQ(unique.size(), m.names.size());
    for (const auto& n : m.names) EXPECT_EQ(n.rfind("cube_", 0), 0u) << n;

    // Through the front camera the front face fills the middle; its quadrants
    // show the texture's colours, not the red of the material
    Image img = render(d / "out" / "cube.sdl", {"--camera", "cube_front"});
    ASSERT_EQ(img.width, 160);
    const int cx = 80, cy = 60, o = 16;
    struct Want {
        int x, y;
        bool r, g, b;
    } wants[] = {{cx - o, cy - o, true, false, false},
                 {cx + o, cy - o, false, true, false},
                 {cx - o, cy + o, false, false, true},
                 {cx + o, cy + o, true, true, true}};
    for (const auto& w : wants) {
        auto c = img.at(w.x, w.y);
        const bool on[3] = {w.r, w.g, w.b};
        for (int k = 0; k < 3; ++k) {
            if (on[k])
                EXPECT_GT(c[k], 0.3f) << "pixel " << w.x << "," << w.y << " channel " << k;
            else
                EXPECT_LT(c[k], 0.08f) << "pixel " << w.x << "," << w.y << " channel " << k;
        }
    }
}

// A JPEG texture in the scene's own folder is used where it is; --no-textures
// falls back on the material's colour.
TEST(SdlimportObj, JpegBesideTheSceneIsUsedInPlace) {
    ScratchDir dir("sdlimport");
    const fs::path d = dir.path;
    write_quadrant_png(d / "q.png");
    {
        // Re-encode the quadrants as JPEG with the program itself
        write_obj_cube(d, "q.png");
        ASSERT_EQ(sdlimport({"--name", "tmp", "cube.obj", "tmp.sdl"}, d).status, 0);
        fs::rename(d / "tmp_q.jpg", d / "wall.jpg");
        fs::remove(d / "tmp.sdl");
    }
    write_obj_cube(d, "wall.jpg");
    testprog::Result r = sdlimport({"cube.obj", "cube.sdl"}, d);
    ASSERT_EQ(r.status, 0) << r.err;
    Model m = read_scene(d / "cube.sdl");
    ASSERT_EQ(m.textures.size(), 1u);
    EXPECT_EQ(m.textures.begin()->second, "wall.jpg");
    EXPECT_FALSE(fs::exists(d / "cube_wall.jpg"));
    EXPECT_EQ(m.shapes.back().texture, m.textures.begin()->first);
    EXPECT_GT(coverage(render(d / "cube.sdl", {"--camera", "cube_front"})), 0.1);

    r = sdlimport({"--no-textures", "cube.obj", "plain.sdl"}, d);
    ASSERT_EQ(r.status, 0) << r.err;
    Model plain = read_scene(d / "plain.sdl");
    EXPECT_TRUE(plain.textures.empty());
    EXPECT_EQ(plain.materials.at(plain.shapes.back().material), "diffuse 0.8 0.1 0.1");
}

// What each kind of OBJ material becomes (one triangle per material).
TEST(SdlimportObj, MaterialsMapToOurs) {
    struct Case {
        std::string mtl;
        std::string want;  // the shape's material, nested parts spelled out
    } cases[] = {
        {"Kd 0.2 0.4 0.6", "diffuse 0.2 0.4 0.6"},
        // A highlight as strong as the model's, a mirror of a tenth of it
        {"Kd 0.5 0.5 0.5\nKs 0.25 0.5 0.5\nNs 40",
         "combined [diffuse 0.5 0.5 0.5] 1 [phong 5 10 10 40] 0.05"},
        {"Kd 0.5 0.5 0.5\nKs 0.5 0.5 0.5\nNs 0", "diffuse 0.5 0.5 0.5"},  // no shininess: no highlight
        {"Kd 1 0 0\nd 0.25\nNi 1.5", "combined [diffuse 1 0 0] 0.25 [transparent 1.5] 0.75"},
        {"Kd 1 0 0\nd 0\nNi 1.33", "transparent 1.33"},
        {"Kd 1 0 0\nd 0\nNi 1", "diffuse 1 0 0"},      // would show nothing: opaque, with a warning
        {"Kd 1 0 0\nd 1\nNi 1.45", "diffuse 1 0 0"},   // an index alone does not make glass
    };
    ScratchDir dir("sdlimport");
    const fs::path d = dir.path;
    std::string mtl, obj = "mtllib m.mtl\n";
    int i = 0;
    for (const auto& c : cases) {
        mtl += "newmtl m" + std::to_string(i) + "\n" + c.mtl + "\n";
        obj += "v " + std::to_string(i) + " 0 0\nv " + std::to_string(i + 1) + " 0 0\nv " +
               std::to_string(i) + " 1 0\nusemtl m" + std::to_string(i) + "\nf -3 -2 -1\n";
        ++i;
    }
    write_file(d / "m.mtl", mtl);
    write_file(d / "m.obj", obj);
    testprog::Result r = sdlimport({"m.obj", "m.sdl"}, d);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("warning"), std::string::npos);
    Model m = read_scene(d / "m.sdl");

    // Each triangle's shape, found by its first corner's x
    std::function<std::string(const std::string&)> spell = [&](const std::string& name) {
        std::string v = m.materials.at(name);
        if (v.rfind("combined ", 0) != 0) return v;
        std::istringstream s(v.substr(9));
        std::string m1, w1, m2, w2;
        s >> m1 >> w1 >> m2 >> w2;
        return "combined [" + spell(m1) + "] " + w1 + " [" + spell(m2) + "] " + w2;
    };
    std::map<int, std::string> got;
    for (const auto& s : m.shapes) {
        if (s.geometry == "m_ground") continue;
        const Mesh& mesh = m.meshes.at(s.geometry);
        int x = int(std::lround(mesh.coordinates[mesh.indices[0][0]][0]));
        got[x] = spell(s.material);
    }
    for (std::size_t k = 0; k < std::size(cases); ++k) EXPECT_EQ(got[int(k)], cases[k].want) << cases[k].mtl;
    EXPECT_GT(coverage(render(d / "m.sdl")), 0.05);
}

// Binary PLY and STL: polygons become triangles, identical corners join, the
// normals are the loader's (smooth by default, or flat) or the file's.
TEST(SdlimportMeshes, PlyAndStlTriangulatedJoinedAndRendered) {
    ScratchDir dir("sdlimport");
    const fs::path d = dir.path;
    write_ply_pyramid(d / "pyramid.ply");
    write_stl_cube(d / "cube.stl");

    ASSERT_EQ(sdlimport({"pyramid.ply", "pyramid.sdl"}, d).status, 0);
    Model ply = read_scene(d / "pyramid.sdl");
    const Mesh& pyr = ply.meshes.at("pyramid_mesh0");
    EXPECT_EQ(pyr.indices.size(), 6u);  // the quad base makes two
    EXPECT_EQ(pyr.coordinates.size(), 5u);
    EXPECT_TRUE(pyr.normals.empty());
    EXPECT_TRUE(pyr.smooth);
    ASSERT_EQ(sdlimport({"--flat", "pyramid.ply", "flat.sdl"}, d).status, 0);
    EXPECT_FALSE(read_scene(d / "flat.sdl").meshes.at("pyramid_mesh0").smooth);

    testprog::Result r = sdlimport({"cube.stl", "cube.sdl"}, d);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("12 triangles"), std::string::npos) << r.out;
    Model stl = read_scene(d / "cube.sdl");
    const Mesh& cube = stl.meshes.at("cube_mesh0");
    EXPECT_EQ(cube.indices.size(), 12u);
    // The file's facet normals keep the faces flat: 4 corners per face
    EXPECT_EQ(cube.coordinates.size(), 24u);
    EXPECT_EQ(cube.normals.size(), 24u);
    // Smoothing drops them: the 36 corners join into the cube's 8
    ASSERT_EQ(sdlimport({"--smooth", "cube.stl", "smooth.sdl"}, d).status, 0);
    const Mesh joined = read_scene(d / "smooth.sdl").meshes.at("cube_mesh0");
    EXPECT_EQ(joined.coordinates.size(), 8u);
    EXPECT_TRUE(joined.normals.empty());

    // The model stands on the ground in the middle of the view
    for (const auto& [name, bottom] : {std::make_pair("pyramid", 0.0f), std::make_pair("cube", -1.0f)}) {
        const fs::path scene = d / (std::string(name) + ".sdl");
        Image img = render(scene);
        EXPECT_FALSE(is_background(img.at(80, 60))) << name;
        Model m = read_scene(scene);
        for (const auto& p : m.meshes.at(std::string(name) + "_ground").coordinates)
            EXPECT_FLOAT_EQ(p[1], bottom) << name;
    }
    // Inside out: turned outwards, with a warning, and lit like the other
    write_ply_pyramid(d / "inverted.ply", true);
    r = sdlimport({"--name", "pyramid", "inverted.ply", "inverted.sdl"}, d);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("inside out"), std::string::npos) << r.err;
    const auto outwards = render(d / "pyramid.sdl").at(80, 60), turned = render(d / "inverted.sdl").at(80, 60);
    EXPECT_GT(outwards[0], 0.2f);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(turned[k], outwards[k], 0.02);  // the base splits otherwise

    ASSERT_EQ(sdlimport({"--no-ground", "cube.stl", "bare.sdl"}, d).status, 0);
    EXPECT_EQ(read_scene(d / "bare.sdl").meshes.count("cube_ground"), 0u);
    EXPECT_GT(coverage(render(d / "bare.sdl")), 0.1);
}

// A Collada node tree: a turned, moved and unevenly scaled node becomes
// Translate, Rotate and Scale; a sheared node and its child, and a sheared
// mirror, are baked into the coordinates; the same mesh in four places keeps
// its world positions and the side it faces.
TEST(SdlimportNodes, TransformsWrittenOrBakedKeepWorldPositions) {
    const Affine a = translation(1, 2, 3) * rotation({1, 1, 0}, 30) * scaling(1, 2, 3);
    Affine shear;
    shear.m[0][1] = 0.5, shear.m[1][3] = 1;
    const Affine child = translation(0, 0, -2);
    Affine mirror = shear;
    mirror.m[0][0] = -1;
    auto matrix = [](const Affine& t) {
        std::ostringstream s;
        s.precision(17);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 4; ++j) s << t.m[i][j] << " ";
        s << "0 0 0 1";
        return "<matrix>" + s.str() + "</matrix>";
    };
    ScratchDir dir("sdlimport");
    const fs::path d = dir.path;
    write_file(d / "tree.dae",
               "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
               "<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\">\n"
               "<asset><unit meter=\"1\" name=\"meter\"/><up_axis>Y_UP</up_axis></asset>\n"
               "<library_geometries><geometry id=\"tri\" name=\"tri\"><mesh>\n"
               "<source id=\"pos\"><float_array id=\"pos-array\" count=\"9\">0 0 0 1 0 0 0 1 0</float_array>\n"
               "<technique_common><accessor source=\"#pos-array\" count=\"3\" stride=\"3\">"
               "<param name=\"X\" type=\"float\"/><param name=\"Y\" type=\"float\"/>"
               "<param name=\"Z\" type=\"float\"/></accessor></technique_common></source>\n"
               "<vertices id=\"vtx\"><input semantic=\"POSITION\" source=\"#pos\"/></vertices>\n"
               "<triangles count=\"1\"><input semantic=\"VERTEX\" source=\"#vtx\" offset=\"0\"/>"
               "<p>0 1 2</p></triangles>\n"
               "</mesh></geometry></library_geometries>\n"
               "<library_visual_scenes><visual_scene id=\"scene\" name=\"scene\">\n"
               "<node id=\"a\" name=\"a\">" + matrix(a) + "<instance_geometry url=\"#tri\"/></node>\n"
               "<node id=\"b\" name=\"b\">" + matrix(shear) + "<instance_geometry url=\"#tri\"/>\n"
               "  <node id=\"c\" name=\"c\">" + matrix(child) + "<instance_geometry url=\"#tri\"/></node>\n"
               "</node>\n"
               "<node id=\"d\" name=\"d\">" + matrix(mirror) + "<instance_geometry url=\"#tri\"/></node>\n"
               "</visual_scene></library_visual_scenes>\n"
               "<scene><instance_visual_scene url=\"#scene\"/></scene>\n"
               "</COLLADA>\n");
    testprog::Result r = sdlimport({"tree.dae", "tree.sdl"}, d);
    ASSERT_EQ(r.status, 0) << r.err;
    Model m = read_scene(d / "tree.sdl");

    const std::vector<Vec3> tri = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    std::vector<Vec3> want;
    for (const Affine& t : {a, shear, shear * child, mirror})
        for (const auto& p : tri) want.push_back(t(p));
    expect_same_points(m.world_points("tree_ground"), want);
    EXPECT_EQ(m.elements, 3);  // node a's three; b, c and d are baked
    std::size_t baked = 0;
    for (const auto& [name, mesh] : m.meshes) baked += name != "tree_ground" && mesh.coordinates[1][1] != 0;
    EXPECT_EQ(baked, 3u);
    // Every triangle still faces +z, the mirrored one too
    for (double z : m.winding_z("tree_ground")) EXPECT_GT(z, 0);

    // --up z turns +z to +y and --scale scales it all, about the origin
    ASSERT_EQ(sdlimport({"--up", "z", "--scale", "2", "tree.dae", "up.sdl"}, d).status, 0);
    const Affine outer = scaling(2, 2, 2) * rotation({1, 0, 0}, -90);
    for (auto& p : want) p = outer(p);
    expect_same_points(read_scene(d / "up.sdl").world_points("tree_ground"), want);
    EXPECT_GT(coverage(render(d / "up.sdl")), 0.05);
}

// --name prefixes every name, so that two imports can share one scene file.
TEST(SdlimportOptions, NamePrefixesEveryName) {
    ScratchDir dir("sdlimport");
    const fs::path d = dir.path;
    write_stl_cube(d / "cube.stl");
    ASSERT_EQ(sdlimport({"--name", "box-1", "cube.stl", "out.sdl"}, d).status, 0);
    Model m = read_scene(d / "out.sdl");
    ASSERT_FALSE(m.names.empty());
    for (const auto& n : m.names) EXPECT_EQ(n.rfind("box-1_", 0), 0u) << n;
    EXPECT_EQ(m.cameras.size(), 2u);
}

// Names from the model (here a Latin-1 material name holding "--") only go
// into comments, and never break the XML.
TEST(SdlimportOptions, ModelNamesCannotBreakTheFile) {
    ScratchDir dir("sdlimport");
    const fs::path d = dir.path;
    write_file(d / "caf\xe9.mtl", "newmtl caf\xe9 --> <Sdl>\nKd 1 0 0\n");
    write_file(d / "caf\xe9.obj", "mtllib caf\xe9.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl caf\xe9 --> <Sdl>\nf 1 2 3\n");
    testprog::Result r = sdlimport({"caf\xe9.obj", "out.sdl"}, d);
    ASSERT_EQ(r.status, 0) << r.err;
    Model m = read_scene(d / "out.sdl");
    EXPECT_EQ(m.triangles("caf__ground"), 1u);
}

// Input that cannot make a scene: status 1, a message that says why, and the
// folder as it was (an older scene file untouched, no temporary files).
TEST(SdlimportErrors, BadInputWritesNothing) {
    struct Case {
        std::string name;
        std::map<std::string, std::string> files;
        std::string model, message;
    } cases[] = {
        {"missing model", {}, "none.obj", "no such file"},
        {"unreadable", {{"junk.ply", "ply\nformat nonsense 9\nend_header\n"}}, "junk.ply", "cannot read"},
        {"lines only", {{"lines.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nl 1 2\nl 2 3\n"}}, "lines.obj",
         "holds no triangles"},
        {"points only", {{"pts.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\np 1 2 3\n"}}, "pts.obj", "holds no triangles"},
        {"texture missing",
         {{"t.mtl", "newmtl a\nmap_Kd gone.png\n"},
          {"t.obj", "mtllib t.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nusemtl a\nf 1/1 2/2 3/3\n"}},
         "t.obj", "\"gone.png\" not found"},
        {"texture of another format",
         {{"t.mtl", "newmtl a\nmap_Kd tex.bmp\n"},
          {"tex.bmp", "BM this is no picture"},
          {"t.obj", "mtllib t.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nusemtl a\nf 1/1 2/2 3/3\n"}},
         "t.obj", "cannot convert"},
        {"broken PNG",
         {{"t.mtl", "newmtl a\nmap_Kd tex.png\n"},
          {"tex.png", std::string("\x89PNG\r\n\x1a\n", 8) + "broken"},
          {"t.obj", "mtllib t.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nusemtl a\nf 1/1 2/2 3/3\n"}},
         "t.obj", "cannot convert"},
        {"non-finite coordinate",
         {{"inf.obj", "v 0 0 0\nv 1 0 0\nv 0 inf 0\nf 1 2 3\n"}}, "inf.obj", "not a finite number"},
    };
    for (const auto& c : cases) {
        ScratchDir dir("sdlimport");
        const fs::path d = dir.path;
        for (const auto& [name, text] : c.files) write_file(d / name, text);
        write_file(d / "out.sdl", "older scene");
        const auto before = listing(d);
        testprog::Result r = sdlimport({c.model, "out.sdl"}, d);
        EXPECT_EQ(r.status, 1) << c.name << ": " << r.out << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": " << r.err;
        EXPECT_EQ(listing(d), before) << c.name;
        EXPECT_EQ(testprog::read_file(d / "out.sdl"), "older scene") << c.name;
    }
}

// Real models of the assimp-testmodels package, in several formats: each
// converts, loads, and shows the model (without the ground) in the middle of
// its picture.
TEST(SdlimportTestModels, RealModelsConvertAndRender) {
    if (!fs::exists(kModels + "/OBJ/spider.obj"))
        GTEST_SKIP() << "assimp-testmodels is not installed";
    struct Case {
        std::string model;
        std::vector<std::string> options;
        std::size_t triangles, textures;
    } cases[] = {
        {"OBJ/spider.obj", {}, 1312, 4},
        {"glTF2/BoxTextured-glTF-Binary/BoxTextured.glb", {}, 12, 1},  // embedded PNG
        {"Collada/duck.dae", {"--no-textures"}, 4212, 0},               // its texture is TGA
        {"BLEND/yxa_1.blend", {"--up", "z"}, 115712, 0},  // Blender's up is +z
        {"PLY/Wuson.ply", {"--smooth"}, 3732, 0},
    };
    for (const auto& c : cases) {
        ScratchDir dir("sdlimport");
        const fs::path d = dir.path;
        std::vector<std::string> args = c.options;
        for (const char* a : {"--no-ground", "--name", "model"}) args.push_back(a);
        args.push_back(kModels + "/" + c.model);
        args.push_back((d / "model.sdl").string());
        testprog::Result r = sdlimport(args);
        ASSERT_EQ(r.status, 0) << c.model << ": " << r.err;
        Model m = read_scene(d / "model.sdl");
        EXPECT_EQ(m.triangles("model_ground"), c.triangles) << c.model;
        EXPECT_EQ(m.textures.size(), c.textures) << c.model;
        for (const auto& [name, src] : m.textures) EXPECT_TRUE(fs::exists(d / src)) << src;
        // The model's pixels: a good part of the picture, round its middle
        Image img = render(d / "model.sdl", {"--camera", "model_view"});
        int x0 = img.width, x1 = -1, y0 = img.height, y1 = -1;
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x)
                if (!is_background(img.at(x, y)))
                    x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
        EXPECT_GT(coverage(img), 0.03) << c.model;
        EXPECT_GT(std::max(x1 - x0, y1 - y0), img.height / 3) << c.model;
        EXPECT_NEAR((x0 + x1) / 2.0, img.width / 2.0, img.width / 6.0) << c.model;
        EXPECT_NEAR((y0 + y1) / 2.0, img.height / 2.0, img.height / 6.0) << c.model;
    }
}

}  // namespace
