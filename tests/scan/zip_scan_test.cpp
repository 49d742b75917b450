/*
 * Builds small ZIP archives byte by byte, runs scan_zip over them from a temporary file and checks
 * the table it fills or the check that ends it. Good archives come first, with entry positions and
 * sizes worked out from the header lengths. Then come archives with wrong offsets, foreign
 * records, cuts and too many members. A failed check travels as a thrown CheckFailure, which the
 * scan helper rethrows once its stream is closed, so the helpers around it can compare expression
 * and message. Tests that also look at the standard error go through told_and_check.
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

namespace arcut {
namespace {

using test::TempFile;
using test::ZipBytes;

// The comparisons take the whole message, so the newline at its end counts.
const std::string DAMAGED = "ZIP file is damaged\n";

// An ASSERT in a helper leaves just the helper, so after a failed open the calling test goes on
// with an unfilled table.
void scan(const std::string& bytes, FileTable& table) {
    TempFile source(bytes);
    FILE* fp = source.open();
    ASSERT_NE(fp, nullptr);
    const auto failure = test::failed_check([&] { scan_zip(fp, table); });
    std::fclose(fp);
    // failed_check has caught the failure so that fclose runs on both paths; throwing it again
    // lets an outer failed_check or told_and_check see it.
    if (failure) throw *failure;
}

// Scans bytes that must end in the named check.
void expect_check(const std::string& bytes, const std::string& expr, const std::string& msg) {
    FileTable table;
    test::expect_check([&] { scan(bytes, table); }, expr, msg);
}

// The local part is 30 + 5 name bytes + 100 data bytes = 135, which is also where the central
// header starts. That header takes 46 + 5 = 51 bytes, and size covers both parts: 135 + 51 = 186.
TEST(ZipScan, ExampleMember) {
    ZipBytes zip;
    const uint32_t a = zip.local("A.TXT", 100);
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
    const std::vector<std::vector<int>> orders = {{2, 0, 1}, {1, 2, 0}, {2, 1, 0}, {0, 2, 1}};
    for (const auto& order : orders) {
        SCOPED_TRACE(testing::PrintToString(order));
        ZipBytes zip;
        std::vector<uint32_t> at;
        // The local parts take 42, 52 and 62 bytes, so the members lie at 0, 42 and 94 and the
        // directory starts at 156.
        for (int i = 0; i < 3; ++i) at.push_back(zip.local("M" + std::to_string(i), 10u * (i + 1)));
        std::vector<uint32_t> dirpos(3);
        for (int i : order) {
            // Stored by member and not by place in the directory, since the table keeps the order
            // of the local headers. With the order 2, 0, 1 the central headers lie at 156 for M2,
            // 206 for M0 and 254 for M1.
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
            // 46 fixed bytes, 2 of the name and i of the extra field; an entry joined to the wrong
            // central header would differ here as well as in dirpos.
            EXPECT_EQ(table[i].size2, 48u + i);
            EXPECT_EQ(table[i].size, 32u + 10u * (i + 1) + 48u + i);
        }
    }
}

// The local header's own extra field counts in the local part and the
// central one in size2; the names are the local headers'.
TEST(ZipScan, LocalAndCentralFieldsCountedApart) {
    // The two names differ in length, 9 against 11, and so do the other fields, so a length taken
    // from the wrong header changes a sum: 30 + 9 + 28 + 7 = 74 local and 46 + 11 + 9 + 13 = 79
    // central, 153 together.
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

// A comment of 300 bytes (0x012C) needs both bytes of the length field; the low one alone would
// give 44. What follows the comment must change neither the count nor the offset.
TEST(ZipScan, ArchiveCommentLengthAndEndOffset) {
    ZipBytes zip;
    zip.central("A", zip.local("A", 3));
    zip.central("B", zip.local("B", 4));
    const uint32_t end = zip.end(std::string(300, 'c'));
    FileTable table;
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

TEST(ZipScan, CentralHeaderMustNameExactlyOneMember) {
    {
        SCOPED_TRACE("offset of no member");
        ZipBytes zip;
        zip.local("A", 5);
        // The one member takes 36 bytes from offset 0, so no entry can have position 999.
        zip.central("A", 999);
        zip.end();
        expect_check(zip.bytes, "file[match]->position==L", DAMAGED);
    }
    {
        SCOPED_TRACE("before any local header");
        ZipBytes zip;
        // Offset 0 would be right for a first member, but the table is still empty, so the
        // position check has to fail here too.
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
        zip.central("A", a);
        zip.end();
        // A size2 of 0 stands for an entry without a central header yet. The first header for A
        // sets it to 47, so the second one meets the check before the counts are compared.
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
    // Member and directory are built apart so that a record can be put between them. The member
    // stays at offset 0, which keeps the directory's offset right and leaves the inserted record
    // as the one thing wrong.
    ZipBytes member;
    const uint32_t a = member.local("A", 5);
    ZipBytes dir;
    dir.central("A", a);
    dir.end();
    const std::string descriptor = std::string("PK\x07\x08", 4) + std::string(12, '\0');
    const std::string zip64_end = std::string("PK\x06\x06", 4) + std::string(52, '\0');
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
        {"zip64 end record", member.bytes + zip64_end + dir.bytes},
        {"digital signature record", member.bytes + signature_record + dir.bytes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The expression is a constant that cannot hold, so it tells that the walk reached its
        // branch for an unknown signature, not that some value was wrong.
        expect_check(c.bytes, "1==0", DAMAGED);
    }
}

// The remedies, which name the source, come with the driver's note.
const std::string STREAM_LINE = "arcut: this ZIP was written as a stream (data descriptors)\n";
const std::string ZIP64_LINE = "arcut: this ZIP was written with Zip64 records\n";

// Writes v in place, low byte first, as ZIP stores its numbers; the four bytes from at must
// already exist.
void put_u32_at(std::string& bytes, uint32_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// What the walk saw of a cause is told before a report of damage, and only
// there.
TEST(ZipScan, CauseSeenIsToldBeforeTheDamage) {
    const std::string descriptor = std::string("PK\x07\x08", 4) + std::string(12, '\0');
    const std::string zip64_end = std::string("PK\x06\x06", 4) + std::string(52, '\0');
    // Two members, a descriptor after the second, where the walk stops.
    ZipBytes streamed;
    // A lies at 0, B at 36 and the descriptor at 72. Both sizes of data are right in the headers,
    // so the walk passes both members before it stops.
    const uint32_t a = streamed.local("A", 5);
    const uint32_t b = streamed.local("B", 5);
    streamed.bytes += descriptor;
    // Takes the archive by value and returns a patched copy, so the cases can share one base.
    // Offset 6 is the low byte of the local header's flags, where 0x08 is bit 3.
    auto flag = [](std::string bytes, uint32_t at) {
        bytes[at + 6] = '\x08';
        return bytes;
    };
    // In the local header the compressed size is at offset 18 and the uncompressed one at 22.
    // Patching the latter leaves the length of the data intact, so the walk still gets to the
    // descriptor.
    auto size = [](std::string bytes, uint32_t at, uint32_t field) {
        put_u32_at(bytes, at + field, 0xFFFFFFFF);
        return bytes;
    };
    ZipBytes plain;
    const uint32_t p = plain.local("A", 5);
    ZipBytes dir;
    dir.central("A", p);
    dir.end();
    // Where both causes are seen, the Zip64 line alone is expected, whichever came first. The case
    // cut short keeps 30 of the central header's 46 bytes, so it ends in the end-of-file check
    // instead of the unknown record.
    const struct {
        const char* what;
        std::string bytes;
        const char* expr;
        std::string told;
    } cases[] = {
        {"flag bit 3", flag(streamed.bytes, a), "1==0", STREAM_LINE},
        {"flag bit 3 on a later member", flag(streamed.bytes, b), "1==0", STREAM_LINE},
        {"compressed size 0xFFFFFFFF", size(plain.bytes + dir.bytes, p, 18), "1==0", ZIP64_LINE},
        {"uncompressed size 0xFFFFFFFF", size(streamed.bytes, a, 22), "1==0", ZIP64_LINE},
        {"Zip64 end record met", plain.bytes + zip64_end + dir.bytes, "1==0", ZIP64_LINE},
        {"Zip64 after a stream", size(flag(streamed.bytes, a), b, 22), "1==0", ZIP64_LINE},
        {"a stream after Zip64", flag(size(streamed.bytes, a, 22), b), "1==0", ZIP64_LINE},
        {"cut short after flag bit 3", flag(plain.bytes, p) + dir.bytes.substr(0, 30), "!feof(fp)",
         STREAM_LINE},
        {"central header of no member after flag bit 3",
         flag(plain.bytes, p) + ZipBytes().bytes +
             [] {
                 // The single member is at 0, so offset 99 matches none.
                 ZipBytes d;
                 d.central("A", 99);
                 return d.bytes;
             }(),
         "file[match]->position==L", STREAM_LINE},
        {"damage alone", plain.bytes + descriptor + dir.bytes, "1==0", ""},
        {"another flag bit",
         [&] {
             std::string bytes = streamed.bytes;
             // Sets bits 0 and 11 of the flags: the value 8 is now in the high byte, where it must
             // not be taken for bit 3.
             bytes[a + 6] = '\x01';
             bytes[a + 7] = '\x08';
             return bytes;
         }(),
         "1==0", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FileTable table;
        const auto [told, failure] = test::told_and_check([&] { scan(c.bytes, table); });
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->expr, c.expr);
        EXPECT_EQ(failure->msg, DAMAGED);
        // Equality with the whole captured text also rules out a second line or a repeated one.
        EXPECT_EQ(told, c.told);
    }
}

// A member with flag bit 3 whose sizes are in its local header too is read
// as any other; a report that is not of damage tells nothing.
TEST(ZipScan, CauseNotToldWithoutDamage) {
    ZipBytes zip;
    const uint32_t a = zip.local("A", 5);
    zip.central("A", a);
    zip.end();
    zip.bytes[a + 6] = '\x08';
    FileTable table;
    // Not const, because std::tie assigns both names again for the second archive below.
    auto [told, failure] = test::told_and_check([&] { scan(zip.bytes, table); });
    EXPECT_FALSE(failure.has_value());
    EXPECT_EQ(told, "");
    EXPECT_EQ(table.count, 1);

    ZipBytes many;
    // One member more than the table holds, each with bit 3 set. The index is worked out before
    // the string is accessed, so the header that local has just appended is there to patch.
    for (int i = 0; i <= MAX_SUB_FILES; ++i) many.bytes[many.local("M", 0) + 6] = '\x08';
    FileTable full;
    std::tie(told, failure) = test::told_and_check([&] { scan(many.bytes, full); });
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->expr, "count<MAX_SUB_FILES");
    EXPECT_EQ(told, "");
}

// A source that ends inside the fixed part of a record never reaches a sound
// end record; it is refused instead of planned from half a table.
TEST(ZipScan, SourceCutInsideARecord) {
    // The local part takes 30 + 4 + 5 = 39 bytes and the central header 50, so the end record
    // starts at 89 and the archive is 111 bytes long. The last cut, at 89 + 21 = 110, drops one
    // byte of the comment length.
    ZipBytes zip;
    const uint32_t a = zip.local("NAME", 5);
    const uint32_t central = zip.central("NAME", a);
    const uint32_t end = zip.end();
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
        // The cuts fall after a complete signature, so the record is recognised and the
        // end-of-file check reports it; a cut within the signature ends in 1==0 instead.
        expect_check(zip.bytes.substr(0, c.length), "!feof(fp)", DAMAGED);
    }
}

TEST(ZipScan, AtMostMaxSubFilesLocalHeaders) {
    ZipBytes zip;
    std::vector<uint32_t> at;
    // An empty name and no data leave a bare header of 30 bytes; with the 46 of its central header
    // that makes the 76 expected below.
    for (int i = 0; i < MAX_SUB_FILES; ++i) at.push_back(zip.local("", 0));
    // Copied before the directory is appended, so that the second archive can continue with one
    // more local header.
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
    more.local("", 0);
    // No directory is needed: the extra local header ends the scan before the walk gets that far.
    expect_check(more.bytes, "count<MAX_SUB_FILES", "Sorry - Too many files in ZIP\n");
}

}  // namespace
}  // namespace arcut
