// ZIP records, offsets from the signature:
//
// Local file header            Central directory file header   End of central directory
//   0  4  50 4B 03 04            0  4  50 4B 01 02                0  4  50 4B 05 06
//   4  2  version needed         4  4  versions                   4  2  this disk
//   6  2  flags (bit 3: sizes    8  2  flags                      6  2  directory's disk
//         after the data)       10  6  method, time, date         8  2  headers on this disk
//   8  6  method, time, date    16  4  CRC-32                    10  2  headers in all
//  14  4  CRC-32                20  4  compressed size           12  4  directory size
//  18  4  c  compressed size    24  4  uncompressed size         16  4  directory offset
//  22  4  uncompressed size     28  2  n' name length            20  2  comment length
//  26  2  n  name length        30  2  m' extra field length     22     comment
//  28  2  m  extra length       32  2  k' comment length
//  30  n  name                  34  2  disk number start
//  30+n m extra field           36  6  attributes
//  30+n+m c data                42  4  L  local header offset
//                               46     name, extra, comment
//
// A member takes 30 + n + m + c bytes of local part plus its central header,
// size2 = 46 + n' + m' + k'. The walk counts on the records lying back to back.
//
// Other layouts need the central directory first: a member of flag bit 3,
// whose sizes follow its data in a data descriptor, and the Zip64 records,
// whose fields of 0xFFFFFFFF (0xFFFF) stand for 8-byte (4-byte) values
// elsewhere. The walk hands such a source to the directory scan below.

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "common/check.h"
#include "platform/file_io.h"
#include "scan/archive_format.h"
#include "scan/scan.h"
#include "scan/source_io.h"

