// Runs the real parser and builder (through scene_dump) on the bundled
// examples and on small documents, checking the model they produce and the
// messages and exit status of documents that must be refused.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/scene/scratchdir.h"
#include "tests/scene/testjpeg.h"

namespace fs = std::filesystem;

namespace {

// The exit status, or -1 when the command could not be started or did not exit normally, and
// everything it wrote.
struct Outcome {
    int status;
    std::string output;  // standard output and standard error
};

// SCENE_DUMP names the program when it is set, else scene_dump is found through the shell's PATH;
// 2>&1 sends error messages down the same pipe, so warnings and errors are compared along with the
// model.
Outcome run(const std::string& args) {
    const char* dump = std::getenv("SCENE_DUMP");
    std::string cmd = std::string(dump ? dump : "scene_dump") + " " + args + " 2>&1";
    Outcome r{-1, ""};
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
    int st = pclose(p);
    // WEXITSTATUS only applies to a normal exit; a process ended by a signal is reported as -1,
    // which no case expects.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// A scratch directory with the documents' texture files: textures/wood.jpg
// (RGB 300 x 200), grey.jpg (greyscale 16 x 16), bad.jpg (not a JPEG).
const std::string& dir() {
    // Function-local statics: the scratch directory and its files are made once, on the first
    // call, and shared by every case and test in the process.
    static ScratchDir scratch("zol_scene_files");
    static std::string d = [] {
        std::string path = scratch.path;
        fs::create_directories(path + "/textures");
        // The callback gives each sample from x, y and channel: red follows x, green follows y,
        // and blue is always 90.
        write_test_jpeg(path + "/textures/wood.jpg", 300, 200, 3, [](int x, int y, int c) {
            return static_cast<unsigned char>(c == 0 ? x : c == 1 ? y : 90);
        });
        // One component; the value rises by 16 per column, from 0 in the first column to 240 in
        // the last.
        write_test_jpeg(path + "/grey.jpg", 16, 16, 1, [](int x, int, int) { return x * 16; });
        // Written as text so that the loader's check of the file's first bytes fails; bad_texture
        // and bad_environment expect that message.
        std::ofstream(path + "/bad.jpg") << "GIF89a not really a picture";
        return path;
    }();
    return d;
}

// The search resumes after the inserted text, so text inside a replacement is never replaced
// again: with from "DIR" and to "/tmp/DIR1", "DIR/x" becomes "/tmp/DIR1/x", the next search starts
// at 9 and finds nothing, and the loop ends.
std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    for (size_t i = s.find(from); i != std::string::npos; i = s.find(from, i + to.size()))
        s.replace(i, from.size(), to);
    return s;
}

// Opens a document with camera cam, light lamp, sphere ball and material red, and leaves Sdl
// unclosed so each case appends its own elements and the closing tag.
const char* const kHead = R"(<Sdl>
  <Cameras><Camera name="cam" position="0 0 10" direction="0 0 -1" up="0 1 0" fovy="45"/></Cameras>
  <Lights><PointLight name="lamp" position="0 5 0"/></Lights>
  <Geometry><Sphere name="ball" radius="1"/></Geometry>
  <Materials><DiffuseMaterial name="red" color="1 0 0"/></Materials>
)";

// One document with the exact exit status and complete output it must produce.
struct Case {
    const char* name;
    std::string document;  // written to DIR/<name>.sdl
    int status;
    std::string expected;  // whole output; DIR stands for the scratch directory
};

// Writes the document to DIR/<name>.sdl and runs scene_dump on that path followed by args, which
// must start with a blank; the output is shown when the status differs, and DIR in the expected
// text becomes the scratch path before comparing.
void check(const Case& k, const std::string& args = "") {
    SCOPED_TRACE(k.name);
    std::string path = dir() + "/" + k.name + ".sdl";
    std::ofstream(path) << k.document;
    Outcome r = run(path + args);
    EXPECT_EQ(r.status, k.status) << r.output;
    EXPECT_EQ(r.output, replace_all(k.expected, "DIR", dir()));
}

}  // namespace

