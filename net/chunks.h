// Cutting a frame into chunks of pixels. The server and the workers compute
// the same ranges from the same three numbers, so only a chunk's index
// travels.
#ifndef ZOL_NET_CHUNKS_H
#define ZOL_NET_CHUNKS_H

#include "net/mbwrap.h"

// Most pixels a frame may have: even as a single chunk, its 3 floats per
// pixel must fit in one message, and every pixel index in 32 bits.
constexpr unsigned long long MAX_FRAME_PIXELS = MAX_MESSAGE_SIZE / 12;

// Largest subsampling factor: each pixel costs its square in rays, so a
// larger one would keep every worker busy for days.
constexpr unsigned MAX_SUBSAMPLING = 64;

// Pixel range [start, end) of chunk c (c < n) of a frame of `pixels` pixels
// cut into n chunks. The first n - 1 chunks hold pixels / (n - 1) pixels each
// and the last one the remainder, which may be none; one chunk holds all.
// Pixel index = x + y * width, row 0 at the bottom.
struct ChunkRange {
    unsigned start, end;
    unsigned count() const { return end - start; }
};

inline ChunkRange chunk_range(unsigned pixels, unsigned n, unsigned c) {
    if (n <= 1)
        return {0, pixels};
    unsigned size = pixels / (n - 1);
    return {c * size, c == n - 1 ? pixels : (c + 1) * size};
}

#endif  // ZOL_NET_CHUNKS_H
