// Loading a scene file in one call: the scene with its cameras and lights,
// textures beside the file, and failures that come back as messages while
// the process goes on.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "scene/camera.h"
#include "scene/light.h"
#include "scene/texture.h"
#include "sdl/sceneload.h"
#include "tests/scene/scratchdir.h"
#include "tests/scene/testjpeg.h"

namespace {

// Camera z is declared before a. The light's attribute is misspelled as "intensty", so it is
// ignored with a warning and the intensity keeps its default. The texture path is relative to the
// scene file's folder.
const char* const kScene = R"(<Sdl>
  <Cameras>
    <Camera name="z" position="0 0 5" direction="0 0 -1" up="0 1 0" fovy="45"/>
    <Camera name="a" position="0 0 9" direction="0 0 -1" up="0 1 0" fovy="45"/>
  </Cameras>
  <Lights><PointLight name="lamp" position="0 5 0" intensty="0.5"/></Lights>
  <Geometry><Sphere name="ball" radius="1"/></Geometry>
  <Textures><Texture name="wood" src="tex/wood.jpg"/></Textures>
  <Scene camera="z" lights="lamp" background="0 0 0"><Shape geometry="ball" texture="wood"/></Scene>
</Sdl>
)";

// Each Files makes its own scratch folder holding tex/wood.jpg, an 8 x 8 image. write creates or
// overwrites a file in it and returns the full path.
struct Files {
    ScratchDir scratch{"zol_sceneload"};
    std::string dir = scratch.path;
    Files() {
        // The tex subfolder lets src="tex/wood.jpg" resolve beside room.sdl.
        std::filesystem::create_directories(dir + "/tex");
        write_test_jpeg(dir + "/tex/wood.jpg", 8, 8, 3, [](int, int, int) { return 128; });
    }
    std::string write(const std::string& name, const std::string& text) const {
        std::ofstream(dir + "/" + name) << text;
        return dir + "/" + name;
    }
};

}  // namespace

TEST(LoadScene, SceneCamerasLightsAndTexturesBesideTheFile) {
    Files f;
    std::ostringstream warnings;
    testing::internal::CaptureStdout();  // the texture's allocation line
    // The 40 x 20 size is passed to the load, and warnings collects the spelling hint.
    LoadedScene s = load_scene(f.write("room.sdl", kScene), nullptr, 40, 20, &warnings);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(s) << s.error;
    EXPECT_EQ(s.error, "");
    ASSERT_EQ(s.cameras.size(), 2u);
    // Cameras are listed by name, so a comes before z even though it is declared later.
    EXPECT_EQ(s.cameras[0]->name, "a");
    // camera() finds a camera by name and returns nullptr for an unknown name.
    EXPECT_EQ(s.camera("z"), s.scene->camera);
    EXPECT_EQ(s.camera("nosuch"), nullptr);
    ASSERT_EQ(s.lights.size(), 1u);
    // The value is 1 because the misspelled attribute was never read.
    EXPECT_EQ(s.lights[0]->intensity, 1.0f);
    EXPECT_EQ(s.scene->width, 40u);
    EXPECT_NE(warnings.str().find("(did you mean \"intensity\"?)"), std::string::npos)
        << warnings.str();
}

// Every way a load can fail returns its message, on the stream the parser or
// the builder has always used; the next load works as if nothing happened.
TEST(LoadScene, FailuresComeBackAsMessages) {
    Files f;
    // A single camera named "c" that every failing document starts with.
    const std::string head = R"(<Sdl><Cameras><Camera name="c" position="0 0 5" direction="0 0 -1"
        up="0 1 0" fovy="45"/></Cameras>)";
    struct Case {
        const char* name;
        std::string document;  // none: the file is missing
        std::string error;     // DIR stands for the scratch folder
        // LoadErrors are expected on standard error; the "Runtime error: " cases are not.
        bool on_stderr;
    };
    const Case cases[] = {
        {"missing", "", "", false},
        {"broken", "<Sdl><Sphere", "Runtime error: ", false},
        {"unknown_name", head + R"(<Scene camera="d" lights="" background="0 0 0"/></Sdl>)",
         "Runtime error: Name not found: d\nElement \"Scene\", attribute \"camera\": no camera "
         "named \"d\" is defined before it.\n",
         false},
        {"duplicate", head + R"(<Geometry><Sphere name="c" radius="1"/></Geometry></Sdl>)",
         "Detected a duplicate name: c\n", true},
        {"no_texture", head + R"(<Textures><Texture name="t" src="none.jpg"/></Textures></Sdl>)",
         "Can't open texture file \"DIR/none.jpg\"\n", true},
        {"no_scene", head + "</Sdl>", "DIR/no_scene.sdl has no Scene element\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The missing case points at a file that is never written.
        std::string path = c.document.empty() ? f.dir + "/missing.sdl"
                                               : f.write(std::string(c.name) + ".sdl", c.document);
        LoadedScene s = load_scene(path, nullptr, 40, 20, nullptr);
        // A failed load converts to false and lists no cameras.
        EXPECT_FALSE(s);
        EXPECT_TRUE(s.cameras.empty());
        std::string expected = c.error;
        if (auto at = expected.find("DIR"); at != std::string::npos)
            expected.replace(at, 3, f.dir);
        if (c.document.empty())
            EXPECT_EQ(s.error.rfind("Exception message is: \n", 0), 0u) << s.error;
        else
            EXPECT_EQ(s.error.substr(0, expected.size()), expected);
        EXPECT_EQ(s.error_on_stderr, c.on_stderr);
        // Each message ends with a newline, as the expected texts show.
        EXPECT_EQ(s.error.back(), '\n');
    }
    // After all the failures, a good file still loads; stdout is captured to swallow the texture's
    // line.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(load_scene(f.write("room.sdl", kScene), nullptr, 40, 20, nullptr));
    testing::internal::GetCapturedStdout();
}