// ZOL_EXAMPLES is a macro naming the examples directory; every .sdl there must load at the default
// 640 by 480 and exit with 0.
TEST(SceneFiles, EveryBundledExampleBuilds) {
    std::vector<fs::path> examples;
    for (const auto& e : fs::directory_iterator(ZOL_EXAMPLES))
        if (e.path().extension() == ".sdl") examples.push_back(e.path());
    // Keeps a wrong or empty directory from letting the loop check nothing.
    ASSERT_FALSE(examples.empty());
    for (const fs::path& p : examples) {
        Outcome r = run(p.string());
        EXPECT_EQ(r.status, 0) << p << "\n" << r.output;
        // The leading newline requires that the scene line not be the first line of output, and "
        // shape " matches a shape at any depth, since deeper lines also have two blanks before
        // "shape".
        EXPECT_NE(r.output.find("\nscene camera "), std::string::npos) << p << "\n" << r.output;
        EXPECT_NE(r.output.find("  shape "), std::string::npos) << p << "\n" << r.output;
    }
}

// Compares the full printed model, so catalog order, names, numbers and indentation all count.
TEST(SceneFiles, ModelOfSmallDocuments) {
    // In "tree" the catalogs print by name, not document order: cameras a before b, geometry ball,
    // can, pot, quad, ring. Light ids rise in document order, z 16384, y 16385, x 16386.
    // wood.jpg's 300 by 200 loads as 256x128x3, and 256 x 128 x 3 = 98304 matches its allocation
    // line; grey.jpg gives 16 x 16 x 1 = 256.
    const std::vector<Case> cases = {
        {"tree",
         R"(<Sdl>
  <Cameras>
    <Camera name="b" position="0 0 10" direction="0 0 -5" up="0 1 0" fovy="45"/>
    <Camera name="a" position="2 3 10" direction="0 0 -1" up="0 1 0" fovy="30"/>
  </Cameras>
  <Lights>
    <SpotLight name="z" position="0 5 0" direction="0 -1 0" angle="30" intensity="2" color="1 0 0"/>
    <DirectionalLight name="y" direction="0 -1 0"/>
    <PointLight name="x" position="1 1 1" intensity="0.5"/>
  </Lights>
  <Geometry>
    <Sphere name="ball" radius="1"/>
    <Cylinder name="can" radius="1" height="2" capped="true"/>
    <Torus name="ring" innerRadius="0.25" outerRadius="1"/>
    <Teapot name="pot" size="2"/>
    <IndexedTriangleSet name="quad" coordinates="0 0 0, 1 0 0, 1 1 0, 0 1 0"
        coordinateIndices="0 1 2, 0 2 3" textureCoordinates="0 0, 1 0, 1 1, 0 1"
        textureCoordinateIndices="0 1 2, 0 2 3" smooth="true"/>
  </Geometry>
  <Textures><Texture name="wood" src="textures/wood.jpg"/></Textures>
  <Materials>
    <DiffuseMaterial name="red" color="1 0 0"/>
    <PhongMaterial name="shiny" color="1 1 1" shininess="20"/>
    <LinearCombinedMaterial name="mix" material1="red" weight1="0.3" material2="shiny" weight2="0.7"/>
  </Materials>
  <Scene camera="a" lights="x, z, x" background="0.1 0.2 0.3" environment="grey.jpg">
    <Translate vector="1 0 0">
      <Rotate axis="0 0 1" angle="90">
        <Shape geometry="ball" material="mix"/>
      </Rotate>
      <Scale scale="2 2 2"><Shape geometry="quad" texture="wood" bumpmap="wood"/></Scale>
    </Translate>
    <Shape geometry="pot" material="red"><Shape geometry="ring" material="red"/></Shape>
  </Scene>
</Sdl>
)",
         0,
         "Allocating 98304 bytes for DIR/textures/wood.jpg\n"
         "Allocating 256 bytes for DIR/grey.jpg\n"
         "camera a position (2, 3, 10) look_at (2, 3, 0) up (0, 1, 0) fovy 30 aspect 2\n"
         "camera b position (0, 0, 10) look_at (0, 0, 0) up (0, 1, 0) fovy 45 aspect 2\n"
         "light x 16386 point (1, 1, 1) intensity 0.5 color (1, 1, 1)\n"
         "light y 16385 directional (0, -1, 0) intensity 1 color (1, 1, 1)\n"
         "light z 16384 spot (0, 5, 0) (0, -1, 0) 30 intensity 2 color (1, 0, 0)\n"
         "geometry ball sphere 1\n"
         "geometry can cylinder 1 2 1\n"
         "geometry pot teapot 2\n"
         "geometry quad triangles 2 vertices 4 normals 4 texcoords 4 smooth 1\n"
         "geometry ring torus 0.25 1\n"
         "texture wood 256x128x3\n"
         "material mix combined red 0.3 shiny 0.7\n"
         "material red diffuse (1, 0, 0)\n"
         "material shiny phong (1, 1, 1) 20\n"
         "scene camera a lights x z background (0.1, 0.2, 0.3) size 200x100\n"
         "texture environment 16x16x1 environment\n"
         "  translate (1, 0, 0)\n"
         "    rotate (0, 0, 1) 90\n"
         "      shape ball material mix texture - bumpmap -\n"
         "    scale (2, 2, 2)\n"
         "      shape quad material - texture wood bumpmap wood\n"
         "  shape pot material red texture - bumpmap -\n"
         "    shape ring material red texture - bumpmap -\n"},
        {"no_scene", R"(<Sdl><Geometry><Sphere name="s" radius="2"/></Geometry></Sdl>)", 0,
         "geometry s sphere 2\nno scene\n"},
        // Attributes an element does not have are named, with the one probably
        // meant, and otherwise ignored: the defaults stay
        {"misspelt",
         R"(<Sdl><Lights><PointLight name="p" position="0 1 0" intensty="0.7" Color="1 0 0"
             xmlns:x="urn:x" x:note="other vocabulary"/></Lights>
  <Geometry><Sphere name="s" radius="2" segments="8"/></Geometry></Sdl>)",
         0,
         "Warning: Element \"PointLight\" has no attribute \"intensty\" (did you mean "
         "\"intensity\"?); it is ignored.\n"
         "Warning: Element \"PointLight\" has no attribute \"Color\" (did you mean "
         "\"color\"?); it is ignored.\n"
         "Warning: Element \"Sphere\" has no attribute \"segments\"; it is ignored.\n"
         "light p 16384 point (0, 1, 0) intensity 1 color (1, 1, 1)\n"
         "geometry s sphere 2\nno scene\n"},
        {"empty_mesh",
         std::string(kHead) + R"(<Geometry><IndexedTriangleSet name="none" coordinates=""
             coordinateIndices="" smooth="false"/></Geometry>
  <Scene camera="cam" lights="" background="0 0 0"><Shape geometry="none" material="red"/></Scene></Sdl>)",
         0,
         "camera cam position (0, 0, 10) look_at (0, 0, 0) up (0, 1, 0) fovy 45 aspect 2\n"
         "light lamp 16384 point (0, 5, 0) intensity 1 color (1, 1, 1)\n"
         "geometry ball sphere 1\n"
         "geometry none triangles 0 vertices 0 normals 0 texcoords 0 smooth 0\n"
         "material red diffuse (1, 0, 0)\n"
         "scene camera cam lights background (0, 0, 0) size 200x100\n"
         "  shape none material red texture - bumpmap -\n"},
    };
    // Each case passes 200 by 100 after the file; the leading blank separates it from the path
    // check puts first.
    for (const Case& k : cases) check(k, " 200 100");

    // The Scene's switch for cylinders, tori and teapots in the ray tracer:
    // off unless it reads "true", with a warning for anything but true or false
    const std::string head =
        std::string(kHead) + R"(<Scene camera="cam" lights="" background="0 0 0")";
    // head leaves the Scene tag open so each case can add or leave out the traceAllShapes
    // attribute before tail closes it.
    const std::string tail = R"(><Shape geometry="ball" material="red"/></Scene></Sdl>)";
    // The model shared by all four cases; only a line after the scene line, and a warning before
    // the model, differ.
    const std::string model =
        "camera cam position (0, 0, 10) look_at (0, 0, 0) up (0, 1, 0) fovy 45 aspect 2\n"
        "light lamp 16384 point (0, 5, 0) intensity 1 color (1, 1, 1)\n"
        "geometry ball sphere 1\n"
        "material red diffuse (1, 0, 0)\n"
        "scene camera cam lights background (0, 0, 0) size 200x100\n";
    const std::string shape = "  shape ball material red texture - bumpmap -\n";
    // Only "true" turns the switch on; "false" and a missing attribute give the same output, while
    // "yes" also reads as false but adds a warning, printed before the model lines.
    const std::vector<Case> switches = {
        {"all_shapes", head + R"( traceAllShapes="true")" + tail, 0,
         model + "ray tracer shows every shape\n" + shape},
        {"not_all_shapes", head + R"( traceAllShapes="false")" + tail, 0, model + shape},
        {"default_shapes", head + tail, 0, model + shape},
        {"lenient_all_shapes", head + R"( traceAllShapes="yes")" + tail, 0,
         "Warning: Element \"Scene\", attribute \"traceAllShapes\": \"yes\" is neither true nor "
         "false; read as false.\n" + model + shape},
    };
    for (const Case& k : switches) check(k, " 200 100");
}

