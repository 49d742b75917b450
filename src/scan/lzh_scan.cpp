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

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/check.h"
#include "scan/scan.h"
#include "scan/source_io.h"

namespace arcut {

namespace {

constexpr size_t HEAD_LEN = 22;  // offsets 0 to 21, read from every header
constexpr size_t METHOD_AT = 2;
constexpr size_t PACKED_AT = 7;
constexpr size_t LEVEL_AT = 20;
constexpr size_t NAME_LEN_AT = 21;  // level 0, 1
constexpr uint32_t NAME_AT = 22;
constexpr uint32_t LEVEL0_AFTER_NAME = 0;  // S >= n + 20: the CRC may be left out
constexpr uint32_t LEVEL1_AFTER_NAME = 5;  // CRC-16, OS id, the size at S
constexpr size_t LEVEL2_TO_EXT = 4;        // offsets 22 to 25
constexpr size_t LEVEL3_TO_EXT = 10;       // offsets 22 to 31
constexpr uint32_t LEVEL2_FIXED = 26;      // up to the first extended header
constexpr uint32_t LEVEL3_FIXED = 32;
constexpr unsigned char NAME_HEADER = 0x01;
constexpr unsigned char DIR_HEADER = 0x02;
constexpr unsigned char DIR_END = 0xFF;
// A name kept of an extended header, longer than any file system's; the
// rest is passed over. A level-3 header could give one of gigabytes.
constexpr size_t NAME_ROOM = 65535;
// An extended header read whole: type, such a name, a size of 32 bits.
constexpr size_t EXT_ROOM = 1 + NAME_ROOM + 4;
constexpr unsigned char LAST_LEVEL = 3;
constexpr EntryMessages LZH_MESSAGES = {"Out of memory\n", "Out of memory!\n",
                                        "Sorry - Too many files in LZH\n"};
constexpr const char* PROBLEMS = "LZH file has problems\n";
constexpr const char* CUT_SHORT = "!feof(fp)";

// Whether the scan reads members of this method: "-lh" and anything, as LZH
// archivers name theirs, or "-lz?-" and "-pm?-" exactly.
bool method_known(const unsigned char* m) {
    if (std::memcmp(m, "-lh", 3) == 0) return true;
    const bool other = std::memcmp(m, "-lz", 3) == 0 || std::memcmp(m, "-pm", 3) == 0;
    return other && m[3] != '\0' && m[4] == '-';
}

// The walk of the source, one member header at a time, each read by its
// level's own reader in as few reads as the layout allows.
class Walk {
public:
    Walk(FILE* fp, FileTable& table) : fp_(fp), table_(table) {
        const off_t length = stream_length(fp);
        // A stream that cannot tell its length ends at the largest offset an entry holds.
        end_ = length < 0 ? UINT32_MAX : static_cast<uint64_t>(length);
    }

    // One turn; false where the archive ends.
    bool member() {
        FileEntry& entry = new_entry(table_, LZH_MESSAGES);
        entry.position = inpos_;
        name_.clear();
        in_header_ = nullptr;
        if (!head()) return false;
        switch (head_[LEVEL_AT]) {
            case 0: base_name(LEVEL0_AFTER_NAME, "hsize>=n+20"); break;
            case 1: level1(); break;
            case 2: level2(); break;
            case LAST_LEVEL: level3(); break;
            default: damaged(Damage::lzh_level, "level<=3", head_[LEVEL_AT]);
        }
        // The data is never read: a member that the source's end cuts short is
        // found by its length.
        const uint64_t size = uint64_t{hsize_} + packed_;
        if (size > end_ - inpos_) damaged(Damage::cut_short, CUT_SHORT);
        entry.size = static_cast<uint32_t>(size);
        set_name(entry, name_, LZH_MESSAGES);
        ++table_.count;
        inpos_ += entry.size;
        pass(size - at_);
        return true;
    }

private:
    FILE* fp_;
    FileTable& table_;
    uint64_t end_;
    uint32_t inpos_ = 0;
    std::vector<unsigned char> ext_;     // the extended header being read
    std::vector<unsigned char> header_;  // levels 2, 3: the rest of the header
    unsigned char rest_[256] = {};       // level 0, 1: the header from offset 22
    // Of the member being read: its first bytes, the bytes of it read or
    // passed, its name so far, its header's length before the data (level 1:
    // before its extended headers; S + 2 or H) and its packed size.
    unsigned char head_[HEAD_LEN] = {};
    uint64_t at_ = 0;
    std::string name_;
    uint32_t hsize_ = 0;
    uint32_t packed_ = 0;
    const unsigned char* in_header_ = nullptr;  // of header_, not yet taken; or none
    size_t left_ = 0;

