// LZH member headers, offsets from a header's first byte. Every level shares
// offsets 2 to 20; the level byte at 20 says how the rest is laid out.
//
//   0   1  level 0, 1: header size S, the bytes from offset 2 to the header's
//          end; 0 ends the archive
//   0   2  level 2: header size H, all of the header's bytes
//   0   2  level 3: word size, 4
//   1   1  level 0, 1: header checksum                      (not verified)
//   2   5  method text, "-lh?-", "-lz?-", "-pm?-"
//   7   4  C, the packed size: the bytes after the header (level 1: with its
//          extended headers) up to the next header
//  11   9  original size, time stamp, attribute                (passed over)
//  20   1  header level
//
// Level 0: a member of S + 2 + C bytes.
//  21   1  name length n
//  22   n  name; then the CRC-16 and what else S counts          (passed over)
//
// Level 1: a member of S + 2 + C bytes; S = n + 25 as archivers write it.
//  21   1  name length n; 0 where the name is in an extended header
//  22   n  name
//  22+n 3  CRC-16, OS id                                         (passed over)
//   S   2  size of the first extended header, 0 for none
//  S+2  C  extended headers, then the compressed data
//
// Level 2: a member of H + C bytes.
//  21   3  CRC-16, OS id                                         (passed over)
//  24   2  size of the first extended header, 0 for none
//  26      extended headers up to H (one byte of padding may follow them)
//
// Level 3: a member of H + C bytes, its sizes of 32 bits.
//  21   3  CRC-16, OS id                                         (passed over)
//  24   4  header size H
//  28   4  size of the first extended header, 0 for none
//  32      extended headers up to H
//
// An extended header is its type (1 byte), its data and the size of the next
// one (2 bytes, level 3: 4); its size counts all three. Type 0x01 holds the
// name, 0x02 the directory, its parts ended by 0xFF.

#include <cstring>
#include <string>

#include "common/check.h"
#include "scan/scan.h"
#include "scan/source_io.h"

namespace arcut {

namespace {

constexpr size_t METHOD_LEN = 5;
constexpr size_t FIELDS_LEN = 10;  // offsets 11 to 20
constexpr size_t LEVEL_IN_FIELDS = 9;
constexpr size_t NAME_AT = 22;              // level 0, 1
constexpr uint32_t CRC_AND_OS = 3;          // level 1 to 3, before the sizes
constexpr uint32_t LEVEL0_AFTER_NAME = 0;   // S >= n + 20: the CRC may be left out
constexpr uint32_t LEVEL1_AFTER_NAME = 3;   // CRC-16, OS id, then the size at S
constexpr uint32_t LEVEL2_FIXED = 26;       // up to the first extended header
constexpr uint32_t LEVEL3_FIXED = 32;
constexpr int NAME_HEADER = 0x01;
constexpr int DIR_HEADER = 0x02;
constexpr unsigned char DIR_END = 0xFF;
// A name kept of an extended header, longer than any file system's; the
// rest is passed over. A level-3 header could give one of gigabytes.
constexpr size_t NAME_ROOM = 65535;
constexpr unsigned char LAST_LEVEL = 3;
constexpr EntryMessages LZH_MESSAGES = {"Out of memory\n", "Out of memory!\n"};
constexpr const char* PROBLEMS = "LZH file has problems\n";
constexpr const char* CUT_SHORT = "!feof(fp)";

// The name and directory of the extended headers, as the listing shows them.
struct ExtendedName {
    std::string file, dir;

    std::string joined() const {
        if (dir.empty()) return file;
        std::string path = dir;
        if (path.back() != '/') path += '/';
        return path + file;
    }
};

// The walk of the source, one member header at a time: each is read by its
// level's own reader, which gives the member's length.
class Walk {
public:
    Walk(FILE* fp, FileTable& table) : fp_(fp), table_(table) {
        const off_t length = stream_length(fp);
        // A stream that cannot tell has no end to hold a member against but
        // the largest offset an entry holds.
        end_ = length < 0 ? UINT32_MAX : static_cast<uint64_t>(length);
    }

