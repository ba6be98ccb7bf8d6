// The camera as it travels after "CAMERA": a 52-byte data message.
#ifndef ZOL_NET_CAMERABLOCK_H
#define ZOL_NET_CAMERABLOCK_H

#include <array>

// Bytes 0-7 are reserved (written as zeros, ignored when read); then eleven
// 32-bit floats, least significant byte first: position, look-at point and
// up vector (x, y, z each), vertical field of view in degrees, and aspect
// ratio (width / height).
struct CameraBlock {
    static constexpr unsigned SIZE = 52;
    using Bytes = std::array<unsigned char, SIZE>;

    float position[3] = {0, 0, 0};
    float look_at[3] = {0, 0, 0};
    float up[3] = {0, 0, 0};
    float fovy = 0;
    float aspect = 0;

    Bytes pack() const;
    static CameraBlock unpack(const unsigned char* bytes);
};

#endif  // ZOL_NET_CAMERABLOCK_H
