// ZIP records read by the walk, offsets from the signature:
//
// Local file header            Central directory file header   End of central directory
//   0  4  50 4B 03 04            0  4  50 4B 01 02                0  4  50 4B 05 06
//   4  2  version needed         4 24  versions .. sizes          4 16  disks, counts,
//   6  2  flags (bit 3: sizes after the data)
//   8 10  method .. CRC-32
//  18  4  c  compressed size    28  2  n' name length                    size, offset
//  22  4  uncompressed size     30  2  m' extra field length     20  2  comment length
//  26  2  n  name length        32  2  k' comment length         22     comment
//  28  2  m  extra length       34  8  disk, attributes
//  30  n  name                  42  4  L  local header offset
//  30+n m extra field           46     name, extra, comment
//  30+n+m c data
//
// A member takes 30 + n + m + c bytes of local part plus its central header,
// size2 = 46 + n' + m' + k'. The walk counts on the records lying back to back.
// A size of 0xFFFFFFFF stands for one in a Zip64 extra field; the Zip64 end
// record (50 4B 06 06) is none of the three.

#include <string>

#include "common/check.h"
#include "scan/framing.h"
#include "scan/scan.h"
#include "scan/source_io.h"

namespace arcut {

namespace {

constexpr uint32_t LOCAL_SIG = 0x04034B50;
constexpr uint32_t CENTRAL_SIG = 0x02014B50;
constexpr uint32_t END_SIG = 0x06054B50;
constexpr size_t LOCAL_TO_SIZE = 14;  // offsets 4 to 17
constexpr uint32_t LOCAL_FIXED = 30;
constexpr long CENTRAL_TO_LENGTHS = 24;  // offsets 4 to 27
constexpr long LENGTHS_TO_OFFSET = 8;    // offsets 34 to 41
constexpr long END_TO_COMMENT_LEN = 16;  // offsets 4 to 19
constexpr EntryMessages ZIP_MESSAGES = {"out of memory\n", "out of memory!\n"};

struct Walk {
    FILE* fp;
    FileTable& table;
    uint32_t inpos = 0;
    int16_t count2 = 0;
    uint16_t match = 0;
};

// A read that failed leaves its bytes 0: nothing may be taken from them.
void check_read(FILE* fp) { CHECK(!std::ferror(fp), "!ferror(fp)", "Read error\n"); }

// A record cut short by the end of the source means the end record is never
// met, and nothing could be planned from what the table then holds.
void check_not_cut(FILE* fp, const ScanNote& note) {
    check_read(fp);
    CHECK_SOURCE(note, !std::feof(fp), "!feof(fp)", "ZIP file is damaged\n");
}

void local_header(Walk& w) {
    CHECK(w.table.count < MAX_SUB_FILES, "count<MAX_SUB_FILES", "Sorry - Too many files in ZIP\n");
    FileEntry& entry = new_entry(w.table, ZIP_MESSAGES);
    entry.position = w.inpos;
    skip(w.fp, LOCAL_TO_SIZE);
    entry.size = read_u32(w.fp);
    skip(w.fp, 4);  // the uncompressed size
    const uint16_t n = read_u16(w.fp);
    const uint16_t m = read_u16(w.fp);
    entry.size += m;
    check_not_cut(w.fp, w.table.note);
    std::string name;
    read_text(w.fp, n, name);
    set_name(entry, name, ZIP_MESSAGES);
    skip(w.fp, static_cast<off_t>(entry.size));
    entry.size += n + LOCAL_FIXED;
    w.inpos += entry.size;
    entry.subfile = 0;
    ++w.table.count;
}

// The entry whose local header lies at offset L, searched from where the last
// search stopped, going round the table once at most.
FileEntry& matching_entry(Walk& w, uint32_t L) {
    const int count = w.table.count;
    CHECK_SOURCE(w.table.note, count > 0, "file[match]->position==L", "ZIP file is damaged\n");
    for (int tries = 0; tries < count; ++tries) {
        if (w.table[w.match].position == L) return w.table[w.match];
        w.match = static_cast<uint16_t>((w.match + 1) % count);
    }
    source_damaged(w.table.note, "file[match]->position==L", "ZIP file is damaged\n");
}

void central_header(Walk& w) {
    skip(w.fp, CENTRAL_TO_LENGTHS);
    const uint16_t n = read_u16(w.fp);
    const uint16_t m = read_u16(w.fp);
    const uint16_t k = read_u16(w.fp);
    skip(w.fp, LENGTHS_TO_OFFSET);
    const uint32_t L = read_u32(w.fp);
    check_not_cut(w.fp, w.table.note);
    FileEntry& entry = matching_entry(w, L);
    // Each member needs exactly one central header, or one subfile would list
    // it twice and another member would have none.
    CHECK_SOURCE(w.table.note, entry.size2 == 0, "file[match]->size2==0", "ZIP file is damaged\n");
    entry.size2 = ZIP_CENTRAL_FIXED + n + m + k;
    entry.dirpos = w.inpos;
    entry.size += entry.size2;
    skip(w.fp, static_cast<off_t>(n) + m + k);
    w.inpos += entry.size2;
    ++w.count2;
}

void end_record(Walk& w) {
    w.table.eocdpos = w.inpos;
    CHECK_SOURCE(w.table.note, w.table.count == w.count2, "count==count2", "ZIP file is damaged\n");
    skip(w.fp, END_TO_COMMENT_LEN);
    w.table.fsize2 = read_u16(w.fp);
    check_not_cut(w.fp, w.table.note);
}

}  // namespace

bool zip_header_at(Bytes b, size_t at) {
    return b.size() >= at + ZIP_HEAD_BYTES && get_u32(b.data() + at) == LOCAL_SIG;
}

void scan_zip(FILE* fp, FileTable& table) {
    Walk w{fp, table};
    for (;;) {
        unsigned char sig[4];
        const bool whole = std::fread(sig, 1, sizeof sig, fp) == sizeof sig;
        if (!whole) check_read(fp);
        const uint32_t signature = whole ? get_u32(sig) : 0;
        if (signature == LOCAL_SIG) {
            local_header(w);
        } else if (signature == CENTRAL_SIG) {
            central_header(w);
        } else if (signature == END_SIG) {
            end_record(w);  // ends with the test of the error indicator
            return;
        } else {
            check_read(fp);  // a failed read puts the walk out of step with the records
            source_damaged(table.note, "1==0", "ZIP file is damaged\n");
        }
    }
}

}  // namespace arcut
