/*
 * Checks the image writer from the outside: which format a file name selects, how float frames
 * become 8-bit RGB, the exact bytes of PFM output, the channels and row order of OpenEXR output,
 * that rewriting a longer file leaves no tail, and that every failure comes back as a non-empty
 * message. Each test writes under a temporary directory, reads the result back and removes it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputFile.h>

#include "render/imageio.h"

namespace {

// Uses TMPDIR, or /tmp when unset, and a fixed prefix, so one name always gives the same path and
// each test removes what it writes.
std::string temp_path(const std::string& name) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/zol_imageio_" + name;
}

// Reads the whole file as binary bytes; a file that cannot be opened yields an empty string.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

// The extension is taken from the last path component only, without regard to case: "dir.png/a"
// and a bare "png" have none, and ppm is not a written format.
TEST(ImageIO, FormatByExtension) {
    EXPECT_EQ(image_format("a.png"), ImageFormat::PNG);
    EXPECT_EQ(image_format("dir.x/A.PNG"), ImageFormat::PNG);
    EXPECT_EQ(image_format("a.jpg"), ImageFormat::JPEG);
    EXPECT_EQ(image_format("a.jpeg"), ImageFormat::JPEG);
    EXPECT_EQ(image_format("a.pfm"), ImageFormat::PFM);
    EXPECT_EQ(image_format("a.EXR"), ImageFormat::EXR);
    EXPECT_EQ(image_format("a.ppm"), ImageFormat::NONE);
    EXPECT_EQ(image_format("dir.png/a"), ImageFormat::NONE);
    EXPECT_EQ(image_format("png"), ImageFormat::NONE);
}

// Top row first, clamped to 0..1, times 255, truncated; NaN and infinities
// stay in range.
TEST(ImageIO, EightBitConversion) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // 2 x 2 frame: row 0 (bottom) then row 1 (top)
    std::vector<float> frame = {0.5f, 1.0f, 0.0f,   -0.2f, 1.7f, 0.999f,   // bottom
                                nan, inf, -inf,     0.1f, 0.2f, 0.3f};     // top
    // Traced: 0.5 times 255 is 127.5, truncated to 127; 1.7 clamps to 255; 0.999 gives 254.7, so
    // 254; NaN becomes 0, inf 255 and -inf 0; 0.3 gives 76.5, so 76.
    std::vector<unsigned char> rgb = to_rgb8(frame.data(), 2, 2);
    std::vector<unsigned char> expected = {0, 255, 0, 25, 51, 76,     // top row first
                                           127, 255, 0, 0, 255, 254};
    EXPECT_EQ(rgb, expected);
}

// The floats exactly as computed, bottom row first, after the three header
// lines.
TEST(ImageIO, PortableFloatMap) {
    std::vector<float> frame = {0.5f, -1.25f, 3e7f, 1e-30f, 0.0f, 2.0f};
    std::string path = temp_path("a.pfm");
    // An empty string is success; otherwise it holds the reason.
    ASSERT_EQ(write_image(path, frame.data(), 2, 1), "");
    std::string bytes = slurp(path);
    std::remove(path.c_str());
    const std::string header = "PF\n2 1\n-1.0\n";
    // Three header lines, then 2 x 1 pixels of 3 floats at 4 bytes each; the scale -1.0 marks
    // little-endian data.
    ASSERT_EQ(bytes.size(), header.size() + 6 * 4);
    EXPECT_EQ(bytes.substr(0, header.size()), header);
    for (int i = 0; i < 6; ++i) {
        unsigned char b[4];
        std::memcpy(b, bytes.data() + header.size() + 4 * i, 4);
        // Assembles the bytes as little-endian whatever the host order; b[3] is widened first so
        // the shift by 24 stays unsigned.
        std::uint32_t bits = b[0] | b[1] << 8 | b[2] << 16 | std::uint32_t(b[3]) << 24;
        float f;
        std::memcpy(&f, &bits, 4);
        EXPECT_EQ(f, frame[i]);
    }
}

// An image written over a longer file is all that is left of it, in every
// format the program writes over in place.
TEST(ImageIO, WritingOverALongerFileLeavesOnlyTheNewImage) {
    // 64 x 64 is far longer than 2 x 2, so any bytes left from the first write would make the two
    // files differ.
    std::vector<float> big(3 * 64 * 64, 0.25f), small(3 * 2 * 2, 0.75f);
    for (const char* ext : {"pfm", "png"}) {
        SCOPED_TRACE(ext);
        const std::string path = temp_path(std::string("over.") + ext);
        const std::string fresh = temp_path(std::string("fresh.") + ext);
        ASSERT_EQ(write_image(path, big.data(), 64, 64), "");
        ASSERT_EQ(write_image(path, small.data(), 2, 2), "");
        ASSERT_EQ(write_image(fresh, small.data(), 2, 2), "");
        EXPECT_EQ(slurp(path), slurp(fresh));
        std::remove(path.c_str());
        std::remove(fresh.c_str());
    }
}

// OpenEXR: channels R, G and B of 32-bit floats exactly as computed, the top
// row first in the file as the format has it.
TEST(ImageIO, OpenExr) {
    const float inf = std::numeric_limits<float>::infinity();
    // 2 x 2: bottom row, then top row
    std::vector<float> frame = {0.5f, -1.25f, 3e7f,  1e-30f, 0.0f, 2.0f,
                                inf,  0.25f,  0.75f, 1.0f,   7.5f, -0.0f};
    std::string path = temp_path("a.exr");
    ASSERT_EQ(write_image(path, frame.data(), 2, 2), "");
    Imf::InputFile file(path.c_str());
    const Imath::Box2i window = file.header().dataWindow();
    ASSERT_EQ(window.max.x - window.min.x + 1, 2);
    ASSERT_EQ(window.max.y - window.min.y + 1, 2);
    for (const char* c : {"R", "G", "B"}) {
        const Imf::Channel* channel = file.header().channels().findChannel(c);
        ASSERT_NE(channel, nullptr) << c;
        EXPECT_EQ(channel->type, Imf::FLOAT) << c;
    }
    // The -99 filler shows any value the read did not fill.
    std::vector<float> read(12, -99.0f);
    Imf::FrameBuffer buffer;
    const char* names[3] = {"R", "G", "B"};
    for (int c = 0; c < 3; ++c)
        buffer.insert(names[c], Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(read.data() + c),
                                           3 * sizeof(float), 6 * sizeof(float)));
    file.setFrameBuffer(buffer);
    file.readPixels(window.min.y, window.max.y);
    std::remove(path.c_str());
    // The file's first row is the frame's top row, frame row 1, hence the index (1 - y).
    for (int y = 0; y < 2; ++y)
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(read[(1 - y) * 6 + i], frame[y * 6 + i]) << "row " << y << " value " << i;
}

TEST(ImageIO, WriteFailures) {
    std::vector<float> frame(3 * 4, 0.5f);
    // The directory does not exist, so opening fails for every format; stderr is captured to keep
    // library messages out of the test log.
    for (const char* ext : {"png", "pfm", "jpg", "exr"}) {
        std::string path = std::string("/nonexistent-dir/x.") + ext;
        testing::internal::CaptureStderr();
        EXPECT_NE(write_image(path, frame.data(), 2, 2), "") << ext;
        testing::internal::GetCapturedStderr();
    }
    // An unknown extension is refused as well.
    EXPECT_NE(write_image(temp_path("x.bmp"), frame.data(), 2, 2), "");
    // Nothing can be written to a full device
    std::ifstream full("/dev/full");
    if (full) {
        EXPECT_NE(write_pfm("/dev/full", frame.data(), 2, 2), "");
        EXPECT_NE(write_png("/dev/full", to_rgb8(frame.data(), 2, 2).data(), 2, 2), "");
    }
}
