/*
 * Serialises a CameraBlock to its 52-byte wire form and back: pack writes the eleven floats after
 * eight zeroed leading bytes, and unpack reads them from the same offsets.
 */
#include "net/camerablock.h"

#include <cstdint>
#include <cstring>

namespace {

// Works through the bit pattern, so the shifts fix the byte order whatever the host's order is.
void put_float(unsigned char* dst, float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    for (int i = 0; i < 4; ++i)
        dst[i] = static_cast<unsigned char>(bits >> (8 * i));
}

float get_float(const unsigned char* src) {
    std::uint32_t bits = 0;
    for (int i = 0; i < 4; ++i)
        bits |= std::uint32_t(src[i]) << (8 * i);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

}  // namespace

CameraBlock::Bytes CameraBlock::pack() const {
    Bytes out{};
    unsigned char* p = out.data() + 8;
    for (const float* v : {position, look_at, up})
        for (int i = 0; i < 3; ++i, p += 4)
            put_float(p, v[i]);
    put_float(p, fovy);
    put_float(p + 4, aspect);
    return out;
}

// Reads SIZE bytes from `bytes`, which the caller must supply.
CameraBlock CameraBlock::unpack(const unsigned char* bytes) {
    CameraBlock c;
    const unsigned char* p = bytes + 8;
    for (float* v : {c.position, c.look_at, c.up})
        for (int i = 0; i < 3; ++i, p += 4)
            v[i] = get_float(p);
    c.fovy = get_float(p);
    c.aspect = get_float(p + 4);
    return c;
}
