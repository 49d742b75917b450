#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace arcut {

// Reads of the source as the scanners use them. All numbers in the three
// formats are little-endian; bytes missing at the end of the file count as 0.

uint16_t read_u16(FILE* fp);
uint32_t read_u32(FILE* fp);

// Reads up to n bytes (fewer at the end of the file) into text.
void read_text(FILE* fp, size_t n, std::string& text);

// Moves forward, or back for a negative distance, from the current position,
// as a seek does: past the end is no error, and the end-of-file indicator is
// clear afterwards.
void skip(FILE* fp, long distance);

// Moves n bytes forward as skip does, and keeps the bytes it passes in kept;
// returns how many there were before the end of the file.
size_t skip_keeping(FILE* fp, size_t n, unsigned char* kept);

// Little-endian decoding from bytes, each widened before it is shifted.
inline uint16_t get_u16(const unsigned char* p) {
    return static_cast<uint16_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8);
}
inline uint32_t get_u32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline void put_u16(unsigned char* p, uint16_t v) {
    p[0] = static_cast<unsigned char>(v & 0xFF);
    p[1] = static_cast<unsigned char>(v >> 8);
}
inline void put_u32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>((v >> (8 * i)) & 0xFF);
}

}  // namespace arcut
