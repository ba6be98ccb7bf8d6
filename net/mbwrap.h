// Message wrapping: one typed value per ACE message block.
//
// The wrap functions allocate a new block that holds the value's payload and
// hand it to the caller, who passes it on to whoever sends it. The unwrap
// functions decode a received block and always release it.
#ifndef ZOL_NET_MBWRAP_H
#define ZOL_NET_MBWRAP_H

#include <cstddef>
#include <string>

class ACE_Message_Block;

// Largest payload a receiver accepts. A frame of 3 floats per pixel stays far
// below it; anything larger is refused before memory is set aside for it, so a
// hostile connection cannot exhaust a server or worker.
constexpr std::size_t MAX_MESSAGE_SIZE = std::size_t(1) << 30;

// Wrapping. Each returns a new block whose length is the payload length, or
// null when no block could be allocated.

// The characters of `s` up to its first NUL, then one NUL.
ACE_Message_Block* wrap_string(const std::string& s);
// Four bytes, least significant first.
ACE_Message_Block* wrap_uint(unsigned v);
// The n floats, 4 bytes each, least significant byte first. Takes ownership of
// `p` and frees it (delete[]) whatever the outcome.
ACE_Message_Block* wrap_floats(float* p, unsigned n);
// A copy of len bytes; the source stays the caller's.
ACE_Message_Block* wrap_data(const void* p, unsigned len);

// Unwrapping. Each releases `mb`; a block too short for its value fails
// without reading past its end.

// The payload up to its first NUL (or its end).
std::string unwrap_string(ACE_Message_Block* mb);
// The first 4 payload bytes, least significant first; 0 on failure, with
// *ok (when given) telling a real 0 from a failure.
unsigned unwrap_uint(ACE_Message_Block* mb, bool* ok = nullptr);
// A new array of n floats (free with delete[]), or null on failure.
float* unwrap_floats(ACE_Message_Block* mb, unsigned n);
// Copies len bytes into dst; returns 0, or -1 (dst untouched) on failure.
int unwrap_data(ACE_Message_Block* mb, void* dst, unsigned len);

#endif  // ZOL_NET_MBWRAP_H