namespace arcut {

namespace {

constexpr uint32_t LOCAL_SIG = 0x04034B50;
constexpr uint32_t CENTRAL_SIG = 0x02014B50;
constexpr uint32_t END_SIG = 0x06054B50;
constexpr uint32_t ZIP64_END_SIG = 0x06064B50;
// Leads a data descriptor, and the first part of a split archive.
constexpr uint32_t DESCRIPTOR_SIG = 0x08074B50;
constexpr uint32_t LOCAL_FIXED = 30;
constexpr uint16_t STREAMED = 1u << 3;
const char* const DAMAGED = "ZIP file is damaged\n";
constexpr const char* TOO_MANY = "Sorry - Too many files in ZIP\n";
constexpr EntryMessages ZIP_MESSAGES = {"out of memory\n", "out of memory!\n", TOO_MANY};

// Offsets of the fields read, by record.
namespace local_at {
constexpr size_t flags = 6, crc = 14, csize = 18, usize = 22, n = 26, m = 28;
}
namespace central_at {
constexpr size_t crc = 16, csize = 20, usize = 24, n = 28, m = 30, k = 32, disk = 34, L = 42;
}
constexpr size_t END_COMMENT = 20;

// A little-endian field of width 2, 4 or 8 bytes.
uint64_t get_le(const unsigned char* field, size_t width) {
    return width == 2 ? get_u16(field) : width == 4 ? get_u32(field) : get_u64(field);
}

bool maxed(const unsigned char* field, size_t width) {
    return get_le(field, width) == (width == 2 ? ZIP_MAX16 : ZIP_MAX32);
}

uint32_t central_size(const unsigned char* h) {
    using namespace central_at;
    return ZIP_CENTRAL_FIXED + get_u16(h + n) + get_u16(h + m) + get_u16(h + k);
}

// A failed read leaves its bytes 0: nothing may be taken from them.
void check_read(FILE* fp) { CHECK(!std::ferror(fp), "!ferror(fp)", "Read error\n"); }

bool read_whole(FILE* fp, void* bytes, size_t n) {
    const bool whole = std::fread(bytes, 1, n, fp) == n;
    if (!whole) check_read(fp);
    return whole;
}

bool read_at(FILE* fp, uint64_t at, void* bytes, size_t n) {
    fseeko(fp, static_cast<off_t>(at), SEEK_SET);
    return read_whole(fp, bytes, n);
}

// Up to n bytes, fewer at the end of the file.
std::string read_text(FILE* fp, size_t n) {
    std::string text(n, '\0');
    text.resize(std::fread(text.data(), 1, n, fp));
    return text;
}

[[noreturn]] void split_part(ScanNote& note) {
    note.note(ScanCause::zip_split);
    source_damaged(note, "1==0", DAMAGED);
}

[[noreturn]] void damaged(const ScanNote& note, Damage what, const char* expr = "1==0") {
    source_damaged(note, expr, DAMAGED, {.what = what});
}

// ---------------------------------------------------------------- the end records
//
// The end record lies within the last 22 + 65535 bytes, its comment reaching
// the file's end. A Zip64 end record and its locator may stand before it:
//
// Zip64 end of central directory       Zip64 end of central directory locator
//   0  4  50 4B 06 06                    0  4  50 4B 06 07
//   4  8  size of the rest of it         4  4  disk of the Zip64 end record
//  12  4  versions                       8  8  offset of the Zip64 end record
//  16  4  this disk                     16  4  number of disks
//  20  4  directory's disk
//  24  8  headers on this disk
//  32  8  headers in all
//  40  8  directory size
//  48  8  directory offset
//  56     extensible data

constexpr size_t END_SEARCH = ZIP_END_FIXED + 65535;
constexpr uint32_t LOCATOR_SIG = 0x07064B50;
constexpr size_t LOCATOR_LENGTH = 20;
constexpr size_t ZIP64_END_FIXED = 56;
constexpr uint64_t ZIP64_END_LEAD = 12;  // signature and size

// The last end record whose comment reaches the end of the file, and its offset.
struct EndRecord {
    unsigned char bytes[ZIP_END_FIXED];
    uint64_t at;
};

std::optional<EndRecord> find_end_record(FILE* fp) {
    const off_t length = stream_length(fp);
    if (length < 0) check_read(fp);
    if (length < static_cast<off_t>(ZIP_END_FIXED)) return std::nullopt;
    const size_t tail = static_cast<size_t>(std::min<off_t>(length, END_SEARCH));
    std::vector<unsigned char> bytes(tail);
    const uint64_t from = static_cast<uint64_t>(length) - tail;
    if (!read_at(fp, from, bytes.data(), tail)) return std::nullopt;
    for (size_t p = tail - ZIP_END_FIXED + 1; p-- > 0;) {
        if (get_u32(&bytes[p]) == END_SIG &&
            get_u16(&bytes[p + END_COMMENT]) == tail - p - ZIP_END_FIXED) {
            EndRecord end{{}, from + p};
            std::copy_n(&bytes[p], ZIP_END_FIXED, end.bytes);
            return end;
        }
    }
    return std::nullopt;
}

struct EndFields {
    uint64_t disk, dir_disk, on_disk, headers, size, at;
};

// Each field's offset and width in the end record and in the Zip64 end record.
struct EndField {
    uint64_t EndFields::*value;
    size_t at, width, at64, width64;
};
constexpr EndField END_FIELDS[] = {
    {&EndFields::disk, 4, 2, 16, 4},    {&EndFields::dir_disk, 6, 2, 20, 4},
    {&EndFields::on_disk, 8, 2, 24, 8}, {&EndFields::headers, 10, 2, 32, 8},
    {&EndFields::size, 12, 4, 40, 8},   {&EndFields::at, 16, 4, 48, 8},
};

// End record e's fields, those at their maximum from Zip64 end record z if given.
EndFields end_fields(const unsigned char* e, const unsigned char* z = nullptr) {
    EndFields f{};
    for (const EndField& field : END_FIELDS) {
        const bool wide = z != nullptr && maxed(e + field.at, field.width);
        f.*field.value =
            wide ? get_le(z + field.at64, field.width64) : get_le(e + field.at, field.width);
    }
    return f;
}

bool any_maxed(const unsigned char* h, const auto& fields) {
    return std::any_of(std::begin(fields), std::end(fields),
                       [h](const auto& f) { return maxed(h + f.at, f.width); });
}

// Finds the end records, keeps in the table what the subfiles copy of them
// and returns what they say of the directory, which ends where they begin.
// A split archive's first part (split_marker) has none.
EndFields read_end_records(FILE* fp, FileTable& table, bool split_marker) {
    ScanNote& note = table.note;
    const std::optional<EndRecord> end = find_end_record(fp);
    if (!end) {
        if (split_marker) split_part(note);
        damaged(note, Damage::no_end_record);
    }
    const unsigned char* e = end->bytes;
    EndFields f = end_fields(e);
    uint64_t dir_end = end->at;
    const uint64_t locator_at = end->at - LOCATOR_LENGTH;
    unsigned char locator[LOCATOR_LENGTH];
    // The directory's last bytes may look like a locator: one counts only
    // where the end record's own fields do not say where the directory ends.
    if (end->at >= LOCATOR_LENGTH && read_at(fp, locator_at, locator, sizeof locator) &&
        get_u32(locator) == LOCATOR_SIG && (any_maxed(e, END_FIELDS) || f.at + f.size != end->at)) {
        if (get_u32(locator + 4) != 0 || get_u32(locator + 16) > 1) split_part(note);  // disks
        dir_end = get_u64(locator + 8);
        unsigned char z[ZIP64_END_FIXED];
        if (dir_end > locator_at || locator_at - dir_end < ZIP64_END_FIXED ||
            !read_at(fp, dir_end, z, sizeof z) || get_u32(z) != ZIP64_END_SIG ||
            get_u64(z + 4) != locator_at - dir_end - ZIP64_END_LEAD)
            damaged(note, Damage::no_zip64_end);
        f = end_fields(e, z);
    } else if (any_maxed(e, END_FIELDS)) {
        damaged(note, Damage::no_zip64_end);
    }
    if (f.disk != 0 || f.dir_disk != 0 || f.on_disk != f.headers) split_part(note);
    if (f.at > dir_end || dir_end - f.at != f.size) damaged(note, Damage::directory_misplaced);
    table.eocdpos = static_cast<uint32_t>(end->at);
    table.fsize2 = get_u16(e + END_COMMENT);
    table.end_disks_maxed = maxed(e + 4, 2) || maxed(e + 6, 2);
    return f;
}

// ---------------------------------------------------------------- the directory

constexpr uint16_t ZIP64_EXTRA = 0x0001;

// The data of the extra field's block with the Zip64 tag: its offset in the
// field and its length, each block being a 2-byte tag and a 2-byte length.
struct Block {
    size_t at, length;
};

std::optional<Block> zip64_extra(const unsigned char* extra, size_t m) {
    for (size_t p = 0; m - p >= 4;) {
        const size_t length = get_u16(extra + p + 2);
        if (m - p - 4 < length) break;
        if (get_u16(extra + p) == ZIP64_EXTRA) return Block{p + 4, length};
        p += 4 + length;
    }
    return std::nullopt;
}

// One central directory header, as its Zip64 extra field completes it.
struct Central {
    uint64_t u = 0, c = 0, L = 0, disk = 0;
    uint32_t crc = 0, dirpos = 0, size2 = 0, offset64_at = 0;
};

// The fields of a central header that its Zip64 extra field holds, twice as
// wide and in this order, where they are at their maximum.
struct CentralField {
    uint64_t Central::*value;
    size_t at, width;
};
constexpr CentralField CENTRAL64[] = {{&Central::u, central_at::usize, 4},
                                      {&Central::c, central_at::csize, 4},
                                      {&Central::L, central_at::L, 4},
                                      {&Central::disk, central_at::disk, 2}};

// Ends the scan at damage of c's member, its name read again for the line.
[[noreturn]] void central_damaged(FILE* fp, const ScanNote& note, const Central& c, Damage what,
                                  const char* expr) {
    unsigned char lengths[2];
    std::string name;
    if (read_at(fp, uint64_t{c.dirpos} + central_at::n, lengths, 2)) {
        skip(fp, ZIP_CENTRAL_FIXED - central_at::n - 2);
        name = read_text(fp, get_u16(lengths));
    }
    source_damaged(note, expr, DAMAGED, {.what = what, .name = name.c_str()});
}

// Reads every header of the directory, in one pass over it.
std::vector<Central> read_directory(FILE* fp, ScanNote& note, const EndFields& dir) {
    std::vector<Central> centrals;
    centrals.reserve(static_cast<size_t>(std::min<uint64_t>(dir.headers, MAX_SUB_FILES)));
    std::string tail;
    fseeko(fp, static_cast<off_t>(dir.at), SEEK_SET);
    const uint64_t end = dir.at + dir.size;
    for (uint64_t at = dir.at; at != end;) {
        CHECK(centrals.size() < MAX_SUB_FILES, "count<MAX_SUB_FILES", TOO_MANY);
        unsigned char h[ZIP_CENTRAL_FIXED];
        const bool whole = end - at >= sizeof h && read_whole(fp, h, sizeof h);
        if (!whole || get_u32(h) != CENTRAL_SIG) damaged(note, Damage::not_central);
        const uint32_t size2 = central_size(h);
        if (end - at < size2) damaged(note, Damage::not_central);
        tail.resize(size2 - ZIP_CENTRAL_FIXED);
        if (!read_whole(fp, tail.data(), tail.size())) damaged(note, Damage::not_central);
        Central c{.crc = get_u32(h + central_at::crc),
                  .dirpos = static_cast<uint32_t>(at),
                  .size2 = size2};
        const size_t n = get_u16(h + central_at::n);
        const auto* extra = reinterpret_cast<const unsigned char*>(tail.data()) + n;
        const std::optional<Block> block = zip64_extra(extra, get_u16(h + central_at::m));
        size_t p = block ? block->at : 0;
        for (const CentralField& field : CENTRAL64) {
            c.*field.value = get_le(h + field.at, field.width);
            if (!maxed(h + field.at, field.width)) continue;
            const size_t width = 2 * field.width;
            if (!block || block->at + block->length - p < width)
                central_damaged(fp, note, c, Damage::central_zip64_missing, "1==0");
            if (field.value == &Central::L)
                c.offset64_at = static_cast<uint32_t>(ZIP_CENTRAL_FIXED + n + p);
            c.*field.value = get_le(extra + p, width);
            p += width;
        }
        if (c.disk != 0) split_part(note);
        centrals.push_back(c);
        at += size2;
    }
    if (centrals.size() != dir.headers) damaged(note, Damage::count_differs, "count==count2");
    return centrals;
}

// ---------------------------------------------------------------- the members
//
// Data descriptor, behind the data of a member of flag bit 3; its sizes are
// 8 bytes each where the local header has a Zip64 extra field, and its
// signature is optional (a CRC-32 may equal it):
//   0  4  50 4B 07 08 (or none)
//   4  4  CRC-32
//   8  4  (8) compressed size
//  12  4  (8) uncompressed size

// A member as the directory scan reads it: its local header at inpos, its
// central header c, and the next record at next.
struct Member {
    FILE* fp;
    ScanNote& note;
    const Central& c;
    const Central* following;  // the next member's, if any
    uint64_t inpos, next;
    std::string local_name;

