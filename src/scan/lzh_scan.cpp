// Level-1 LZH member header, offsets from its first byte, n the name length:
//
//   0   1  header size S (bytes 2 .. 26+n, so S = n + 25); 0 ends the archive
//   1   1  header checksum                     (not verified)
//   2   5  method text, "-lh?-"
//   7   4  C: bytes after the header up to the next one (extended headers, data)
//  11   9  original size, time stamp, attribute                (passed over)
//  20   1  header level, 1                 (kept: another level is told)
//  21   1  name length n
//  22   n  name
//  22+n 5  CRC-16, OS id, first extended header size          (passed over)
//  27+n C  extended headers and compressed data
//
// A member occupies S + 2 + C bytes. The step to the next header is taken from
// the name length instead, which agrees with S only for level-1 headers.

#include <cstring>
#include <string>

#include "common/check.h"
#include "scan/scan.h"
#include "scan/source_io.h"

namespace arcut {

namespace {

constexpr size_t METHOD_LEN = 5;
constexpr size_t AFTER_SIZE_TO_NAME_LEN = 10;  // offsets 11 to 20
constexpr uint32_t AFTER_NAME = 5;             // CRC-16, OS id, extended header size
constexpr EntryMessages LZH_MESSAGES = {"Out of memory\n", "Out of memory!\n"};

void walk(FILE* fp, FileTable& table) {
    uint32_t inpos = 0;
    std::string temp;
    for (;;) {
        CHECK(table.count < MAX_SUB_FILES, "count<MAX_SUB_FILES",
              "Sorry - Too many files in LZH\n");
        FileEntry& entry = new_entry(table, LZH_MESSAGES);
        entry.position = inpos;
        const int hsize = std::getc(fp);
        CHECK(!std::ferror(fp), "!ferror(fp)", "Read error\n");
        if (hsize == EOF || hsize == 0) return;
        // The header checksum, dropped. Only the end of the file ends the walk
        // here: after a read error it goes on, and the next turn reports it.
        if (std::getc(fp) == EOF && std::feof(fp)) return;
        read_text(fp, METHOD_LEN, temp);
        CHECK_SOURCE(table.note, !std::strncmp(temp.c_str(), "-lh", 3), "!strncmp(temp,\"-lh\",3)",
                     "LZH file has problems\n");
        const uint32_t C = read_u32(fp);
        // No member of a source below 4 GiB can be larger; a wrapped size
        // would pass as a small member and copy the wrong bytes.
        const uint64_t size = uint64_t{C} + static_cast<uint32_t>(hsize) + 2;
        CHECK_SOURCE(table.note, size <= UINT32_MAX, "C+hsize+2<=0xFFFFFFFF",
                     "LZH file has problems\n");
        entry.size = static_cast<uint32_t>(size);
        entry.subfile = 0;
        inpos += entry.size;
        skip(fp, AFTER_SIZE_TO_NAME_LEN);
        const int n = std::getc(fp);
        read_text(fp, n == EOF ? 0 : static_cast<size_t>(n), temp);
        // A header cut off before the end of its name is damage, not the end
        // of the archive: dropping the member would lose it.
        CHECK_SOURCE(table.note, !std::feof(fp), "!feof(fp)", "LZH file has problems\n");
        set_name(entry, temp, LZH_MESSAGES);
        ++table.count;
        skip(fp, static_cast<off_t>(C) + AFTER_NAME);
    }
}

}  // namespace

bool lzh_method_known(const char* m) {
    if (std::strncmp(m, "-lh", 3) == 0) return true;
    const bool other = std::strncmp(m, "-lz", 3) == 0 || std::strncmp(m, "-pm", 3) == 0;
    return other && m[3] != '\0' && m[4] == '-';
}

bool lzh_header_at(Bytes b, size_t at) {
    constexpr size_t METHOD_AT = 2;
    constexpr size_t LEVEL_AT = 20;
    constexpr unsigned char LAST_LEVEL = 3;
    if (b.size() < at + LZH_HEAD_BYTES) return false;
    char method[METHOD_LEN + 1] = {};
    std::memcpy(method, b.data() + at + METHOD_AT, METHOD_LEN);
    return lzh_method_known(method) && b[at + LEVEL_AT] <= LAST_LEVEL;
}

// The walk tests the error indicator where it reads a header size and ends
// only there, just after the test, or where a read met the end of the file,
// which sets no error: a read that failed never passes for the end.
void scan_lzh(FILE* fp, FileTable& table) { walk(fp, table); }

}  // namespace arcut