    // Reads offsets 0 to 21; false where the archive ends.
    bool head() {
        const int hsize = std::getc(fp_);
        CHECK(!std::ferror(fp_), "!ferror(fp)", "Read error\n");
        if (hsize == EOF || hsize == 0) return false;
        // The header checksum (level 2: the header size's high byte). Only the
        // end of the file ends the walk here: after a read error it goes on, and
        // the next turn reports it.
        const int second = std::getc(fp_);
        if (second == EOF && std::feof(fp_)) return false;
        head_[0] = static_cast<unsigned char>(hsize);
        head_[1] = second == EOF ? 0 : static_cast<unsigned char>(second);
        // Bytes missing at the end of the file count as 0.
        at_ = 2;
        const size_t got = take(head_ + 2, HEAD_LEN - 2, false);
        std::fill(head_ + 2 + got, head_ + HEAD_LEN, 0);
        if (!method_known(head_ + METHOD_AT)) {
            constexpr const char* METHOD = "!strncmp(temp,\"-lh\",3)";
            if (std::feof(fp_)) damaged(Damage::cut_short, METHOD);
            source_damaged(table_.note, METHOD, PROBLEMS);
        }
        packed_ = get_u32(head_ + PACKED_AT);
        // No member of a source below 4 GiB can be larger; a wrapped size
        // would pass as a small member and copy the wrong bytes.
        check_source(table_.note,
                     uint64_t{packed_} + static_cast<uint32_t>(hsize) + 2 <= UINT32_MAX,
                     "C+hsize+2<=0xFFFFFFFF", PROBLEMS);
        if (got != HEAD_LEN - 2) damaged(Damage::cut_short, CUT_SHORT);
        return true;
    }

    // Level 0, and level 1 up to its extended headers: offsets 22 to S + 1 in
    // one read, the name, which must end within S, and what follows it. How
    // many bytes that was.
    size_t base_name(uint32_t after_name, const char* expr) {
        hsize_ = head_[0] + 2u;
        const uint32_t n = head_[NAME_LEN_AT];
        const bool fits = NAME_AT + n + after_name <= hsize_;
        const size_t want = fits ? hsize_ - NAME_AT : n;
        const size_t got = take(rest_, want, false);
        name_.assign(reinterpret_cast<const char*>(rest_), std::min<size_t>(got, n));
        if (got != want) damaged(Damage::cut_short, CUT_SHORT);
        if (!fits) damaged(Damage::name_past_header, expr);
        return want;
    }

    void level1() {
        const size_t rest = base_name(LEVEL1_AFTER_NAME, "hsize>=n+25");
        // A long name is in an extended header, the name field left empty.
        extended(get_u16(rest_ + rest - 2), 2, packed_, Damage::ext_past_packed, !name_.empty());
    }

    void level2() {
        hsize_ = get_u16(head_);
        if (hsize_ < LEVEL2_FIXED) damaged(Damage::header_too_small, "hsize>=26", hsize_);
        const bool held = rest_of_header();
        const unsigned char* b = fetch(LEVEL2_TO_EXT);  // CRC-16's high byte, OS id, first size
        extended(get_u16(b + 2), 2, hsize_ - LEVEL2_FIXED, Damage::ext_past_header, false);
        if (!held) damaged(Damage::cut_short, CUT_SHORT);
    }

    void level3() {
        unsigned char b[LEVEL3_TO_EXT];  // CRC-16's high byte, OS id, H, first size
        take(b, sizeof b);
        hsize_ = get_u32(b + 2);
        if (hsize_ < LEVEL3_FIXED) damaged(Damage::header_too_small, "hsize>=32", hsize_);
        // A header longer than any extended header read whole is read as it goes.
        const bool held = hsize_ - LEVEL3_FIXED > EXT_ROOM || rest_of_header();
        extended(get_u32(b + 6), 4, hsize_ - LEVEL3_FIXED, Damage::ext_past_header, false);
        if (!held) damaged(Damage::cut_short, CUT_SHORT);
    }

