#pragma once

#include <cstdint>
#include <span>

namespace arcut {

// Bytes of a source as read so far, for a test of what they hold.
using Bytes = std::span<const unsigned char>;

// All numbers in the three formats are little-endian. Each byte is widened
// before it is shifted, so that the host's byte order and the signedness of
// its char play no part.
inline uint16_t get_u16(const unsigned char* p) {
    return static_cast<uint16_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8);
}
inline uint32_t get_u32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline uint64_t get_u64(const unsigned char* p) {
    return uint64_t{get_u32(p)} | uint64_t{get_u32(p + 4)} << 32;
}
inline void put_u16(unsigned char* p, uint16_t v) {
    p[0] = static_cast<unsigned char>(v & 0xFF);
    p[1] = static_cast<unsigned char>(v >> 8);
}
inline void put_u32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>((v >> (8 * i)) & 0xFF);
}

}  // namespace arcut
