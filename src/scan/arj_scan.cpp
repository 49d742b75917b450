// ARJ headers, offsets from the header's first byte. B is the basic header
// size, F the first header size, C the compressed size, P the file-spec
// position, E the first extended header size.
//
// Main header:
//   0   2  header id 0xEA60
//   2   2  B: bytes 4 .. end of the archive comment's 0
//   4   4  first header size, archiver version, minimum version, host OS (passed over)
//   8   1  flags: 0x04 another volume follows                      (read)
//   9 B-5  further fixed fields, archive name, comment             (passed over)
//   4+B 4  basic header CRC                                          (not verified)
//   8+B 2  E (0 when there is no extended header; another is told)
//  10+B E  extended header
//
// Local header (one per member):
//   0   2  header id 0xEA60
//   2   2  B (0 in the end marker 60 EA 00 00)
//   4   1  F: bytes 4 .. the start of the name
//   5   3  versions, host OS                                      (passed over)
//   8   1  flags: 0x04 goes on in the next volume, 0x08 begins in the one
//          before                                                 (read)
//   9   7  method, file type, reserved, time                      (passed over)
//  16   4  C
//  20   8  original size, CRC-32 of the data                      (passed over)
//  28   2  P: where the file-name part starts in the name
//  30 F-26 access mode, host data, extra data                     (passed over)
//  4+F     name (directory part, then file-name part), 0; then comment, 0
//   4+B 4  basic header CRC;  8+B 2  E;  10+B E  extended header
//  10+B+E C  compressed data
//
// A member occupies B + 10 + E + C bytes, the main header B + 10 + E.

#include <string>

#include "common/check.h"
#include "scan/scan.h"
#include "scan/source_io.h"

