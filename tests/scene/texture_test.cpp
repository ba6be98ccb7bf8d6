/*
 * Tests loading JPEG textures and sampling them, writing each input image with write_test_jpeg
 * into one scratch directory per process. The checks cover the stored power-of-two size and the
 * allocation message, the row and column order of get_pixel, greyscale expansion and edge
 * clamping, wrapped bilinear sampling in get_color, and the LoadError or warning raised by
 * missing, invalid or truncated files. Texture construction prints to stdout, so each test
 * captures that output, either to keep the run quiet or to compare it.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>

#include "scene/loaderror.h"
#include "scene/texture.h"
#include "scratchdir.h"
#include "testjpeg.h"

using V3 = cgmath::Vec<3, float>;

namespace {

// A scratch directory for the files of one test program.
std::string scratch(const std::string& name) {
    // Static, so the directory is made on the first call and removed at exit. All tests share it,
    // and a reused file name overwrites the earlier file.
    static ScratchDir dir("zol_texture_test");
    return dir.path + "/" + name;
}

void expect_near(const V3& a, const V3& b, float eps) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], eps) << "component " << i;
}

// 16 x 16 colour image in four uniform 8 x 8 quadrants (exact under JPEG):
// top left red, top right green, bottom left blue, bottom right white.
unsigned char quadrants(int x, int y, int c) {
    static const unsigned char colors[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    // The index is 2 for the bottom half plus 1 for the right half; for example x = 10, y = 3
    // gives 1, which is green.
    return colors[(y >= 8) * 2 + (x >= 8)][c];
}

}  // namespace

TEST(Texture, StoresPowerOfTwoSizes) {
    struct Case {
        int w, h, stored_w, stored_h;
    };
    // Each side is stored as the largest power of two not above it: 300→256, 200→128, 3→2, 5→4,
    // 65→64, and 1 stays 1. Every case rewrites the same file.
    for (const Case& k : {Case{256, 256, 256, 256}, Case{300, 200, 256, 128}, Case{3, 5, 2, 4},
                          Case{1, 1, 1, 1}, Case{64, 65, 64, 64}}) {
        std::string path = scratch("size.jpg");
        ASSERT_TRUE(write_test_jpeg(path, k.w, k.h, 3, [](int, int, int) { return 100; }));
        testing::internal::CaptureStdout();
        Texture t("t", path, false);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(t.width, k.stored_w);
        EXPECT_EQ(t.height, k.stored_h);
        EXPECT_EQ(t.components, 3);
        EXPECT_EQ(t.format, 0x1907);
        EXPECT_EQ(t.type, 0x1401);
        // The printed byte count is the stored size times the components, e.g. 256 × 128 × 3 =
        // 98304.
        EXPECT_EQ(out, "Allocating " + std::to_string(k.stored_w * k.stored_h * 3) + " bytes for " +
                           path + "\n");
        ASSERT_NE(t.data, nullptr);
        // The tolerance of 2/255 allows for rounding in JPEG encoding.
        expect_near(t.get_pixel(t.width - 1, t.height - 1), (100 / 255.0f) * V3(1, 1, 1), 2 / 255.0f);
    }
}

TEST(Texture, RowsTopFirstColumnsMirrored) {
    std::string path = scratch("quadrants.jpg");
    ASSERT_TRUE(write_test_jpeg(path, 16, 16, 3, quadrants));
    testing::internal::CaptureStdout();
    // The last argument sets environment. The grey test shows the same column mirroring with it
    // false.
    Texture t("q", path, true);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(t.environment);
    const float eps = 3 / 255.0f;
    expect_near(t.get_pixel(0, 0), V3(0, 1, 0), eps);    // top right of the file
    expect_near(t.get_pixel(15, 0), V3(1, 0, 0), eps);   // top left
    expect_near(t.get_pixel(0, 15), V3(1, 1, 1), eps);   // bottom right
    expect_near(t.get_pixel(15, 15), V3(0, 0, 1), eps);  // bottom left
}

TEST(Texture, GreyscaleSamplesAsGreyInsideItsPixels) {
    std::string path = scratch("grey.jpg");
    ASSERT_TRUE(write_test_jpeg(path, 16, 16, 1, [](int x, int, int) { return x < 8 ? 40 : 200; }));
    testing::internal::CaptureStdout();
    Texture t("g", path, false);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(t.components, 1);
    EXPECT_EQ(t.format, 0x1906);
    const float eps = 2 / 255.0f;
    // The last pixel of the image: all three components from its one byte
    expect_near(t.get_pixel(15, 15), (40 / 255.0f) * V3(1, 1, 1), eps);
    expect_near(t.get_pixel(0, 0), (200 / 255.0f) * V3(1, 1, 1), eps);
    // Outside the image: clamped to the edge
    expect_near(t.get_pixel(99, -4), t.get_pixel(15, 0), 0);
}

TEST(Texture, BilinearSamplingWrapsAround) {
    std::string path = scratch("gradient.jpg");
    ASSERT_TRUE(write_test_jpeg(path, 32, 32, 3, [](int x, int y, int c) {
        return static_cast<unsigned char>(c == 0 ? x * 8 : c == 1 ? y * 8 : 128);
    }));
    testing::internal::CaptureStdout();
    Texture t("s", path, false);
    testing::internal::GetCapturedStdout();
    // At (0, 0), get_color returns pixel (0, 0) itself, with no blend from its neighbours.
    expect_near(t.get_color(0, 0), t.get_pixel(0, 0), 1e-6f);
    // u wraps with period one, for shifts both above one and below zero.
    expect_near(t.get_color(0.25f, 0), t.get_color(1.25f, 0), 1e-5f);
    expect_near(t.get_color(0.25f, 0.5f), t.get_color(-0.75f, -1.5f), 1e-5f);
    // frac(-0.25) = 0.75: x = 0.75 x 29 = 21.75, between pixels 21 and 22
    V3 c = t.get_color(0.25f, 0);
    // Following the 21.75 above, the fractional 0.75 weights pixel 22 and the remaining 0.25
    // weights pixel 21.
    V3 expected = 0.25f * t.get_pixel(21, 0) + 0.75f * t.get_pixel(22, 0);
    expect_near(c, expected, 1e-5f);
}

TEST(Texture, TinyImagesAndOddCoordinatesStayInside) {
    std::string path = scratch("tiny.jpg");
    ASSERT_TRUE(write_test_jpeg(path, 1, 1, 1, [](int, int, int) { return 255; }));
    testing::internal::CaptureStdout();
    Texture t("tiny", path, false);
    testing::internal::GetCapturedStdout();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // With a 1 × 1 image, every u, including a negative, a huge value and NaN, must yield its one
    // white pixel, so the sampler's indices must stay in range.
    for (float u : {0.0f, 0.3f, -7.5f, 1e30f, nan}) expect_near(t.get_color(u, u), V3(1, 1, 1), 2 / 255.0f);
}

// What loading the file as a texture throws; empty when it loads.
std::string load_error_of(const std::string& file) {
    try {
        // A temporary Texture is built and destroyed at once. Only LoadError is caught; any other
        // exception fails the test.
        Texture("t", file, false);
    } catch (const LoadError& e) {
        return e.what();
    }
    return "";
}

TEST(Texture, MissingOrInvalidFilesThrowLoadError) {
    std::string missing = scratch("missing.jpg");
    EXPECT_EQ(load_error_of(missing), "Can't open texture file \"" + missing + "\"");

    std::string text = scratch("text.jpg");
    std::ofstream(text) << "this is not a JPEG image\n";
    // rfind with position 0 checks for a prefix, so only the start of the message is fixed and the
    // rest comes from libjpeg.
    EXPECT_EQ(load_error_of(text).rfind("Can't read texture file \"" + text + "\": Not a JPEG file", 0),
              0u);

    // A header that stops short of the image data
    std::string good = scratch("good.jpg"), cut = scratch("cut.jpg");
    ASSERT_TRUE(write_test_jpeg(good, 16, 16, 3, quadrants));
    std::ifstream in(good, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Only the first 40 bytes are kept, too few for the image data.
    std::ofstream(cut, std::ios::binary) << bytes.substr(0, 40);
    EXPECT_EQ(load_error_of(cut).rfind("Can't read texture file \"" + cut + "\"", 0), 0u);
}

TEST(Texture, TruncatedImageDataWarnsAndLoads) {
    std::string good = scratch("good2.jpg"), cut = scratch("cut2.jpg");
    ASSERT_TRUE(write_test_jpeg(good, 64, 64, 3, [](int x, int y, int) { return (x * y) & 255; }));
    std::ifstream in(good, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Two thirds of the file keeps the header but cuts the image data. Loading still succeeds at
    // the full width, with a warning on stderr.
    std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() * 2 / 3);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Texture t("t", cut, false);
    testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(t.width, 64);
    EXPECT_NE(err.find("Warning: texture file \"" + cut + "\""), std::string::npos) << err;
}
