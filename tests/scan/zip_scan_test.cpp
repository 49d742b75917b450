/*
 * Builds ZIP archives record by record with ZipBytes, runs scan_zip over them and compares the
 * table, or the check that ended the scan, with offsets noted while building. The builder returns
 * where a record begins, so records are appended in file order and a member's block is expected to
 * end where the next one starts. Damage is made by patching a copy of a sound archive at a known
 * field. Tests of the told cause hang a ToldDamage on the table's note before the scan and read it
 * afterwards.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "scan/scan.h"
#include "support/checks.h"
#include "support/temp_file.h"
#include "support/zip_bytes.h"
#include "told_damage.h"

namespace arcut {
namespace {

using test::TempFile;
using test::Told;
using test::ZipBytes;

const std::string DAMAGED = "ZIP file is damaged\n";

// Catches a failed check just long enough to close the stream, then throws it again, so callers
// can wrap this in failed_check or expect_check. In a test that expects success the exception goes
// uncaught and fails that test.
void scan(const std::string& bytes, FileTable& table) {
    TempFile source(bytes);
    FILE* fp = source.open();
    ASSERT_NE(fp, nullptr);
    const auto failure = test::failed_check([&] { scan_zip(fp, table); });
    std::fclose(fp);
    if (failure) throw *failure;
}

// Scans bytes that must end in the named check.
void expect_check(const std::string& bytes, const std::string& expr, const std::string& msg) {
    FileTable table;
    test::expect_check([&] { scan(bytes, table); }, expr, msg);
}

TEST(ZipScan, ExampleMember) {
    ZipBytes zip;
    const uint32_t a = zip.local("A.TXT", 100);
    // 30 bytes of fixed local header, 5 of name and 100 of data. The central header adds 46 + 5 =
    // 51, so the entry's size is 135 + 51 = 186.
    EXPECT_EQ(zip.size(), 135u);
    zip.central("A.TXT", a);
    const uint32_t end = zip.end();
    FileTable table;
    scan(zip.bytes, table);
    ASSERT_EQ(table.count, 1);
    EXPECT_EQ(table[0].position, 0u);
    EXPECT_EQ(table[0].size2, 51u);
    EXPECT_EQ(table[0].size, 186u);
    EXPECT_EQ(table[0].dirpos, 135u);
    EXPECT_EQ(table[0].subfile, 0);
    EXPECT_STREQ(table[0].name.get(), "A.TXT");
    EXPECT_EQ(table.eocdpos, end);
    EXPECT_EQ(table.fsize2, 0);
}

// The central directory may list the members in any order; the match index
// carries over and wraps from the last entry to the first.
TEST(ZipScan, CentralDirectoryInAnotherOrder) {
    // Each row lists member indexes in directory order. For {2, 0, 1} the search passes entry 1 to
    // reach entry 2, then has to come round to entry 0.
    const std::vector<std::vector<int>> orders = {{2, 0, 1}, {1, 2, 0}, {2, 1, 0}, {0, 2, 1}};
    for (const auto& order : orders) {
        SCOPED_TRACE(testing::PrintToString(order));
        ZipBytes zip;
        std::vector<uint32_t> at;
        // The blocks are 42, 52 and 62 bytes long, which puts the members at 0, 42 and 94 and the
        // directory at 156.
        for (int i = 0; i < 3; ++i) at.push_back(zip.local("M" + std::to_string(i), 10u * (i + 1)));
        std::vector<uint32_t> dirpos(3);
        for (int i : order) {
            // Indexed by member, not by place in the directory, and taken before the header is
            // appended. For {2, 0, 1} member 2's header is at 156, member 0's at 156 + 50 = 206
            // and member 1's at 206 + 48 = 254.
            dirpos[i] = zip.size();
            // an extra field of i bytes tells the headers apart
            zip.central("M" + std::to_string(i), at[i], static_cast<uint16_t>(i));
        }
        zip.end();
        FileTable table;
        scan(zip.bytes, table);
        ASSERT_EQ(table.count, 3);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(table[i].position, at[i]);
            EXPECT_EQ(table[i].dirpos, dirpos[i]);
            EXPECT_EQ(table[i].size2, 48u + i);
            EXPECT_EQ(table[i].size, 32u + 10u * (i + 1) + 48u + i);
        }
    }
}

// The local header's own extra field counts in the local part and the
// central one in size2; the names are the local headers'.
TEST(ZipScan, LocalAndCentralFieldsCountedApart) {
    // Name, extra field and comment lengths all differ, so a length counted in the wrong part
    // shows: size2 is 46 + 11 + 9 + 13 = 79 and size is 30 + 9 + 28 + 7 + 79 = 153.
    ZipBytes zip;
    const uint32_t a = zip.local("local.txt", 7, 28);
    zip.central("CENTRAL.TXT", a, 9, 13);
    zip.end();
    FileTable table;
    scan(zip.bytes, table);
    ASSERT_EQ(table.count, 1);
    EXPECT_STREQ(table[0].name.get(), "local.txt");
    EXPECT_EQ(table[0].size2, 46u + 11 + 9 + 13);
    EXPECT_EQ(table[0].size, 30u + 9 + 28 + 7 + table[0].size2);
}

TEST(ZipScan, ArchiveCommentLengthAndEndOffset) {
    ZipBytes zip;
    // The inner call runs first, so the file holds A's local and central headers, then B's: the
    // walk accepts a central header between two local ones.
    zip.central("A", zip.local("A", 3));
    zip.central("B", zip.local("B", 4));
    // A length of 300 (0x012C) needs both bytes of the comment length field, so a reader of one
    // byte, or of the bytes swapped, is found out.
    const uint32_t end = zip.end(std::string(300, 'c'));
    FileTable table;
    // Bytes behind the end record are ignored here, where no member has flag bit 3; the same kind
    // of tail on a streamed source is damage, as DamageToldWithItsMember shows.
    scan(zip.bytes + "ignored trailing bytes", table);
    EXPECT_EQ(table.count, 2);
    EXPECT_EQ(table.fsize2, 300);
    EXPECT_EQ(table.eocdpos, end);
}

TEST(ZipScan, OnlyAnEndRecordGivesAnEmptyTable) {
    ZipBytes zip;
    zip.end();
    FileTable table;
    scan(zip.bytes, table);
    EXPECT_EQ(table.count, 0);
    EXPECT_EQ(table.eocdpos, 0u);
}

// Three checks share the work: the offset must match an entry, that entry must have no central
// header yet (its size2 is still 0), and at the end the two counts must agree.
TEST(ZipScan, CentralHeaderMustNameExactlyOneMember) {
    {
        SCOPED_TRACE("offset of no member");
        ZipBytes zip;
        zip.local("A", 5);
        zip.central("A", 999);
        zip.end();
        expect_check(zip.bytes, "file[match]->position==L", DAMAGED);
    }
    {
        SCOPED_TRACE("before any local header");
        ZipBytes zip;
        zip.central("A", 0);
        zip.end();
        expect_check(zip.bytes, "file[match]->position==L", DAMAGED);
    }
    {
        SCOPED_TRACE("the same member twice");
        ZipBytes zip;
        const uint32_t a = zip.local("A", 5);
        zip.local("B", 5);
        zip.central("A", a);
        // With two local and two central headers the counts agree, so only the size2 check can
        // tell that B was left out and A named twice.
        zip.central("A", a);
        zip.end();
        expect_check(zip.bytes, "file[match]->size2==0", DAMAGED);
    }
    {
        SCOPED_TRACE("one central header too few");
        ZipBytes zip;
        const uint32_t a = zip.local("A", 5);
        zip.local("B", 5);
        zip.central("A", a);
        zip.end();
        expect_check(zip.bytes, "count==count2", DAMAGED);
    }
}

// Any record the walk does not know, or a signature cut short, is damage.
TEST(ZipScan, UnknownRecordsAreDamage) {
    // Member and directory are built apart so that a case can put a record between them, or leave
    // the directory off.
    ZipBytes member;
    const uint32_t a = member.local("A", 5);
    ZipBytes dir;
    dir.central("A", a);
    dir.end();
    // A signed descriptor of 16 bytes: signature, CRC-32 and two 32-bit sizes. It is unknown here
    // because the member ahead of it does not have flag bit 3.
    const std::string descriptor = std::string("PK\x07\x08", 4) + std::string(12, '\0');
    const std::string signature_record = std::string("PK\x05\x05", 4) + std::string(2, '\0');
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty source", ""},
        {"bytes ahead of the first header", "MZ" + member.bytes + dir.bytes},
        {"end right after the member data", member.bytes},
        {"signature cut short", member.bytes + "PK\x01"},
        {"data descriptor", member.bytes + descriptor + dir.bytes},
        {"digital signature record", member.bytes + signature_record + dir.bytes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expect_check(c.bytes, "1==0", DAMAGED);
    }
}

// Overwrites four bytes in place, low byte first. The string must already reach at + 4, since
// operator[] does not check or grow it.
void put_u32_at(std::string& bytes, uint32_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

void put_u16_at(std::string& bytes, uint32_t at, uint16_t v) {
    bytes[at] = static_cast<char>(v & 0xFF);
    bytes[at + 1] = static_cast<char>(v >> 8);
}

uint32_t u32_at(const std::string& bytes, uint32_t at) {
    uint32_t v = 0;
    // Works down from the highest byte, so 50 4B 07 08 gives 0x08074B50. The cast keeps a byte
    // past 0x7F from being sign-extended over the bytes already gathered.
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

// An entry as the table should hold it: its block runs from position to
// end, and its central header of size2 bytes stands at dirpos.
struct Expected {
    std::string name;
    uint32_t position, end, dirpos, size2;
    // Where the 64-bit local header offset stands, counted from the start of the central header; 0
    // when the offset is in the ordinary 32-bit field.
    uint32_t offset64_at = 0;
};

void expect_entries(const FileTable& table, const std::vector<Expected>& want) {
    // Ends the helper on a count mismatch, so the loop cannot index want past its end.
    ASSERT_EQ(table.count, static_cast<int>(want.size()));
    for (int k = 0; k < table.count; ++k) {
        const Expected& e = want[static_cast<size_t>(k)];
        SCOPED_TRACE(e.name);
        EXPECT_STREQ(table[k].name.get(), e.name.c_str());
        EXPECT_EQ(table[k].position, e.position);
        // An entry's size covers both parts to be cut: the local block, including a descriptor
        // behind the data, and the central header.
        EXPECT_EQ(table[k].size, e.end - e.position + e.size2);
        EXPECT_EQ(table[k].dirpos, e.dirpos);
        EXPECT_EQ(table[k].size2, e.size2);
        EXPECT_EQ(table[k].offset64_at, e.offset64_at);
        EXPECT_EQ(table[k].subfile, 0);
    }
}

// Members of flag bit 3 take their sizes from the central directory, and
// the descriptor behind their data is part of their block, whichever of
// its four lengths it has. The directory lists them in another order.
TEST(ZipScan, StreamedMembersFoundThroughTheDirectory) {
    // The descriptor is 12 bytes unsigned or 16 signed, and 20 or 24 with Zip64 sizes. When the
    // CRC-32 is 0x08074B50, an unsigned descriptor also begins with the signature's bytes, so
    // those four bytes alone cannot tell which length it has.
    const struct {
        const char* what;
        uint32_t crc;
        bool b_streamed, b_signed, c_signed, zip64;
    } cases[] = {
        {"signed descriptors", 0xCAFEF00D, true, true, true, false},
        {"unsigned descriptors", 0xCAFEF00D, true, false, false, false},
        {"a CRC-32 equal to the descriptor's signature", 0x08074B50, true, false, true, false},
        {"Zip64 descriptors", 0xCAFEF00D, true, true, false, true},
        {"flag bit 3 on the last member only", 0xCAFEF00D, false, false, true, false},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.what);
        ZipBytes zip;
        zip.crc = t.crc;
        const uint32_t a = zip.local("plain", 5);
        const uint32_t b = t.b_streamed ? zip.streamed("bee", 7, t.b_signed, t.zip64)
                                        : zip.local("bee", 7);
        const uint32_t c = zip.streamed("sea", 300, t.c_signed, t.zip64);
        // Taken before the first central header is written: it is the end of the last member's
        // block, its descriptor included.
        const uint32_t dir = zip.size();
        const uint32_t c_dir = zip.central_of("sea", c, 300);
        const uint32_t a_dir = zip.central_of("plain", a, 5);
        const uint32_t b_dir = zip.central_of("bee", b, 7);
        const uint32_t end = zip.end("comment");
        FileTable table;
        scan(zip.bytes, table);
        // Entries come in the order of the local headers, though the directory lists sea, plain,
        // bee. A name of 3 letters gives a size2 of 46 + 3 = 49.
        expect_entries(table, {{"plain", a, b, a_dir, 51},
                               {"bee", b, c, b_dir, 49},
                               {"sea", c, dir, c_dir, 49}});
        EXPECT_EQ(table.eocdpos, end);
        EXPECT_EQ(table.fsize2, 7);
        EXPECT_FALSE(table.end_disks_maxed);
    }
}

// Zip64 records of small archives: the sizes, offsets and disks at their
// maximum stand in the Zip64 extra fields and the Zip64 end record, which
// lies with its locator between the directory and the end record.
TEST(ZipScan, Zip64RecordsOfSmallArchives) {
    using Z = test::Zip64Fields;
    const struct {
        const char* what;
        bool local64;
        // The Zip64 fields of the two central headers: which values move into the extra field, and
        // for A in one row a block of 9 bytes ahead of it.
        Z a, b;
        // The numbers are field offsets in the end record: 4 and 6 the disks, 8 and 10 the counts,
        // 12 the directory's size and 16 its offset.
        std::vector<int> maxed;  // end record fields; none: no Zip64 end record
        bool zip64_end;
    } cases[] = {
        {"sizes in the local extra field (zip reading standard input)", true, {}, {}, {}, false},
        {"zip -fz", true, {true}, {true}, {16}, true},
        {"a Zip64 end record of fields as they stand (past a count limit)", false, {}, {}, {},
         true},
        {"every end record field at its maximum", false, {}, {}, {4, 6, 8, 10, 12, 16}, true},
        {"offsets in the extra field, behind another block", false, {true, true, true, false, 9},
         {false, false, true}, {}, false},
        {"a disk in the extra field", false, {false, false, false, true}, {true, false, true, true},
         {}, false},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.what);
        ZipBytes zip;
        const uint32_t a = t.local64 ? zip.local64("A", 20) : zip.local("A", 20);
        const uint32_t b = zip.local64("B", 30);
        const uint32_t dir = zip.size();
        const uint32_t a_dir = zip.central_of("A", a, 20, t.a);
        const uint32_t b_dir = zip.central_of("B", b, 30, t.b);
        // Measured rather than computed, since the extra fields differ by row. B's length has to
        // be taken before the end records are appended, while the archive still ends with the
        // directory.
        const uint32_t a_size2 = b_dir - a_dir;
        const uint32_t b_size2 = zip.size() - b_dir;
        const uint32_t end = t.zip64_end ? zip.end64(t.maxed) : zip.end();
        FileTable table;
        scan(zip.bytes, table);
        // Fixed header, one-letter name, block ahead, 4 bytes of extra field id and length, then 8
        // for each size that precedes the offset. With both sizes and the 9-byte block this is 46
        // + 1 + 9 + 4 + 16 = 76. A disk number follows the offset and does not move it.
        const uint32_t a64 = t.a.offset ? 46 + 1 + t.a.before + 4 + 8 * (t.a.u + t.a.c) : 0;
        // No row puts a block ahead of B's Zip64 field, so that term is left out: 51 with the
        // offset alone, 59 with one size before it.
        const uint32_t b64 = t.b.offset ? 46 + 1 + 4 + 8 * (t.b.u + t.b.c) : 0;
        expect_entries(table, {{"A", a, b, a_dir, a_size2, a64}, {"B", b, dir, b_dir, b_size2, b64}});
        EXPECT_EQ(table.eocdpos, end);
        // The flag is expected only in the row that sets the disk fields to their maximum, the one
        // whose list begins with 4; the test for empty guards front().
        EXPECT_EQ(table.end_disks_maxed, !t.maxed.empty() && t.maxed.front() == 4);
    }
}

// A split archive of one part holds the whole archive behind the split
// signature, its offsets counting the signature: its members are cut.
TEST(ZipScan, OnePartSplitArchiveIsCut) {
    ZipBytes zip;
    // Put in before the first member, so that the offsets the builder returns, and the directory
    // then records, count these 4 bytes and A begins at 4.
    zip.bytes = std::string("PK\x07\x08", 4);
    const uint32_t a = zip.local("A", 10);
    const uint32_t b = zip.streamed("B", 20);
    const uint32_t dir = zip.size();
    const uint32_t a_dir = zip.central_of("A", a, 10);
    const uint32_t b_dir = zip.central_of("B", b, 20);
    zip.end();
    FileTable table;
    scan(zip.bytes, table);
    ASSERT_EQ(a, 4u);
    expect_entries(table, {{"A", a, b, a_dir, 47}, {"B", b, dir, b_dir, 47}});
}

// A streamed source: "A" with a signed descriptor, "B" plain, "C" with an
// unsigned descriptor, each changed as a case needs.
struct Streamed {
    ZipBytes zip;
    uint32_t a, b, c, dir, a_dir, b_dir, c_dir, end;
    // A's signed descriptor is the last 16 bytes before B. This holds only for a source built with
    // a_descriptor true; without it these bytes belong to A's header and data.
    uint32_t a_descriptor() const { return b - 16; }
    // C's unsigned descriptor is the last 12 bytes before the directory: CRC-32 at 0, compressed
    // size at 4, uncompressed size at 8.
    uint32_t c_descriptor() const { return dir - 12; }
};

// With zip64_end the end record's directory offset is at its maximum, so the real one has to come
// from the Zip64 end record. Without a_descriptor, A claims a descriptor that is not there.
Streamed streamed_source(bool zip64_end = false, bool a_descriptor = true) {
    Streamed s;
    if (a_descriptor) {
        s.a = s.zip.streamed("A", 7);
    } else {
        s.a = s.zip.local("A", 7);
        // Offset 6 is the low byte of the local header's flags, and 0x08 is bit 3.
        s.zip.bytes[s.a + 6] = '\x08';
    }
    s.b = s.zip.local("B", 5);
    s.c = s.zip.streamed("C", 3, false);
    s.dir = s.zip.size();
    s.a_dir = s.zip.central_of("A", s.a, 7);
    s.b_dir = s.zip.central_of("B", s.b, 5);
    s.c_dir = s.zip.central_of("C", s.c, 3);
    s.end = zip64_end ? s.zip.end64({16}) : s.zip.end();
    return s;
}

// Takes the bytes by value and returns the changed copy, so the cases of a table can share one
// sound source.
std::string changed(std::string bytes, uint32_t at, uint32_t v) {
    put_u32_at(bytes, at, v);
    return bytes;
}

std::string changed16(std::string bytes, uint32_t at, uint16_t v) {
    put_u16_at(bytes, at, v);
    return bytes;
}

// Adds modulo 2^32, so -4u takes 4 away. On two adjacent 16-bit fields the sum can carry from the
// lower into the upper, which one split archive case uses.
std::string plus(const std::string& bytes, uint32_t at, uint32_t d) {
    return changed(bytes, at, u32_at(bytes, at) + d);
}

// Number, offset and value stay 0, and Told's comparison covers them too, so a note that filled
// them in would not match.
Told member_told(const char* name, Damage what) { return {ScanCause::none, what, 0, 0, name}; }

Told archive_told(Damage what) { return {ScanCause::none, what}; }

// Records that contradict each other are damage: the check of the walk
// whose assumption they break, after its note tells the member and what is
// wrong with it.
TEST(ZipScan, DamageToldWithItsMember) {
    const Streamed s = streamed_source();
    const Streamed z64 = streamed_source(true);
    const std::string& bytes = s.zip.bytes;
    // A plain member with its sizes in the local Zip64 extra field. That field begins at 30 + 1 =
    // 31: its id there, its length at 33, and two 64-bit sizes at 35 and 43.
    ZipBytes stdin_member;
    stdin_member.local64("A", 20);
    const uint32_t stdin_dir = stdin_member.size();
    stdin_member.central_of("A", 0, 20);
    stdin_member.end();
    ZipBytes central64;
    central64.local("A", 20);
    // The compressed size is moved into the extra field, which begins at 46 + 1 = 47 in the
    // central header. Overwriting the id there hides the field while the 32-bit size stays at its
    // maximum.
    const uint32_t central64_dir = central64.central_of("A", 0, 20, {false, true});
    central64.end();
    ZipBytes gap;
    const uint32_t gap_a = gap.streamed("A", 7);
    const uint32_t gap_b = gap.local("B", 5);
    // The stray byte comes before C is appended, so C's recorded offset is right and the
    // contradiction is that B's data ends one byte before C begins.
    gap.bytes += "?";
    const uint32_t gap_c = gap.streamed("C", 3);
    gap.central_of("A", gap_a, 7);
    gap.central_of("B", gap_b, 5);
    gap.central_of("C", gap_c, 3);
    gap.end();
    // The locator is the 20 bytes before the end record, and the 56-byte Zip64 end record lies
    // right before it. So locator - 56 + 4 is that record's size field, locator - 8 its directory
    // offset, and locator + 8 the offset that points to it.
    const uint32_t z64_locator = z64.end - 20;
    // Most rows change one field and leave the rest sound, so that the named contradiction is the
    // one met. Field offsets used: CRC-32 at 14 and compressed size at 18 in a local header;
    // compressed size at 20, name length at 28 and local offset at 42 in a central one.
    const struct {
        const char* what;
        std::string bytes;
        const char* expr;
        // Some rows need paired changes to get past an earlier test. Directory offset less 1 with
        // size plus 1 still ends at the end record, so the missing central signature is what
        // shows. Both counts go from 3 to 4 together, because counts that differ mean a split
        // archive. A name length of 30 makes C's header 76 bytes, past the directory's end.
        Told told;
    } cases[] = {
        {"a descriptor's CRC-32", plus(bytes, s.a_descriptor() + 4, 1), "1==0",
         member_told("A", Damage::descriptor_differs)},
        {"a descriptor's compressed size", plus(bytes, s.a_descriptor() + 8, 1), "1==0",
         member_told("A", Damage::descriptor_differs)},
        {"an unsigned descriptor's uncompressed size", plus(bytes, s.c_descriptor() + 8, 1), "1==0",
         member_told("C", Damage::descriptor_differs)},
        {"a descriptor's signature", plus(bytes, s.a_descriptor(), 1), "1==0",
         member_told("A", Damage::no_descriptor)},
        {"no descriptor behind a member of flag bit 3", streamed_source(false, false).zip.bytes,
         "1==0", member_told("A", Damage::no_descriptor)},
        {"a central offset pointing at no local header", plus(bytes, s.c_dir + 42, -4u),
         "file[match]->position==L", member_told("C", Damage::no_local)},
        {"a central offset past the members", changed(bytes, s.c_dir + 42, s.dir + 5),
         "file[match]->position==L", member_told("C", Damage::no_local)},
        {"a local header's signature", plus(bytes, s.c, 1), "file[match]->position==L",
         member_told("C", Damage::no_local)},
        {"the first local header not at the start", changed(bytes, s.a_dir + 42, 1),
         "file[match]->position==L", member_told("A", Damage::offset_astray)},
        {"two central headers naming one local header", changed(bytes, s.b_dir + 42, s.a),
         "file[match]->size2==0", member_told("B", Damage::offset_twice)},
        {"local and central sizes", plus(bytes, s.b + 18, 1), "1==0",
         member_told("B", Damage::local_differs)},
        {"local and central CRC-32", plus(bytes, s.b + 14, 1), "1==0",
         member_told("B", Damage::local_differs)},
        {"local sizes 0xFFFFFFFF, no Zip64 extra field", changed16(stdin_member.bytes, 31, 0x9999),
         "1==0", member_told("A", Damage::local_zip64_missing)},
        {"a local Zip64 extra field's size", plus(stdin_member.bytes, 31 + 4 + 8, 1), "1==0",
         member_told("A", Damage::local_differs)},
        {"a local size against a central one read the same way",
         plus(stdin_member.bytes, stdin_dir + 20, 1), "1==0",
         member_told("A", Damage::local_differs)},
        {"a central size 0xFFFFFFFF, no Zip64 extra field",
         changed16(central64.bytes, central64_dir + 47, 0x9999), "1==0",
         member_told("A", Damage::central_zip64_missing)},
        {"data not ending where the next local header begins", gap.bytes, "1==0",
         member_told("B", Damage::data_astray)},
        {"an end record offset at its maximum, no Zip64 end record",
         changed(bytes, s.end + 16, 0xFFFFFFFF), "1==0", archive_told(Damage::no_zip64_end)},
        {"a locator pointing at no Zip64 end record", plus(z64.zip.bytes, z64_locator + 8, 4),
         "1==0", archive_told(Damage::no_zip64_end)},
        {"a Zip64 end record's size", plus(z64.zip.bytes, z64_locator - 56 + 4, 1), "1==0",
         archive_told(Damage::no_zip64_end)},
        {"the directory's offset", plus(bytes, s.end + 16, 1), "1==0",
         archive_told(Damage::directory_misplaced)},
        {"the directory's size", plus(bytes, s.end + 12, 1), "1==0",
         archive_told(Damage::directory_misplaced)},
        {"the Zip64 end record's directory offset", plus(z64.zip.bytes, z64_locator - 8, 1), "1==0",
         archive_told(Damage::directory_misplaced)},
        {"a directory beginning before its first header",
         plus(plus(bytes, s.end + 16, -1u), s.end + 12, 1), "1==0",
         archive_told(Damage::not_central)},
        {"a central header running past the directory", changed16(bytes, s.c_dir + 28, 30), "1==0",
         archive_told(Damage::not_central)},
        {"the end record's count", plus(plus(bytes, s.end + 8, 1), s.end + 10, 1), "count==count2",
         archive_told(Damage::count_differs)},
        {"cut short", bytes.substr(0, s.dir + 10), "1==0", archive_told(Damage::no_end_record)},
        {"bytes behind the end record", bytes + "?", "1==0", archive_told(Damage::no_end_record)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FileTable table;
        const test::ToldDamage teller;
        // The teller has to be on the note before the scan starts, because the damage is told just
        // ahead of the check that ends it. A new one for each row keeps an earlier row's report
        // out.
        table.note.teller = &teller;
        const auto failure = test::failed_check([&] { scan(c.bytes, table); });
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->expr, c.expr);
        EXPECT_EQ(failure->msg, DAMAGED);
        // An empty optional equals no Told, so a scan that ended without telling its damage fails
        // here too.
        EXPECT_EQ(teller.told, c.told);
    }
}

// A part of a split or spanned archive is refused with the cause told, which
// the line tells in place of the damage it shows.
TEST(ZipScan, SplitArchivePartsRefused) {
    const Streamed s = streamed_source();
    const Streamed z64 = streamed_source(true);
    // Bytes of another part, then a directory whose member offset, 4000, lies beyond this part, as
    // in the last part of a split archive.
    ZipBytes last;
    last.bytes = ZipBytes::filler(100, 'p');
    last.central_of("A", 4000, 5);
    const uint32_t last_end = last.end();
    // The split signature and local headers with no directory behind them; with a whole archive
    // behind it, the same signature is accepted in OnePartSplitArchiveIsCut.
    ZipBytes first;
    first.bytes = std::string("PK\x07\x08", 4);
    first.local("A", 5);
    first.local("B", 50);
    // No member here has flag bit 3, so this row covers the disk test at an end record reached by
    // walking from header to header.
    ZipBytes plain;
    plain.central("A", plain.local("A", 5));
    const uint32_t plain_end = plain.end();
    // Adding 0xFFFF at the two counts turns 3 and 3 (0x00030003) into 0x00040002: 2 headers on
    // this disk, 4 in all. The locator's disk total is its last 4 bytes, at end - 4, and 1 + 2
    // makes three disks.
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"the last part, the first bytes another part's", changed16(last.bytes, last_end + 4, 1)},
        {"a first part, the split signature ahead", first.bytes},
        {"a streamed last part", changed16(s.zip.bytes, s.end + 4, 2)},
        {"the directory on another disk", changed16(s.zip.bytes, s.end + 6, 1)},
        {"fewer headers on this disk than in all", plus(s.zip.bytes, s.end + 8, 0xFFFF)},
        {"a locator counting three disks", plus(z64.zip.bytes, z64.end - 4, 2)},
        {"a central header on disk 1", changed16(s.zip.bytes, s.b_dir + 34, 1)},
        {"walked to an end record on disk 1", changed16(plain.bytes, plain_end + 4, 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FileTable table;
        const test::ToldDamage teller;
        table.note.teller = &teller;
        const auto failure = test::failed_check([&] { scan(c.bytes, table); });
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->expr, "1==0");
        EXPECT_EQ(failure->msg, DAMAGED);
        ASSERT_TRUE(teller.told.has_value());
        // Only the cause is compared, since the damage met first differs from row to row.
        EXPECT_EQ(teller.told->cause, ScanCause::zip_split);
    }
}

// A source that ends inside the fixed part of a record never reaches a sound
// end record; it is refused instead of planned from half a table.
TEST(ZipScan, SourceCutInsideARecord) {
    ZipBytes zip;
    const uint32_t a = zip.local("NAME", 5);
    const uint32_t central = zip.central("NAME", a);
    const uint32_t end = zip.end();
    // The lengths are bytes kept. The local header takes 39 bytes and the central one 50, so the
    // records begin at 0, 39 and 89. Keeping central + 45 loses the last byte of the offset field,
    // and end + 21 the second byte of the comment length. These cuts fall behind a whole signature
    // and end in the feof check; a cut inside a signature ends in 1==0.
    const struct {
        const char* what;
        uint32_t length;
    } cases[] = {
        {"local header before its sizes", 10},
        {"local header inside its lengths", 29},
        {"central header before its lengths", central + 20},
        {"central header inside its lengths", central + 33},
        {"central header before its offset", central + 40},
        {"central header inside its offset", central + 45},
        {"end record before its comment length", end + 12},
        {"end record inside its comment length", end + 21},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expect_check(zip.bytes.substr(0, c.length), "!feof(fp)", DAMAGED);
    }
}

TEST(ZipScan, AtMostMaxSubFilesLocalHeaders) {
    ZipBytes zip;
    std::vector<uint32_t> at;
    // The smallest member there is: no name and no data, 30 bytes of local header and 46 of
    // central, hence the size of 76 below.
    for (int i = 0; i < MAX_SUB_FILES; ++i) at.push_back(zip.local("", 0));
    // Copied before the directory is appended, so that the second part can go on from a full set
    // of local headers.
    const std::string locals = zip.bytes;
    for (uint32_t offset : at) zip.central("", offset);
    zip.end();
    FileTable table;
    scan(zip.bytes, table);
    EXPECT_EQ(table.count, MAX_SUB_FILES);
    EXPECT_EQ(table[MAX_SUB_FILES - 1].position, at.back());
    EXPECT_EQ(table[MAX_SUB_FILES - 1].size, 76u);

    ZipBytes more;
    more.bytes = locals;
    // One local header past the limit. The check stops the scan at this header, so no directory or
    // end record is needed behind it.
    more.local("", 0);
    expect_check(more.bytes, "count<MAX_SUB_FILES", "Sorry - Too many files in ZIP\n");
}

}  // namespace
}  // namespace arcut