namespace arcut {

namespace {

constexpr uint16_t HEADER_ID = 0xEA60;
constexpr long MAIN_UNUSED = 2;  // first header size and archiver version
constexpr long CRC_SIZE = 4;
constexpr long F_TO_FLAGS = 3;     // offsets 5 to 7
constexpr long FLAGS_TO_C = 7;     // offsets 9 to 15
constexpr uint32_t FLAGS_AT = 8;   // in both headers
constexpr long C_TO_P = 8;         // offsets 20 to 27
constexpr int P_END = 30;          // the fixed fields end here
constexpr uint32_t NAME_BASE = 4;  // F and B both count from offset 4
constexpr const char* TOO_MANY = "Sorry - Too many files in ARJ\n";
constexpr EntryMessages MAIN_MESSAGES = {"Out of memory\n", "Out of memory!\n", TOO_MANY};
constexpr EntryMessages MEMBER_MESSAGES = {"out of memory\n", "out of memory!\n", TOO_MANY};
constexpr int VOLUME_FLAG = 0x04;
constexpr int CONTINUED_FLAG = 0x08;

// Reads a 0-terminated text of the basic header into text (none: passes it
// over). The header's end counts as the file's end: a text without its 0 can
// neither run into the data nor keep the walk waiting for a 0 never coming.
void read_header_text(FILE* fp, uint32_t& hpos, uint32_t hend, std::string* text,
                      const ScanNote& note) {
    for (;;) {
        const int c = hpos++ < hend ? std::getc(fp) : EOF;
        if (c == EOF) CHECK(!std::ferror(fp), "!ferror(fp)", "read error\n");
        check_source(note, c != EOF, "c!=EOF", "ARJ local hdr file is corrupt\n");
        if (c == 0) return;
        if (text != nullptr) text->push_back(static_cast<char>(c));
    }
}

// A flags byte, 0 where the file has none there.
int read_flags(FILE* fp) {
    const int flags = std::getc(fp);
    return flags == EOF ? 0 : flags;
}

// Returns whether the main header says another volume follows.
bool scan_main_header(FILE* fp, FileTable& table) {
    FileEntry& entry = new_entry(table, MAIN_MESSAGES);
    set_name(entry, "HEADER", MAIN_MESSAGES);
    entry.subfile = 1;
    const uint16_t hsize = read_u16(fp);
    check_source(table.note, hsize == HEADER_ID, "hsize==0xEA60",
                 "ARJ main header file is corrupt\n");
    const uint16_t B = read_u16(fp);
    read_u16(fp);           // first header size, archiver version
    skip(fp, MAIN_UNUSED);  // minimum version, host OS
    // Where B leaves no room for the flags, the walk passes over B bytes
    // as it always does, and no volume is seen.
    const bool has_flags = B > FLAGS_AT - NAME_BASE;
    const int flags = has_flags ? read_flags(fp) : 0;
    skip(fp, static_cast<off_t>(B) - 2 * MAIN_UNUSED + CRC_SIZE - (has_flags ? 1 : 0));
    // An extended header is followed by its CRC and by further ones up to a
    // size of 0, which the walk does not pass over: it then loses step.
    const uint16_t E = read_u16(fp);
    if (E != 0) table.note.note(ScanCause::arj_extended);
    skip(fp, E);
    entry.size = static_cast<uint16_t>(B + E + 10);
    table.count = 1;
    return (flags & VOLUME_FLAG) != 0;
}

}  // namespace

// A volume of a multi-volume archive ends the walk at its first member:
// a member cut at a volume's end cannot be cut into whole subfiles. The walk
// ends only just after its test of the error indicator.
void scan_arj(FILE* fp, FileTable& table) {
    const bool volume = scan_main_header(fp, table);
    uint32_t inpos = table[MAIN_HEADER].size;
    std::string temp;
    for (;;) {
        FileEntry& entry = new_entry(table, MEMBER_MESSAGES);
        entry.position = inpos;
        const uint16_t id = read_u16(fp);
        check_source(table.note, id == HEADER_ID, "hsize==0xEA60",
                     "ARJ local hdr file is corrupt\n");
        const uint16_t B = read_u16(fp);
        const int F = std::getc(fp);
        CHECK(!std::ferror(fp), "!ferror(fp)", "read error\n");
        if (F == EOF || F == 0) {
            if (volume) table.note.refusal = ScanCause::arj_volume;
            return;
        }
        skip(fp, F_TO_FLAGS);
        // A member that goes on in the next volume while the main header says
        // nothing of one is the first volume's, as arj reads it.
        const int flags = read_flags(fp);
        if (volume || (flags & (VOLUME_FLAG | CONTINUED_FLAG)) != 0) {
            CHECK(!std::ferror(fp), "!ferror(fp)", "read error\n");
            const bool later = (flags & CONTINUED_FLAG) != 0;
            table.note.refusal = later ? ScanCause::arj_later_volume : ScanCause::arj_volume;
            return;
        }
        skip(fp, FLAGS_TO_C);
        const uint32_t C = read_u32(fp);
        skip(fp, C_TO_P);
        const uint16_t P = read_u16(fp);
        skip(fp, static_cast<off_t>(F) + P - (P_END - static_cast<off_t>(NAME_BASE)));
        uint32_t hpos = NAME_BASE + static_cast<uint32_t>(F) + P;
        const uint32_t hend = NAME_BASE + B;
        temp.clear();
        read_header_text(fp, hpos, hend, &temp, table.note);
        set_name(entry, temp, MEMBER_MESSAGES);
        read_header_text(fp, hpos, hend, nullptr, table.note);  // the comment
        skip(fp, CRC_SIZE);
        const uint16_t E = read_u16(fp);
        if (E != 0) table.note.note(ScanCause::arj_extended);
        entry.size = static_cast<uint16_t>(B + 4) + C + E + 6;
        inpos += entry.size;
        ++table.count;
        skip(fp, static_cast<off_t>(static_cast<uint32_t>(C + E)));
    }
}

// A main header: the id, a basic header size that an archiver writes, and
// the file type 2 at offset 10.
bool arj_header_at(Bytes b, size_t at) {
    constexpr size_t TYPE_AT = 10;
    constexpr unsigned char MAIN_HEADER_TYPE = 2;
    constexpr uint16_t LARGEST_B = 2600;
    if (b.size() < at + ARJ_HEAD_BYTES || get_u16(b.data() + at) != HEADER_ID) return false;
    const uint16_t B = get_u16(b.data() + at + 2);
    return B > TYPE_AT && B <= LARGEST_B && b[at + TYPE_AT] == MAIN_HEADER_TYPE;
}

}  // namespace arcut
