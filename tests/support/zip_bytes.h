#pragma once

#include <cstdint>
#include <string>

namespace arcut::test {

// ZIP records as an archiver lays them out, back to back, with fixed fields
// that are not zero so that a copy of them can be told from a blank.
struct ZipBytes {
    std::string bytes;
    uint16_t centrals = 0;
    uint32_t dir_start = 0;

    uint32_t size() const { return static_cast<uint32_t>(bytes.size()); }
    void u16(uint32_t v) {
        for (int i = 0; i < 2; ++i) bytes += static_cast<char>((v >> (8 * i)) & 0xFF);
    }
    void u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes += static_cast<char>((v >> (8 * i)) & 0xFF);
    }
    static std::string filler(size_t n, char seed) {
        std::string s(n, '\0');
        for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 7 % 251);
        return s;
    }

    // A local header, its extra field of m bytes and c bytes of data; returns its offset.
    uint32_t local(const std::string& name, uint32_t c, uint16_t m = 0) {
        const uint32_t at = size();
        u32(0x04034B50);
        u16(20), u16(0), u16(0), u16(0x6000), u16(0x5821), u32(0xCAFEF00D);
        u32(c), u32(c), u16(static_cast<uint16_t>(name.size())), u16(m);
        bytes += name + filler(m, 'x') + filler(c, 'd');
        return at;
    }

    // A central header for the local header at offset L; returns its offset.
    uint32_t central(const std::string& name, uint32_t L, uint16_t m = 0, uint16_t k = 0) {
        const uint32_t at = size();
        if (centrals++ == 0) dir_start = at;
        u32(0x02014B50);
        u16(0x031E), u16(20), u16(0), u16(0), u16(0x6000), u16(0x5821), u32(0xCAFEF00D);
        u32(1234), u32(5678), u16(static_cast<uint16_t>(name.size())), u16(m), u16(k);
        u16(0), u16(1), u32(0x81A40000), u32(L);
        bytes += name + filler(m, 'e') + filler(k, 'k');
        return at;
    }

    // The end record, counting the central headers written; returns its offset.
    uint32_t end(const std::string& comment = "") {
        const uint32_t at = size();
        u32(0x06054B50);
        u16(0), u16(0), u16(centrals), u16(centrals), u32(at - dir_start), u32(dir_start);
        u16(static_cast<uint16_t>(comment.size()));
        bytes += comment;
        return at;
    }
};

}  // namespace arcut::test