    [[noreturn]] void damaged(Damage what) const {
        source_damaged(note, "1==0", DAMAGED, {.what = what, .name = local_name.c_str()});
    }

    // A wrong offset of the next member's fails this one's end too: that one
    // is blamed where no local header stands at its offset.
    [[noreturn]] void end_damaged(Damage what) const {
        unsigned char sig[4];
        if (following != nullptr &&
            (!read_at(fp, next, sig, sizeof sig) || get_u32(sig) != LOCAL_SIG))
            central_damaged(fp, note, *following, Damage::no_local, "file[match]->position==L");
        damaged(what);
    }
};

bool same_fields(const Central& c, uint32_t crc, uint64_t csize, uint64_t usize) {
    return crc == c.crc && csize == c.c && usize == c.u;
}

// The descriptor from data_end to the next record: of one of its lengths,
// its fields the central header's.
void check_descriptor(const Member& m, uint64_t data_end, bool zip64) {
    const size_t width = zip64 ? 8 : 4;
    const size_t unsigned_length = 4 + 2 * width;
    const uint64_t length = m.next - data_end;
    if (length != unsigned_length && length != unsigned_length + 4)
        m.end_damaged(Damage::no_descriptor);
    unsigned char d[24] = {};
    read_whole(m.fp, d, static_cast<size_t>(length));
    const unsigned char* f = d;
    if (length != unsigned_length) {
        if (get_u32(d) != DESCRIPTOR_SIG) m.end_damaged(Damage::no_descriptor);
        f += 4;
    }
    const uint64_t csize = get_le(f + 4, width), usize = get_le(f + 4 + width, width);
    if (!same_fields(m.c, get_u32(f), csize, usize)) m.end_damaged(Damage::descriptor_differs);
}

// The compressed size that the local header of a member without flag bit 3
// gives, in its Zip64 extra field where its sizes say 0xFFFFFFFF, checked
// with its CRC-32 against the central header's.
uint64_t local_size(const Member& m, const unsigned char* h, const unsigned char* extra,
                    const std::optional<Block>& zip64) {
    uint64_t usize = get_u32(h + local_at::usize);
    uint64_t csize = get_u32(h + local_at::csize);
    if (csize == ZIP_MAX32 || usize == ZIP_MAX32) {
        if (!zip64 || zip64->length < 16) m.damaged(Damage::local_zip64_missing);
        usize = get_u64(extra + zip64->at);
        csize = get_u64(extra + zip64->at + 8);
    }
    if (!same_fields(m.c, get_u32(h + local_at::crc), csize, usize))
        m.damaged(Damage::local_differs);
    return csize;
}

// Reads the member's local header, checks it against its central header,
// passes over its data (and descriptor) to the next record, and adds it.
void read_member(Member& m, FileTable& table) {
    unsigned char h[LOCAL_FIXED];
    if (std::fread(h, 1, sizeof h, m.fp) != sizeof h || get_u32(h) != LOCAL_SIG) {
        check_read(m.fp);
        central_damaged(m.fp, m.note, m.c, Damage::no_local, "file[match]->position==L");
    }
    const uint16_t flags = get_u16(h + local_at::flags), n = get_u16(h + local_at::n),
                   extra_length = get_u16(h + local_at::m);
    std::string rest(size_t{n} + extra_length, '\0');
    read_whole(m.fp, rest.data(), rest.size());  // bytes missing stay 0
    m.local_name = rest.substr(0, n);
    const auto* extra = reinterpret_cast<const unsigned char*>(rest.data()) + n;
    const std::optional<Block> zip64 = zip64_extra(extra, extra_length);
    const bool streamed = (flags & STREAMED) != 0;
    const uint64_t csize = streamed ? m.c.c : local_size(m, h, extra, zip64);
    const uint64_t data_end = m.inpos + LOCAL_FIXED + n + extra_length + csize;
    if (streamed && data_end > m.next) m.end_damaged(Damage::no_descriptor);
    if (!streamed && data_end != m.next) m.end_damaged(Damage::data_astray);
    skip(m.fp, static_cast<off_t>(csize));
    if (streamed) check_descriptor(m, data_end, zip64.has_value());
    FileEntry& entry = new_entry(table, ZIP_MESSAGES);
    entry.position = static_cast<uint32_t>(m.inpos);
    set_name(entry, m.local_name, ZIP_MESSAGES);
    entry.size2 = m.c.size2;
    entry.size = static_cast<uint32_t>(m.next - m.inpos) + entry.size2;
    entry.dirpos = m.c.dirpos;
    entry.offset64_at = m.c.offset64_at;
    ++table.count;
}

// The table made afresh from the central directory. The members lie back to
// back from the first byte (behind a one-part split set's signature) in the
// order of their offsets, the last one ending where the directory begins.
void scan_by_directory(FILE* fp, FileTable& table, bool split_marker) {
    table.count = 0;
    const EndFields dir = read_end_records(fp, table, split_marker);
    std::vector<Central> centrals = read_directory(fp, table.note, dir);
    std::stable_sort(centrals.begin(), centrals.end(),
                     [](const Central& a, const Central& b) { return a.L < b.L; });
    for (size_t i = 1; i < centrals.size(); ++i)
        if (centrals[i].L == centrals[i - 1].L)
            central_damaged(fp, table.note, centrals[i], Damage::offset_twice,
                            "file[match]->size2==0");
    uint64_t inpos = split_marker ? 4 : 0;
    fseeko(fp, static_cast<off_t>(inpos), SEEK_SET);
    for (size_t i = 0; i < centrals.size(); ++i) {
        const Central& c = centrals[i];
        if (i == 0 && c.L != inpos)
            central_damaged(fp, table.note, c, Damage::offset_astray, "file[match]->position==L");
        // Each later one begins where the one before it ends, unless it
        // lies past them all.
        if (c.L >= dir.at)
            central_damaged(fp, table.note, c, Damage::no_local, "file[match]->position==L");
        const Central* following = i + 1 < centrals.size() ? &centrals[i + 1] : nullptr;
        const uint64_t next = following != nullptr ? std::min(following->L, dir.at) : dir.at;
        Member m{fp, table.note, c, following, inpos, next, {}};
        read_member(m, table);
        inpos = next;
    }
}

// ---------------------------------------------------------------- the walk

struct Walk {
    FILE* fp;
    FileTable& table;
    uint32_t inpos = 0;
    int16_t count2 = 0;
    uint16_t match = 0;
};

// The walk's reports of damage, with the line of a split archive's last
// part, which holds no member from its first byte on: its end record names a
// later disk (one of 0xFFFF tells nothing: the disk is in a Zip64 end record).
[[noreturn]] void walk_damaged(Walk& w, const char* expr) {
    const auto later_disk = [](uint64_t disk) { return disk != 0 && disk != ZIP_MAX16; };
    if (const std::optional<EndRecord> end = find_end_record(w.fp)) {
        const EndFields f = end_fields(end->bytes);
        if (later_disk(f.disk) || later_disk(f.dir_disk)) w.table.note.note(ScanCause::zip_split);
    }
    source_damaged(w.table.note, expr, DAMAGED);
}

// Reads record h past its signature. One cut short by the end of the source
// means the end record is never met, and nothing could be planned from what
// the table then holds.
void read_record(Walk& w, unsigned char* h, size_t size) {
    ignore_result(std::fread(h + 4, 1, size - 4, w.fp));
    check_read(w.fp);
    if (std::feof(w.fp)) walk_damaged(w, "!feof(fp)");
}

// False for a member whose sizes are not in its local header: the source
// needs the directory scan.
bool local_header(Walk& w) {
    using namespace local_at;
    FileEntry& entry = new_entry(w.table, ZIP_MESSAGES);
    entry.position = w.inpos;
    unsigned char h[LOCAL_FIXED] = {};
    read_record(w, h, LOCAL_FIXED);
    entry.size = get_u32(h + csize) + get_u16(h + m);
    if ((get_u16(h + flags) & STREAMED) != 0 || maxed(h + csize, 4) || maxed(h + usize, 4))
        return false;
    set_name(entry, read_text(w.fp, get_u16(h + n)), ZIP_MESSAGES);
    skip(w.fp, static_cast<off_t>(entry.size));
    entry.size += get_u16(h + n) + LOCAL_FIXED;
    w.inpos += entry.size;
    ++w.table.count;
    return true;
}

// The entry whose local header lies at offset L, searched from where the last
// search stopped, going round the table once at most (an empty one not at all).
FileEntry& matching_entry(Walk& w, uint32_t L) {
    const int count = w.table.count;
    for (int tries = 0; tries < count; ++tries) {
        if (w.table[w.match].position == L) return w.table[w.match];
        w.match = static_cast<uint16_t>((w.match + 1) % count);
    }
    walk_damaged(w, "file[match]->position==L");
}

// False for a header with a field in a Zip64 extra field: the source needs
// the directory scan.
bool central_header(Walk& w) {
    using namespace central_at;
    unsigned char h[ZIP_CENTRAL_FIXED] = {};
    read_record(w, h, ZIP_CENTRAL_FIXED);
    if (any_maxed(h, CENTRAL64)) return false;
    FileEntry& entry = matching_entry(w, get_u32(h + L));
    // Each member needs exactly one central header, or one subfile would list
    // it twice and another member would have none.
    if (entry.size2 != 0) walk_damaged(w, "file[match]->size2==0");
    entry.size2 = central_size(h);
    entry.dirpos = w.inpos;
    entry.size += entry.size2;
    skip(w.fp, static_cast<off_t>(entry.size2 - ZIP_CENTRAL_FIXED));
    w.inpos += entry.size2;
    ++w.count2;
    return true;
}

void end_record(Walk& w) {
    w.table.eocdpos = w.inpos;
    if (w.table.count != w.count2) walk_damaged(w, "count==count2");
    unsigned char e[ZIP_END_FIXED] = {};
    read_record(w, e, ZIP_END_FIXED);
    w.table.fsize2 = get_u16(e + END_COMMENT);
    // Its disk numbers go into every subfile, which would claim to be a part.
    const EndFields f = end_fields(e);
    if (f.disk != 0 || f.dir_disk != 0) split_part(w.table.note);
}

}  // namespace

bool zip_header_at(Bytes b, size_t at) {
    return b.size() >= at + ZIP_HEAD_BYTES && get_u32(b.data() + at) == LOCAL_SIG;
}

void scan_zip(FILE* fp, FileTable& table) {
    Walk w{fp, table};
    for (;;) {
        unsigned char sig[4];
        const bool whole = read_whole(fp, sig, sizeof sig);
        const uint32_t signature = whole ? get_u32(sig) : 0;
        if (signature == END_SIG) return end_record(w);  // ends with the error indicator's test
        if (signature == LOCAL_SIG && local_header(w)) continue;
        if (signature == CENTRAL_SIG && central_header(w)) continue;
        // A split archive's first part: the descriptor's signature, a local header.
        const bool split = signature == DESCRIPTOR_SIG && w.inpos == 0 && read_u32(fp) == LOCAL_SIG;
        if (split || signature == LOCAL_SIG || signature == CENTRAL_SIG ||
            signature == ZIP64_END_SIG)
            return scan_by_directory(fp, table, split);
        check_read(fp);  // a failed read puts the walk out of step with the records
        walk_damaged(w, "1==0");
    }
}

}  // namespace arcut
