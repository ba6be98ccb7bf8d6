// Wrapping and unwrapping single values in message blocks.
#include "net/mbwrap.h"

#include <ace/Message_Block.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

ACE_Message_Block* block_of(const std::string& bytes) {
    auto* mb = new ACE_Message_Block(bytes.size() + 1);
    mb->copy(bytes.data(), bytes.size());
    return mb;
}

std::string payload(ACE_Message_Block* mb) {
    std::string s(mb->rd_ptr(), mb->length());
    mb->release();
    return s;
}

std::uint32_t bits(float f) {
    std::uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

float from_bits(std::uint32_t b) {
    float f;
    std::memcpy(&f, &b, 4);
    return f;
}

}  // namespace

TEST(Mbwrap, FloatsKeepEveryBitPattern) {
    // NaN with payload, signed zero, infinities, a denormal, extremes
    const std::uint32_t patterns[] = {0x7fc00001u, 0xffbfffffu, 0x80000000u, 0x00000000u,
                                      0x7f800000u, 0xff800000u, 0x00000001u, 0x7f7fffffu,
                                      0x3f800000u, 0xc0200000u};
    const unsigned n = sizeof patterns / sizeof patterns[0];
    float* p = new float[n];
    for (unsigned i = 0; i < n; ++i)
        p[i] = from_bits(patterns[i]);

    ACE_Message_Block* mb = wrap_floats(p, n);  // frees p
    ASSERT_NE(mb, nullptr);
    ASSERT_EQ(mb->length(), 4u * n);
    // Least significant byte first
    EXPECT_EQ(std::string(mb->rd_ptr() + 4 * 8, 8), std::string("\x00\x00\x80\x3f\x00\x00\x20\xc0", 8));

    float* out = unwrap_floats(mb, n);
    ASSERT_NE(out, nullptr);
    for (unsigned i = 0; i < n; ++i)
        EXPECT_EQ(bits(out[i]), patterns[i]) << "float " << i;
    delete[] out;
}

TEST(Mbwrap, DataIsCopied) {
    unsigned char src[52];
    for (unsigned i = 0; i < sizeof src; ++i)
        src[i] = static_cast<unsigned char>(255 - i);
    ACE_Message_Block* mb = wrap_data(src, sizeof src);
    std::memset(src, 0, sizeof src);  // the block must not alias the source
    unsigned char dst[52] = {};
    ASSERT_EQ(unwrap_data(mb, dst, sizeof dst), 0);
    for (unsigned i = 0; i < sizeof dst; ++i)
        EXPECT_EQ(dst[i], 255 - i);
}

TEST(Mbwrap, StringStopsAtNulOrBlockEnd) {
    EXPECT_EQ(payload(wrap_string(std::string("AB\0CD", 5))), std::string("AB\0", 3));
    EXPECT_EQ(unwrap_string(block_of(std::string("HI\0junk", 7))), "HI");
    // A payload with no NUL ends at the block's end, not past it
    EXPECT_EQ(unwrap_string(block_of("HELLO")), "HELLO");
    EXPECT_EQ(unwrap_string(block_of("")), "");
}

TEST(Mbwrap, UintIsLittleEndian) {
    EXPECT_EQ(payload(wrap_uint(640)), std::string("\x80\x02\x00\x00", 4));
    bool ok = false;
    EXPECT_EQ(unwrap_uint(block_of(std::string("\x80\x02\x00\x00\x99", 5)), &ok), 640u);
    EXPECT_TRUE(ok);
    EXPECT_EQ(unwrap_uint(wrap_uint(4294967295u), &ok), 4294967295u);
    EXPECT_TRUE(ok);
}

// Blocks too short for the value they should hold fail without reading past
// their end, and are still released.
TEST(Mbwrap, ShortBlocksFail) {
    bool ok = true;
    EXPECT_EQ(unwrap_uint(block_of("ab"), &ok), 0u);
    EXPECT_FALSE(ok);
    EXPECT_EQ(unwrap_uint(block_of(""), &ok), 0u);
    EXPECT_FALSE(ok);

    EXPECT_EQ(unwrap_floats(block_of(std::string(10, 'x')), 3), nullptr);
    EXPECT_EQ(unwrap_floats(block_of(std::string(3, 'x')), 1), nullptr);

    char dst[4] = {'k', 'e', 'e', 'p'};
    EXPECT_EQ(unwrap_data(block_of("abc"), dst, 4), -1);
    EXPECT_EQ(std::string(dst, 4), "keep");

    // Null blocks are failures too
    EXPECT_EQ(unwrap_uint(nullptr, &ok), 0u);
    EXPECT_FALSE(ok);
    EXPECT_EQ(unwrap_floats(nullptr, 1), nullptr);
    EXPECT_EQ(unwrap_data(nullptr, dst, 1), -1);
}