TEST(SceneFiles, RefusedDocuments) {
    // doc puts body between kHead and the closing tag; each refused case expects status 1 and,
    // apart from DIR, the exact messages with no model lines, since loading stops first.
    auto doc = [](const std::string& body) { return std::string(kHead) + body + "</Sdl>\n"; };
    // An open Scene tag using the head's camera and light, for cases whose body needs children
    // inside a Scene.
    const std::string scene = R"(<Scene camera="cam" lights="lamp" background="0 0 0">)";
    // camera_later shows that names must be defined before use; bare_shape expects the builder's
    // own runtime message followed by an English hint. The index cases check each index against
    // the list it indexes, numbering triangles from 0, and short_normal_indices needs one normal
    // triple per triangle.
    const std::vector<Case> cases = {
        {"duplicate", doc(R"(<Textures><Texture name="ball" src="grey.jpg"/></Textures>)"), 1,
         "Detected a duplicate name: ball\n"},
        {"camera_later",
         R"(<Sdl><Scene camera="cam" lights="" background="0 0 0"/>
  <Cameras><Camera name="cam" position="0 0 10" direction="0 0 -1" up="0 1 0" fovy="45"/></Cameras></Sdl>)",
         1,
         "Runtime error: Name not found: cam\n"
         "Element \"Scene\", attribute \"camera\": no camera named \"cam\" is defined before it.\n"},
        {"unknown_light", doc(R"(<Scene camera="cam" lights="lamp,sun" background="0 0 0"/>)"), 1,
         "Runtime error: Name not found: sun\n"
         "Element \"Scene\", attribute \"lights\": no light named \"sun\" is defined before it.\n"},
        {"unknown_material", doc(scene + R"(<Shape geometry="ball" material="blue"/></Scene>)"), 1,
         "Runtime error: Name not found: blue\n"
         "Element \"Shape\", attribute \"material\": no material named \"blue\" is defined before it.\n"},
        {"bare_shape", doc(scene + R"(<Shape geometry="ball"/></Scene>)"), 1,
         "Runtime error: Shape heeft ofwel texture ofwel material nodig\n"
         "A Shape needs a material or a texture: give it the attribute \"material\" or "
         "\"texture\".\n"},
        {"shape_first", doc(R"(<Shape geometry="ball" material="red"/>)"), 1,
         "Runtime error: Element \"Shape\" before the Scene element: scene graph elements "
         "belong inside it\n"},
        {"rotate_first", doc(R"(<Rotate axis="0 1 0" angle="5"/>)"), 1,
         "Runtime error: Element \"Rotate\" before the Scene element: scene graph elements "
         "belong inside it\n"},
        {"translate_first", doc(R"(<Translate vector="0 1 0"/>)"), 1,
         "Runtime error: Element \"Translate\" before the Scene element: scene graph elements "
         "belong inside it\n"},
        {"scale_first", doc(R"(<Scale scale="1 1 1"/>)"), 1,
         "Runtime error: Element \"Scale\" before the Scene element: scene graph elements "
         "belong inside it\n"},
        {"two_scenes", doc(scene + "</Scene>" + scene + "</Scene>"), 1,
         "Runtime error: A scene description has one Scene element; found a second\n"},
        {"bad_coordinate_index",
         doc(R"(<Geometry><IndexedTriangleSet name="mesh" coordinates="0 0 0, 1 0 0, 0 1 0"
             coordinateIndices="0 1 2, 2 1 3" smooth="true"/></Geometry>)"),
         1,
         "Runtime error: IndexedTriangleSet \"mesh\": coordinate index 3 (triangle 1) is "
         "outside the 3 coordinates given\n"},
        {"bad_normal_index",
         doc(R"(<Geometry><IndexedTriangleSet name="mesh" coordinates="0 0 0, 1 0 0, 0 1 0"
             coordinateIndices="0 1 2" normals="0 0 1" normalIndices="0 0 1" smooth="false"/></Geometry>)"),
         1,
         "Runtime error: IndexedTriangleSet \"mesh\": normal index 1 (triangle 0) is outside "
         "the 1 normal given\n"},
        {"short_normal_indices",
         doc(R"(<Geometry><IndexedTriangleSet name="mesh" coordinates="0 0 0, 1 0 0, 0 1 0"
             coordinateIndices="0 1 2, 0 2 1" normals="0 0 1" normalIndices="0 0 0" smooth="false"/></Geometry>)"),
         1, "Runtime error: IndexedTriangleSet \"mesh\": 1 normal index triples for 2 triangles\n"},
        {"bad_texture_index",
         doc(R"(<Geometry><IndexedTriangleSet name="mesh" coordinates="0 0 0, 1 0 0, 0 1 0"
             coordinateIndices="0 1 2" textureCoordinates="0 0, 1 1" textureCoordinateIndices="0 1 -2"
             smooth="false"/></Geometry>)"),
         1,
         "Runtime error: IndexedTriangleSet \"mesh\": texture coordinate index -2 (triangle 0) "
         "is outside the 2 texture coordinates given\n"},
        {"missing_texture", doc(R"(<Textures><Texture name="t" src="nowhere.jpg"/></Textures>)"),
         1, "Can't open texture file \"DIR/nowhere.jpg\"\n"},
        {"bad_texture", doc(R"(<Textures><Texture name="t" src="bad.jpg"/></Textures>)"), 1,
         "Can't read texture file \"DIR/bad.jpg\": Not a JPEG file: starts with 0x47 0x49\n"},
        {"bad_environment", doc(R"(<Scene camera="cam" lights="" background="0 0 0" environment="bad.jpg"/>)"),
         1, "Can't read texture file \"DIR/bad.jpg\": Not a JPEG file: starts with 0x47 0x49\n"},
    };
    // missing_texture and bad_texture expect texture paths resolved against the document's
    // directory, which check turns back into DIR before comparing.
    for (const Case& k : cases) check(k, " 200 100");
}