    void run() {
        while (member()) {
        }
    }

private:
    FILE* fp_;
    FileTable& table_;
    uint64_t end_;
    uint32_t inpos_ = 0;
    std::string temp_;
    // Of the member being read: its first two bytes, the bytes of it read or
    // passed, its name so far, its header size (S, H) and packed size.
    uint32_t first_ = 0, second_ = 0;
    uint64_t at_ = 0;
    std::string name_;
    uint32_t hsize_ = 0;
    uint32_t packed_ = 0;

    bool member();
    uint64_t level0();
    uint64_t level1();
    uint64_t level2();
    uint64_t level3();
    void base_name(uint32_t after_name, const char* expr);
    uint64_t extended(unsigned width, uint64_t room, MemberFault past, bool named);

    [[noreturn]] void damaged(MemberFault fault, const char* expr, uint64_t value = 0) {
        // A read that failed is told as one, whatever its bytes looked like.
        CHECK(!std::ferror(fp_), "!ferror(fp)", "Read error\n");
        member_damaged(table_.note, {table_.count + 1, inpos_, name_, fault, value}, expr,
                       PROBLEMS);
    }

    // Reads n bytes of the header; the source ending among them cuts the
    // member short.
    void take(void* to, size_t n) {
        at_ += n;
        if (std::fread(to, 1, n, fp_) != n) damaged(MemberFault::cut_short, CUT_SHORT);
    }
    uint32_t word(unsigned width) {
        unsigned char b[4] = {0, 0, 0, 0};
        take(b, width);
        return width == 2 ? get_u16(b) : get_u32(b);
    }
    void pass(uint64_t n) {
        at_ += n;
        skip(fp_, static_cast<off_t>(n));
    }
    // A text cut short keeps what the source holds of it.
    void text(size_t n, std::string& into) {
        into.resize(n);
        at_ += n;
        const size_t got = n == 0 ? 0 : std::fread(into.data(), 1, n, fp_);
        if (got == n) return;
        into.resize(got);
        damaged(MemberFault::cut_short, CUT_SHORT);
    }
};

// One turn; false where the archive ends.
bool Walk::member() {
    CHECK(table_.count < MAX_SUB_FILES, "count<MAX_SUB_FILES", "Sorry - Too many files in LZH\n");
    FileEntry& entry = new_entry(table_, LZH_MESSAGES);
    entry.position = inpos_;
    name_.clear();
    const int hsize = std::getc(fp_);
    CHECK(!std::ferror(fp_), "!ferror(fp)", "Read error\n");
    if (hsize == EOF || hsize == 0) return false;
    // The header checksum (level 2: the header size's high byte). Only the
    // end of the file ends the walk here: after a read error it goes on, and
    // the next turn reports it.
    const int second = std::getc(fp_);
    if (second == EOF && std::feof(fp_)) return false;
    read_text(fp_, METHOD_LEN, temp_);
    if (!lzh_method_known(temp_.c_str())) {
        constexpr const char* METHOD = "!strncmp(temp,\"-lh\",3)";
        if (std::feof(fp_)) damaged(MemberFault::cut_short, METHOD);
        source_damaged(table_.note, METHOD, PROBLEMS);
    }
    packed_ = read_u32(fp_);
    // No member of a source below 4 GiB can be larger; a wrapped size
    // would pass as a small member and copy the wrong bytes.
    CHECK_SOURCE(table_.note, uint64_t{packed_} + static_cast<uint32_t>(hsize) + 2 <= UINT32_MAX,
                 "C+hsize+2<=0xFFFFFFFF", PROBLEMS);
    at_ = 2 + METHOD_LEN + 4;
    unsigned char fields[FIELDS_LEN];
    take(fields, sizeof fields);
    first_ = static_cast<uint32_t>(hsize);
    second_ = second == EOF ? 0 : static_cast<uint32_t>(second);
    uint64_t size = 0;
    switch (fields[LEVEL_IN_FIELDS]) {
        case 0: size = level0(); break;
        case 1: size = level1(); break;
        case 2: size = level2(); break;
        case LAST_LEVEL: size = level3(); break;
        default: damaged(MemberFault::lzh_level, "level<=3", fields[LEVEL_IN_FIELDS]);
    }
    // The data is never read: a member that the source's end cuts short is
    // found by its length.
    if (size > end_ - inpos_) damaged(MemberFault::cut_short, CUT_SHORT);
    entry.size = static_cast<uint32_t>(size);
    entry.subfile = 0;
    set_name(entry, name_, LZH_MESSAGES);
    ++table_.count;
    inpos_ += entry.size;
    pass(size - at_);
    return true;
}

// The name field of levels 0 and 1, which must end within S.
void Walk::base_name(uint32_t after_name, const char* expr) {
    hsize_ = first_;
    const int n = std::getc(fp_);
    ++at_;
    if (n == EOF) damaged(MemberFault::cut_short, CUT_SHORT);
    text(static_cast<size_t>(n), name_);
    if (NAME_AT + static_cast<uint32_t>(n) + after_name > hsize_ + 2)
        damaged(MemberFault::name_past_header, expr);
}

uint64_t Walk::level0() {
    base_name(LEVEL0_AFTER_NAME, "hsize>=n+20");
    return uint64_t{hsize_} + 2 + packed_;
}

uint64_t Walk::level1() {
    base_name(LEVEL1_AFTER_NAME, "hsize>=n+25");
    pass(hsize_ - at_);
    // A long name is in an extended header, the name field left empty.
    const bool named = !name_.empty();
    extended(2, packed_, MemberFault::ext_past_packed, named);
    return uint64_t{hsize_} + 2 + packed_;
}

uint64_t Walk::level2() {
    hsize_ = first_ | second_ << 8;
    if (hsize_ < LEVEL2_FIXED) damaged(MemberFault::header_too_small, "hsize>=26", hsize_);
    pass(CRC_AND_OS);
    extended(2, hsize_ - LEVEL2_FIXED, MemberFault::ext_past_header, false);
    return uint64_t{hsize_} + packed_;
}

uint64_t Walk::level3() {
    pass(CRC_AND_OS);
    hsize_ = word(4);
    if (hsize_ < LEVEL3_FIXED) damaged(MemberFault::header_too_small, "hsize>=32", hsize_);
    extended(4, hsize_ - LEVEL3_FIXED, MemberFault::ext_past_header, false);
    return uint64_t{hsize_} + packed_;
}

// Walks the chain of extended headers from the size of the first, which
// must stay within room bytes; takes the name of them unless the member is
// named already. The bytes of the chain.
uint64_t Walk::extended(unsigned width, uint64_t room, MemberFault past, bool named) {
    const char* expr = past == MemberFault::ext_past_packed ? "extsize<=C" : "extsize<=hsize";
    ExtendedName ext;
    uint64_t used = 0;
    for (uint64_t size = word(width); size != 0; size = word(width)) {
        if (size < 1 + width)
            damaged(MemberFault::ext_too_short, width == 2 ? "extsize>=3" : "extsize>=5", size);
        if (size > room - used) damaged(past, expr);
        used += size;
        unsigned char type = 0;
        take(&type, 1);
        const uint64_t data = size - 1 - width;
        std::string* into = named                 ? nullptr
                            : type == NAME_HEADER ? &ext.file
                            : type == DIR_HEADER  ? &ext.dir
                                                  : nullptr;
        if (into == nullptr) {
            pass(data);
            continue;
        }
        const size_t kept = data < NAME_ROOM ? static_cast<size_t>(data) : NAME_ROOM;
        text(kept, *into);
        pass(data - kept);
        if (into == &ext.dir)
            for (char& c : ext.dir)
                if (static_cast<unsigned char>(c) == DIR_END) c = '/';
        name_ = ext.joined();
    }
    return used;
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
    if (b.size() < at + LZH_HEAD_BYTES) return false;
    char method[METHOD_LEN + 1] = {};
    std::memcpy(method, b.data() + at + METHOD_AT, METHOD_LEN);
    return lzh_method_known(method) && b[at + LEVEL_AT] <= LAST_LEVEL;
}

// The walk tests the error indicator where it reads a header size and ends
// only there, just after the test, or where a read met the end of the file,
// which sets no error: a read that failed never passes for the end.
void scan_lzh(FILE* fp, FileTable& table) { Walk(fp, table).run(); }

}  // namespace arcut