    // Reads the rest of the header in one read, for fetch to take from;
    // whether the source holds it whole (where not, fetch takes what it holds).
    bool rest_of_header() {
        const size_t want = hsize_ - at_;
        if (header_.size() < want) header_.resize(want);
        in_header_ = header_.data();
        left_ = take(header_.data(), want, false);
        return left_ == want;
    }

    // n bytes of the header: of the rest read already, or read now.
    const unsigned char* fetch(size_t n) {
        if (in_header_ == nullptr) {
            if (ext_.size() < n) ext_.resize(n);
            take(ext_.data(), n);
            return ext_.data();
        }
        if (n > left_) damaged(Damage::cut_short, CUT_SHORT);
        const unsigned char* bytes = in_header_;
        in_header_ += n;
        left_ -= n;
        return bytes;
    }

    // Walks the chain of extended headers from the size of the first, within
    // room bytes, each taken whole unless longer than a kept name; the name
    // is theirs, as the listing shows it, unless the member is named already.
    void extended(uint64_t size, unsigned width, uint64_t room, Damage past, bool named) {
        const char* expr = past == Damage::ext_past_packed ? "extsize<=C" : "extsize<=hsize";
        std::string file, dir;
        uint64_t used = 0;
        while (size != 0) {
            if (size < 1 + width)
                damaged(Damage::ext_too_short, width == 2 ? "extsize>=3" : "extsize>=5", size);
            if (size > room - used) damaged(past, expr);
            used += size;
            const bool whole = size <= EXT_ROOM;
            const size_t kept = whole ? static_cast<size_t>(size) - 1 - width : NAME_ROOM;
            const unsigned char* e = fetch(1 + kept + (whole ? width : 0));
            unsigned char next[4];
            if (!whole) {  // read as it goes
                pass(size - 1 - kept - width);
                take(next, width);
            }
            const unsigned char* n = whole ? e + 1 + kept : next;
            size = width == 2 ? get_u16(n) : get_u32(n);
            if (named || (e[0] != NAME_HEADER && e[0] != DIR_HEADER)) continue;
            std::string& into = e[0] == NAME_HEADER ? file : dir;
            into.assign(reinterpret_cast<const char*>(e + 1), kept);
            if (e[0] == DIR_HEADER)
                std::replace(into.begin(), into.end(), static_cast<char>(DIR_END), '/');
            name_ = dir.empty() || dir.back() == '/' ? dir + file : dir + '/' + file;
        }
    }

    [[noreturn]] void damaged(Damage fault, const char* expr, uint64_t value = 0) {
        // A read that failed is told as one, whatever its bytes looked like.
        CHECK(!std::ferror(fp_), "!ferror(fp)", "Read error\n");
        source_damaged(table_.note, expr, PROBLEMS,
                       {.what = fault,
                        .number = table_.count + 1,
                        .offset = inpos_,
                        .name = name_,
                        .value = value});
    }

    // Reads n bytes of the header, how many there were; where whole, the
    // source ending among them cuts the member short.
    size_t take(void* to, size_t n, bool whole = true) {
        at_ += n;
        const size_t got = std::fread(to, 1, n, fp_);
        if (got != n && whole) damaged(Damage::cut_short, CUT_SHORT);
        return got;
    }
    void pass(uint64_t n) {
        at_ += n;
        skip(fp_, static_cast<off_t>(n));
    }
};

}  // namespace

bool lzh_header_at(Bytes b, size_t at) {
    return b.size() >= at + LZH_HEAD_BYTES && method_known(b.data() + at + METHOD_AT) &&
           b[at + LEVEL_AT] <= LAST_LEVEL;
}

// The walk ends only just after its test of the error indicator, or where a
// read met the end of the file: a read that failed never passes for the end.
void scan_lzh(FILE* fp, FileTable& table) {
    Walk walk(fp, table);
    while (walk.member()) {
    }
}

}  // namespace arcut
