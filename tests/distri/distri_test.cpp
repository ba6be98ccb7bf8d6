// render --server against the real server and workers on loopback: the
// farm's frame equals the local one value for value, sequences are complete
// even when a worker dies, and a master without a working farm says so.
#include "tests/farm/farm.h"

#include <gtest/gtest.h>
#include <jpeglib.h>

#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

using namespace farm;

namespace {

const std::string EXAMPLE = std::string(ZOL_EXAMPLES) + "/basic.sdl";

// Width and height of a JPEG file; {0, 0} when it does not decode.
struct JpegSize {
    unsigned width = 0, height = 0;
};

struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

JpegSize jpeg_size(const std::string& path) {
    JpegSize size;
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) return size;
    jpeg_decompress_struct cinfo;
    JpegError err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = [](j_common_ptr c) {
        std::longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1);
    };
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        std::fclose(in);
        return JpegSize();
    }
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, in);
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    std::vector<unsigned char> row(cinfo.output_width * cinfo.output_components);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW r = row.data();
        jpeg_read_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_decompress(&cinfo);
    size.width = cinfo.output_width;
    size.height = cinfo.output_height;
    jpeg_destroy_decompress(&cinfo);
    std::fclose(in);
    return size;
}

std::string frame_name(unsigned f) {
    char name[32];
    std::snprintf(name, sizeof name, "frame_%05u.jpg", f);
    return name;
}

void expect_clean_exit(int status, const std::string& err, const char* who) {
    EXPECT_EQ(status, 0) << who << ":\n" << err;
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << who << ":\n" << err;
}

// SIGINT ends the server; its workers then shut down on their own.
void stop_farm(Farm& farm) {
    expect_clean_exit(farm.stop(), farm.server_err(), "server");
    for (std::size_t i = 0; i < farm.worker_count(); ++i)
        expect_clean_exit(farm.worker(i).wait(), farm.worker(i).err(), "worker");
}

// render run to the end: its status, with stderr for failure messages.
int run_render(Farm& farm, const std::vector<std::string>& args, const std::string& tag,
               std::string* err = nullptr) {
    auto p = farm.run(RENDER, args, tag);
    int status = p->wait();
    if (err) *err = p->err();
    EXPECT_EQ(p->err().find("Sanitizer"), std::string::npos) << p->err();
    return status;
}

}  // namespace

// The farm's frame and the local single-threaded frame are the same floats;
// the scene is named relative to a folder the workers do not run in.
TEST(RenderServer, FrameEqualsLocalRender) {
    Farm farm;
    ASSERT_TRUE(farm.started()) << farm.server_err();
    farm.add_worker();
    farm.add_worker();

    const std::string dir = farm.dir();
    std::filesystem::copy_file(EXAMPLE, dir + "/scene.sdl");
    const std::string old = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    std::string err;
    int status = run_render(farm, {"--server", "127.0.0.1", "--width", "41", "--height", "29",
                                   "scene.sdl", "farm.pfm"},
                            "render_farm", &err);
    std::filesystem::current_path(old);
    ASSERT_EQ(status, 0) << err;
    ASSERT_EQ(run_render(farm, {"--threads", "1", "--width", "41", "--height", "29", EXAMPLE,
                                dir + "/local.pfm"},
                         "render_local"),
              0);
    std::string farm_pfm = slurp(dir + "/farm.pfm"), local_pfm = slurp(dir + "/local.pfm");
    EXPECT_GT(local_pfm.size(), 41u * 29 * 12);
    EXPECT_TRUE(farm_pfm == local_pfm) << "the farm's frame differs from the local one";
    stop_farm(farm);
}

// 25 frames orbiting: every file once, the right size, frame 0 as the local
// render writes it, later frames different.
TEST(RenderServer, SequenceOfFrames) {
    Farm farm;
    ASSERT_TRUE(farm.started()) << farm.server_err();
    farm.add_worker();
    farm.add_worker();
    const std::string dir = farm.dir();
    std::string err;
    ASSERT_EQ(run_render(farm, {"--server", "127.0.0.1", "--frames", "25", "--width", "24",
                                "--height", "18", EXAMPLE, dir + "/frame_%05d.jpg"},
                         "render_seq", &err),
              0)
        << err;
    ASSERT_EQ(run_render(farm, {"--threads", "1", "--width", "24", "--height", "18", EXAMPLE,
                                dir + "/local.jpg"},
                         "render_local"),
              0);
    for (unsigned f = 0; f < 25; ++f) {
        JpegSize size = jpeg_size(dir + "/" + frame_name(f));
        EXPECT_EQ(size.width, 24u) << frame_name(f);
        EXPECT_EQ(size.height, 18u) << frame_name(f);
    }
    EXPECT_FALSE(std::filesystem::exists(dir + "/" + frame_name(25)));
    EXPECT_EQ(slurp(dir + "/frame_00000.jpg"), slurp(dir + "/local.jpg"));
    EXPECT_NE(slurp(dir + "/frame_00001.jpg"), slurp(dir + "/frame_00000.jpg"));
    EXPECT_NE(slurp(dir + "/frame_00012.jpg"), slurp(dir + "/frame_00000.jpg"));
    stop_farm(farm);
}

// A worker killed in the middle of a sequence: the server hands its chunk on
// and every frame is still written.
TEST(RenderServer, SequenceSurvivesAWorker) {
    Farm farm;
    ASSERT_TRUE(farm.started()) << farm.server_err();
    Process& doomed = farm.add_worker();
    farm.add_worker();
    const std::string dir = farm.dir();
    auto render = farm.run(RENDER, {"--server", "127.0.0.1", "--frames", "30", "--width", "96",
                                    "--height", "72", EXAMPLE, dir + "/f%03d.png"},
                           "render_seq");
    ASSERT_TRUE(wait_until([&] {
        return render->out().find("Writing " + dir + "/f002.png") != std::string::npos ||
               !render->running();
    }));
    doomed.signal(SIGKILL);
    EXPECT_EQ(render->wait(), 0) << render->err();
    for (unsigned f = 0; f < 30; ++f) {
        char name[16];
        std::snprintf(name, sizeof name, "/f%03u.png", f);
        EXPECT_TRUE(std::filesystem::exists(dir + name)) << name;
    }
    farm.stop();
}

// No server, or a server whose frame never progresses (no workers): render
// says so and ends with status 1 instead of waiting for ever.
TEST(RenderServer, ReportsAFarmThatCannotDeliver) {
    {
        ScratchDir dir("zol_distri");
        Process render(RENDER, {"--server", "127.0.0.1", EXAMPLE, dir.path + "/x.pfm"},
                       {{"ZOL_PORT", std::to_string(free_port())}}, dir.path, "render");
        EXPECT_EQ(render.wait(), 1);
        EXPECT_NE(render.err().find("Unable to connect."), std::string::npos) << render.err();
        EXPECT_FALSE(std::filesystem::exists(dir.path + "/x.pfm"));
    }
    Farm farm;
    ASSERT_TRUE(farm.started()) << farm.server_err();
    std::string err;
    EXPECT_EQ(run_render(farm, {"--server", "127.0.0.1", "--timeout", "1", "--width", "8",
                                "--height", "8", EXAMPLE, farm.dir() + "/x.pfm"},
                         "render", &err),
              1);
    EXPECT_NE(err.find("No word from the render server for 1 s"), std::string::npos) << err;
    EXPECT_NE(err.find("nothing written"), std::string::npos) << err;
    EXPECT_FALSE(std::filesystem::exists(farm.dir() + "/x.pfm"));
    expect_clean_exit(farm.stop(), farm.server_err(), "server");
}
