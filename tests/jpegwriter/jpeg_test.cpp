/*
 * Tests write_JPEG_file by encoding synthetic RGB buffers with it and decoding the result back
 * with libjpeg. The first test checks the stored size and which row comes first. The second checks
 * that failures return false, print a line to stderr and leave no file behind. The helpers build a
 * path under TMPDIR, test whether a file exists and decode a file into a top-row-first byte
 * buffer.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "viewer/jpeg.h"

namespace {

// Falls back to /tmp when TMPDIR is unset, so "frame.jpg" becomes /tmp/zol_jpeg_frame.jpg.
std::string temp_path(const std::string& name) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/zol_jpeg_" + name;
}

bool exists(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f) std::fclose(f);
    return f != nullptr;
}

struct Decoded {
    int width = 0, height = 0, components = 0;
    std::vector<unsigned char> pixels;  // top row first
};

Decoded decode(const std::string& path) {
    Decoded d;
    std::FILE* in = std::fopen(path.c_str(), "rb");
    // An unreadable file yields a Decoded of zero size, which the size assertions then reject.
    if (!in) return d;
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr jerr;
    // With libjpeg's standard error manager, a corrupt file ends the process instead of returning
    // here.
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, in);
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    d.width = cinfo.output_width;
    d.height = cinfo.output_height;
    d.components = cinfo.output_components;
    d.pixels.resize(static_cast<size_t>(d.width) * d.height * d.components);
    while (cinfo.output_scanline < cinfo.output_height) {
        // Each scanline is placed at output_scanline times the row width, so rows stay top row
        // first; in a 320-wide RGB image, row 2 starts at byte 1920.
        JSAMPROW row = d.pixels.data() + cinfo.output_scanline * d.width * d.components;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::fclose(in);
    return d;
}

}  // namespace

// Height comes before width; the first stored row is the top line.
TEST(JpegWriter, SizeAndRowOrder) {
    const int W = 320, H = 200;
    std::vector<unsigned char> data(W * H * 3);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            unsigned char* p = &data[(y * W + x) * 3];
            p[0] = y < H / 2 ? 240 : 10;  // red upper half
            p[1] = x < W / 2 ? 200 : 30;  // green left half
            p[2] = 60;
        }
    std::string path = temp_path("frame.jpg");
    // The height comes before the width; swapping them would make the decoder report 200 by 320.
    ASSERT_TRUE(write_JPEG_file(data.data(), H, W, path.c_str(), 95));
    Decoded d = decode(path);
    std::remove(path.c_str());
    ASSERT_EQ(d.width, W);
    ASSERT_EQ(d.height, H);
    ASSERT_EQ(d.components, 3);
    auto px = [&](int x, int y, int c) { return int(d.pixels[(y * W + x) * 3 + c]); };
    // Pixel (10,10) lies in the red upper, green left quadrant and (300,190) in the opposite one;
    // a tolerance of 6 absorbs JPEG loss at quality 95.
    EXPECT_NEAR(px(10, 10, 0), 240, 6);
    EXPECT_NEAR(px(10, 10, 1), 200, 6);
    EXPECT_NEAR(px(300, 190, 0), 10, 6);
    EXPECT_NEAR(px(300, 190, 1), 30, 6);
    EXPECT_NEAR(px(200, 150, 2), 60, 6);
}

TEST(JpegWriter, FailuresAreReported) {
    std::vector<unsigned char> data(4 * 4 * 3, 128);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(write_JPEG_file(data.data(), 4, 4, "/nonexistent-dir/x.jpg", 95));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "can't open /nonexistent-dir/x.jpg\n");

    // An image too large for the format: the encoder's error, no file left
    std::string path = temp_path("huge.jpg");
    // 70000 columns is more than libjpeg accepts for an image dimension.
    std::vector<unsigned char> row(70000 * 3, 1);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(write_JPEG_file(row.data(), 1, 70000, path.c_str(), 95));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("can't write"), std::string::npos);
    EXPECT_FALSE(exists(path));

    testing::internal::CaptureStderr();
    EXPECT_FALSE(write_JPEG_file(data.data(), 0, 4, path.c_str(), 95));
    // The message is discarded because only the false result is checked for a zero height.
    testing::internal::GetCapturedStderr();

    // A device that takes no data: the write error is noticed (and the device
    // is left alone)
    if (exists("/dev/full")) {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(write_JPEG_file(data.data(), 4, 4, "/dev/full", 95));
        EXPECT_NE(testing::internal::GetCapturedStderr().find("can't write /dev/full"),
                  std::string::npos);
        EXPECT_TRUE(exists("/dev/full"));
    }
}
