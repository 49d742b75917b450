#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace arcut::test {

// Which fields of a central header stand in its Zip64 extra field, behind
// another extra block of before bytes.
struct Zip64Fields {
    bool u = false, c = false, offset = false, disk = false;
    uint16_t before = 0;
};

// ZIP records as an archiver lays them out, back to back, with fixed fields
// that are not zero so that a copy of them can be told from a blank.
struct ZipBytes {
    std::string bytes;
    uint16_t centrals = 0;
    uint32_t dir_start = 0;
    uint32_t crc = 0xCAFEF00D;  // of every member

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
        u16(20), u16(0), u16(0), u16(0x6000), u16(0x5821), u32(crc);
        u32(c), u32(c), u16(static_cast<uint16_t>(name.size())), u16(m);
        bytes += name + filler(m, 'x') + filler(c, 'd');
        return at;
    }

    // A central header for the local header at offset L; returns its offset.
    uint32_t central(const std::string& name, uint32_t L, uint16_t m = 0, uint16_t k = 0) {
        const uint32_t at = size();
        if (centrals++ == 0) dir_start = at;
        u32(0x02014B50);
        u16(0x031E), u16(20), u16(0), u16(0), u16(0x6000), u16(0x5821), u32(crc);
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

    // The layouts that need the central directory. Every member's CRC-32 is
    // crc, and both its sizes are its c bytes of data.
    static constexpr uint32_t MAX32 = 0xFFFFFFFF;

    void u64(uint64_t v) {
        u32(static_cast<uint32_t>(v));
        u32(static_cast<uint32_t>(v >> 32));
    }

    // A Zip64 extra field block holding the sizes of c bytes, as a local one.
    std::string zip64_sizes(uint32_t c) {
        ZipBytes block;
        block.u16(1), block.u16(16), block.u64(c), block.u64(c);
        return block.bytes;
    }

    // A local header with flag bit 3 and zeros for its CRC and sizes, c
    // bytes of data, then a data descriptor: with its signature or without,
    // its sizes 8 bytes wide where the local header has a Zip64 extra field
    // (its sizes 0xFFFFFFFF, as Python's zipfile writes them). Returns the
    // local header's offset.
    uint32_t streamed(const std::string& name, uint32_t c, bool signature = true,
                      bool zip64 = false) {
        const uint32_t at = size();
        const std::string extra = zip64 ? zip64_sizes(0) : "";
        u32(0x04034B50);
        u16(20), u16(8), u16(8), u16(0x6000), u16(0x5821), u32(0);
        u32(zip64 ? MAX32 : 0), u32(zip64 ? MAX32 : 0);
        u16(static_cast<uint16_t>(name.size())), u16(static_cast<uint16_t>(extra.size()));
        bytes += name + extra + filler(c, 'd');
        if (signature) u32(0x08074B50);
        u32(crc);
        if (zip64) {
            u64(c), u64(c);
        } else {
            u32(c), u32(c);
        }
        return at;
    }

    // A local header whose sizes are 0xFFFFFFFF and stand in its Zip64 extra
    // field, without flag bit 3 (zip -fz; zip reading standard input).
    uint32_t local64(const std::string& name, uint32_t c) {
        const uint32_t at = size();
        const std::string extra = zip64_sizes(c);
        u32(0x04034B50);
        u16(45), u16(0), u16(8), u16(0x6000), u16(0x5821), u32(crc), u32(MAX32), u32(MAX32);
        u16(static_cast<uint16_t>(name.size())), u16(static_cast<uint16_t>(extra.size()));
        bytes += name + extra + filler(c, 'd');
        return at;
    }

    // A central header for the member of c bytes at L, its CRC and sizes
    // those of the member; returns its offset.
    uint32_t central_of(const std::string& name, uint32_t L, uint32_t c, Zip64Fields z = {}) {
        const uint32_t at = size();
        if (centrals++ == 0) dir_start = at;
        ZipBytes extra;
        if (z.before != 0) {
            extra.u16(0x5455), extra.u16(static_cast<uint16_t>(z.before - 4));
            extra.bytes += filler(z.before - 4u, 't');
        }
        const uint16_t length = static_cast<uint16_t>(8 * (z.u + z.c + z.offset) + 4 * z.disk);
        if (length != 0) {
            extra.u16(1), extra.u16(length);
            if (z.u) extra.u64(c);
            if (z.c) extra.u64(c);
            if (z.offset) extra.u64(L);
            if (z.disk) extra.u32(0);
        }
        u32(0x02014B50);
        u16(0x031E), u16(45), u16(0), u16(8), u16(0x6000), u16(0x5821), u32(crc);
        u32(z.c ? MAX32 : c), u32(z.u ? MAX32 : c);
        u16(static_cast<uint16_t>(name.size())), u16(static_cast<uint16_t>(extra.size())), u16(0);
        u16(z.disk ? 0xFFFF : 0), u16(1), u32(0x81A40000), u32(z.offset ? MAX32 : L);
        bytes += name + extra.bytes;
        return at;
    }

    // A Zip64 end record and its locator, then the end record, whose fields
    // named in maxed (by their offsets 4 to 16) are at their maximum; returns
    // the end record's offset.
    uint32_t end64(const std::vector<int>& maxed, const std::string& comment = "") {
        const uint32_t zip64 = size();
        u32(0x06064B50), u64(44), u16(0x031E), u16(45), u32(0), u32(0);
        u64(centrals), u64(centrals), u64(zip64 - dir_start), u64(dir_start);
        u32(0x07064B50), u32(0), u64(zip64), u32(1);
        const uint32_t at = size();
        const auto max = [&](int field, uint32_t v, uint32_t m) {
            return std::find(maxed.begin(), maxed.end(), field) != maxed.end() ? m : v;
        };
        u32(0x06054B50);
        u16(max(4, 0, 0xFFFF)), u16(max(6, 0, 0xFFFF)), u16(max(8, centrals, 0xFFFF));
        u16(max(10, centrals, 0xFFFF)), u32(max(12, zip64 - dir_start, MAX32));
        u32(max(16, dir_start, MAX32)), u16(static_cast<uint16_t>(comment.size()));
        bytes += comment;
        return at;
    }
};

}  // namespace arcut::test
