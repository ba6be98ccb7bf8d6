/*
 * Turns single values into ACE message blocks and back, with integers and floats in little-endian
 * order whatever the host. Each wrap allocates through new_block and advances the write pointer so
 * that the block's length equals the payload. Each unwrap takes the block into a BlockPtr, so it
 * is released on every return path, and checks the length before reading.
 */
#include "net/mbwrap.h"

#include <ace/Message_Block.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace {

// On a little-endian host the float bytes in memory already match the wire order, so they are
// copied in one piece.
constexpr bool LITTLE_ENDIAN_HOST = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

// A new block with room for `capacity` bytes, or null.
ACE_Message_Block* new_block(std::size_t capacity) {
    // The nothrow new covers only the block object. A data buffer that could not be allocated
    // shows up as a size below the request, and the half-made block is released.
    ACE_Message_Block* mb = new (std::nothrow) ACE_Message_Block(capacity);
    if (mb != nullptr && mb->size() < capacity) {
        mb->release();
        return nullptr;
    }
    return mb;
}

void put_u32_le(unsigned char* dst, std::uint32_t v) {
    dst[0] = static_cast<unsigned char>(v & 0xff);
    dst[1] = static_cast<unsigned char>((v >> 8) & 0xff);
    dst[2] = static_cast<unsigned char>((v >> 16) & 0xff);
    dst[3] = static_cast<unsigned char>((v >> 24) & 0xff);
}

std::uint32_t get_u32_le(const unsigned char* src) {
    return std::uint32_t(src[0]) | std::uint32_t(src[1]) << 8 |
           std::uint32_t(src[2]) << 16 | std::uint32_t(src[3]) << 24;
}

// Releases a block when it goes out of scope.
struct BlockReleaser {
    void operator()(ACE_Message_Block* mb) const { mb->release(); }
};
using BlockPtr = std::unique_ptr<ACE_Message_Block, BlockReleaser>;

}  // namespace

// Wrapping
ACE_Message_Block* wrap_string(const std::string& s) {
    // Only the part before an embedded NUL travels.
    std::size_t len = std::strlen(s.c_str());
    ACE_Message_Block* mb = new_block(len + 10);
    if (mb == nullptr)
        return nullptr;
    // Copying the length plus one takes the terminating NUL as well, so the payload of "ab" is
    // three bytes.
    mb->copy(s.c_str(), len + 1);
    return mb;
}

ACE_Message_Block* wrap_uint(unsigned v) {
    ACE_Message_Block* mb = new_block(5);
    if (mb == nullptr)
        return nullptr;
    put_u32_le(reinterpret_cast<unsigned char*>(mb->wr_ptr()), v);
    mb->wr_ptr(4);
    return mb;
}

ACE_Message_Block* wrap_floats(float* p, unsigned n) {
    // Owning p from the start frees it on every return, including the failures below. A null p is
    // accepted only with n of 0, which gives an empty block.
    std::unique_ptr<float[]> owned(p);
    if (p == nullptr && n != 0)
        return nullptr;
    // Widened before multiplying so a large n cannot wrap around in unsigned arithmetic.
    std::size_t bytes = std::size_t(n) * 4;
    ACE_Message_Block* mb = new_block(bytes + 1);
    if (mb == nullptr)
        return nullptr;
    if (LITTLE_ENDIAN_HOST) {
        if (bytes != 0)
            std::memcpy(mb->wr_ptr(), p, bytes);
    } else {
        auto* dst = reinterpret_cast<unsigned char*>(mb->wr_ptr());
        for (unsigned i = 0; i < n; ++i) {
            std::uint32_t bits;
            std::memcpy(&bits, &p[i], 4);
            put_u32_le(dst + 4 * std::size_t(i), bits);
        }
    }
    mb->wr_ptr(bytes);
    return mb;
}

ACE_Message_Block* wrap_data(const void* p, unsigned len) {
    if (p == nullptr && len != 0)
        return nullptr;
    ACE_Message_Block* mb = new_block(std::size_t(len) + 1);
    if (mb == nullptr)
        return nullptr;
    if (len != 0)
        std::memcpy(mb->wr_ptr(), p, len);
    mb->wr_ptr(len);
    return mb;
}

// Unwrapping
std::string unwrap_string(ACE_Message_Block* mb) {
    if (mb == nullptr)
        return std::string();
    BlockPtr block(mb);
    const char* text = mb->rd_ptr();
    // The search stops at the block's length, so a payload without a NUL is taken whole and
    // nothing past it is read; "AB\0C" gives "AB".
    const void* nul = std::memchr(text, '\0', mb->length());
    std::size_t len = nul ? static_cast<const char*>(nul) - text : mb->length();
    return std::string(text, len);
}

unsigned unwrap_uint(ACE_Message_Block* mb, bool* ok) {
    if (ok != nullptr)
        *ok = false;
    if (mb == nullptr)
        return 0;
    BlockPtr block(mb);
    if (mb->length() < 4)
        return 0;
    if (ok != nullptr)
        *ok = true;
    return get_u32_le(reinterpret_cast<const unsigned char*>(mb->rd_ptr()));
}

float* unwrap_floats(ACE_Message_Block* mb, unsigned n) {
    if (mb == nullptr)
        return nullptr;
    BlockPtr block(mb);
    std::size_t bytes = std::size_t(n) * 4;
    // The length is checked before the array is allocated; bytes beyond n floats are ignored.
    if (mb->length() < bytes)
        return nullptr;
    float* out = new (std::nothrow) float[n];
    if (out == nullptr)
        return nullptr;
    if (LITTLE_ENDIAN_HOST) {
        if (bytes != 0)
            std::memcpy(out, mb->rd_ptr(), bytes);
    } else {
        auto* src = reinterpret_cast<const unsigned char*>(mb->rd_ptr());
        for (unsigned i = 0; i < n; ++i) {
            std::uint32_t bits = get_u32_le(src + 4 * std::size_t(i));
            std::memcpy(&out[i], &bits, 4);
        }
    }
    return out;
}

int unwrap_data(ACE_Message_Block* mb, void* dst, unsigned len) {
    if (mb == nullptr)
        return -1;
    BlockPtr block(mb);
    // All checks come before the copy, so on failure dst keeps its contents.
    if (mb->length() < len || (dst == nullptr && len != 0))
        return -1;
    if (len != 0)
        std::memcpy(dst, mb->rd_ptr(), len);
    return 0;
}
