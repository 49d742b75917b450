#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "scan/scan.h"
#include "support/checks.h"
#include "support/temp_file.h"
#include "told_damage.h"

// The members below are written with designated initializers that leave the
// other fields at their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace arcut {
namespace {

using test::CheckFailure;
using test::TempFile;
using test::Told;

void put16(std::string& out, uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}

void put32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

const std::string END_MARKER("\x60\xEA\x00\x00", 4);

// A main header with a basic header of B bytes (archive name and comment
// included; at least 5, for the flags) and an extended header of E bytes.
std::string main_header(uint32_t B = 30, uint32_t E = 0, uint8_t flags = 0) {
    std::string h("\x60\xEA", 2);
    put16(h, B);
    h += '\x1E';  // first header size
    h += '\x0B';  // archiver version
    h += "mm";    // minimum version, host OS
    h += static_cast<char>(flags);
    h += std::string(B - 5, 'm');  // rest of the basic header
    put32(h, 0xC0C0C0C0);          // CRC, never verified
    put16(h, E);
    return h + std::string(E, 'e');
}

struct Local {
    std::string name;
    uint16_t P = 0;
    std::string data;
    std::string comment;
    uint8_t F = 30;
    uint16_t E = 0;
    std::optional<uint16_t> B;  // the true length when not given
    uint8_t flags = 0;
};

// A member: local header, its CRC and extended header, then its C data bytes.
std::string local(const Local& m) {
    std::string basic;
    basic += static_cast<char>(m.F);
    basic += "vvv";  // versions, host OS
    basic += static_cast<char>(m.flags);
    basic += std::string(7, 'v');  // method, type, reserved, time
    put32(basic, static_cast<uint32_t>(m.data.size()));
    put32(basic, 0x11111111);  // original size
    put32(basic, 0x22222222);  // CRC-32 of the data
    put16(basic, m.P);
    basic += std::string(m.F - 26u, 'x');  // access mode, host data, extra data
    basic += m.name + '\0' + m.comment + '\0';
    std::string h("\x60\xEA", 2);
    put16(h, m.B.value_or(static_cast<uint16_t>(basic.size())));
    h += basic;
    put32(h, 0x33333333);
    put16(h, m.E);
    return h + std::string(m.E, 'e') + m.data;
}

struct Record {
    uint32_t position;
    uint32_t size;
    std::string name;
    uint8_t subfile;
    bool operator==(const Record&) const = default;
};

void PrintTo(const Record& r, std::ostream* os) {
    *os << "{" << r.position << ", " << r.size << ", \"" << r.name << "\", " << int{r.subfile}
        << "}";
}

struct Outcome {
    std::vector<Record> table;
    std::optional<CheckFailure> failure;
    long stopped_at = 0;  // stream position when the scan ended
    ScanCause refusal = ScanCause::none;
};

Outcome scan_bytes(const std::string& bytes) {
    TempFile src(bytes);
    FILE* fp = src.open();
    auto table = std::make_unique<FileTable>();
    Outcome outcome;
    outcome.failure = test::failed_check([&] { scan_arj(fp, *table); });
    outcome.stopped_at = std::ftell(fp);
    outcome.refusal = table->note.refusal;
    std::fclose(fp);
    for (int i = 0; i < table->count; ++i) {
        const FileEntry& e = (*table)[i];
        outcome.table.push_back({e.position, e.size, e.name.get(), e.subfile});
    }
    return outcome;
}

// Footprint of a member as the format defines it: B + 10 + E + C.
uint32_t footprint(const std::string& bytes) { return static_cast<uint32_t>(bytes.size()); }

const std::string MAIN = main_header();  // 40 bytes
const std::string A = local({.name = "A.TXT", .data = std::string(100, 'a')});
const std::string D = local({.name = "DOCS\\README.TXT", .P = 5, .data = "readme"});
const std::string W = local({.name = "DOCS\\WHOLE.TXT", .data = "w"});
const Record HEAD = {0, 40, "HEADER", 1};

struct WalkCase {
    const char* what;
    std::string bytes;
    std::vector<Record> table;
};

TEST(ArjScan, ListsTheMainHeaderThenTheMembers) {
    const uint32_t a = footprint(A), d = footprint(D);
    const std::string long_name(200, 'L');
    const std::string wide_main = main_header(60, 20);
    // F = 25 and P = 0: the name begins at offset 29, the high byte of P,
    // which is 0; the comment is the byte 0 at offset 30.
    std::string short_fixed = local({.data = "s", .F = 26});
    short_fixed[2] = 27;
    short_fixed[4] = 25;
    short_fixed.erase(31, 1);
    const std::vector<WalkCase> cases = {
        {"only the main header and the end marker", MAIN + END_MARKER, {HEAD}},
        {"members, end marker, end of file",
         MAIN + A + D + W + END_MARKER,
         {HEAD,
          {40, a, "A.TXT", 0},
          {40 + a, d, "README.TXT", 0},
          {40 + a + d, footprint(W), "DOCS\\WHOLE.TXT", 0}}},
        {"end marker followed by a byte 0",
         MAIN + A + END_MARKER + '\0',
         {HEAD, {40, a, "A.TXT", 0}}},
        {"main extended header moves the first member on",
         wide_main + A + END_MARKER,
         {{0, 60 + 10 + 20, "HEADER", 1}, {90, a, "A.TXT", 0}}},
        {"member extended header and a comment",
         MAIN + local({.name = "E", .data = "zz", .comment = "note", .E = 9}) + A + END_MARKER,
         {HEAD, {40, 30 + 2 + 5 + 10 + 9 + 2, "E", 0}, {40 + 58, a, "A.TXT", 0}}},
        {"first header size 26: no extra fields",
         MAIN + local({.name = "S", .data = "s", .F = 26}) + END_MARKER,
         {HEAD, {40, 26 + 2 + 1 + 10 + 1, "S", 0}}},
        {"first header size 25: the name starts inside the fixed fields",
         MAIN + short_fixed + END_MARKER,
         {HEAD, {40, 27 + 10 + 1, "", 0}}},
        {"a name of 200 bytes is read whole",
         MAIN + local({.name = long_name}) + END_MARKER,
         {HEAD, {40, 30 + 202 + 10, long_name, 0}}},
        {"an empty name",
         MAIN + local({.data = "q"}) + END_MARKER,
         {HEAD, {40, 30 + 2 + 10 + 1, "", 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome got = scan_bytes(c.bytes);
        EXPECT_FALSE(got.failure.has_value()) << got.failure->expr;
        EXPECT_EQ(got.table, c.table);
    }
}

// The main header's length and B + 4 of each member are 16-bit sums; the walk
// itself seeks by the true lengths and stays in step.
TEST(ArjScan, HeaderLengthsAreSixteenBitSums) {
    const std::string wrapped_main = main_header(65530, 0);  // 65540 bytes
    const Outcome main = scan_bytes(wrapped_main + A + END_MARKER);
    ASSERT_FALSE(main.failure.has_value()) << main.failure->expr;
    EXPECT_EQ(main.table,
              (std::vector<Record>{{0, 4, "HEADER", 1}, {4, footprint(A), "A.TXT", 0}}));

    // B = 65533: B + 4 = 65537 wraps to 1, and C + E + 6 is added after it.
    const std::string big = local({.name = "X", .data = "dd", .comment = std::string(65500, 'c')});
    const Outcome member = scan_bytes(MAIN + big + A + END_MARKER);
    ASSERT_FALSE(member.failure.has_value()) << member.failure->expr;
    EXPECT_EQ(
        member.table,
        (std::vector<Record>{HEAD, {40, 1 + 2 + 6, "X", 0}, {40 + 9, footprint(A), "A.TXT", 0}}));
}

struct FailCase {
    const char* what;
    std::string bytes;
    const char* expr;
    const char* msg;
    size_t listed;  // records already in the table
};

TEST(ArjScan, DamageEndsWithACheck) {
    const char* main_bad = "ARJ main header file is corrupt\n";
    const char* local_bad = "ARJ local hdr file is corrupt\n";
    const std::vector<FailCase> cases = {
        {"empty source", "", "hsize==0xEA60", main_bad, 0},
        {"one byte", "\x60", "hsize==0xEA60", main_bad, 0},
        {"a program in front", "MZ" + MAIN + A + END_MARKER, "hsize==0xEA60", main_bad, 0},
        {"no end marker", MAIN + A, "hsize==0xEA60", local_bad, 2},
        {"one byte where the end marker should be", MAIN + A + '\x60', "hsize==0xEA60", local_bad,
         2},
        {"garbage after a member", MAIN + A + "PK\x03\x04", "hsize==0xEA60", local_bad, 2},
        // A byte after the end marker is taken as a first header size; the
        // end marker's B of 0 leaves no room for a name.
        {"a non-zero byte after the end marker", MAIN + A + END_MARKER + '\x1E', "c!=EOF",
         local_bad, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome got = scan_bytes(c.bytes);
        ASSERT_TRUE(got.failure.has_value());
        EXPECT_EQ(got.failure->expr, c.expr);
        EXPECT_EQ(got.failure->msg, c.msg);
        EXPECT_EQ(got.table.size(), c.listed);
    }
}

// A name or comment whose 0 is not within the basic header (ends at 4 + B) or
// the file is damage; no byte past the header's end is read.
TEST(ArjScan, NameOrCommentPastTheHeaderEndIsDamage) {
    const std::string data(50, '\0');
    const std::string after = A + END_MARKER;
    struct Case {
        const char* what;
        std::string member;  // the damaged member and what follows it
        long furthest;       // from its first byte: where the stream may stand at most
    };
    const std::vector<Case> cases = {
        {"name's 0 past the header end",
         local({.name = "NAME.TXT", .data = data, .B = 30 + 8}) + after, 4 + 38},
        {"comment's 0 past the header end",
         local({.name = "NAME.TXT", .data = data, .comment = "C", .B = 30 + 9 + 1}) + after,
         4 + 40},
        // The seek over the directory part goes beyond 4 + B; nothing is read there.
        {"file-spec position past the header end",
         local({.name = "N", .P = 900, .data = data}) + after, 4 + 30 + 900},
        {"file ends inside the name", local({.name = "NAME.TXT", .B = 500}).substr(0, 4 + 30 + 4),
         4 + 30 + 4},
        {"file ends inside the comment",
         local({.name = "N", .comment = "COMMENT", .B = 500}).substr(0, 4 + 30 + 2 + 3),
         4 + 30 + 2 + 3},
    };
    const long start = static_cast<long>(MAIN.size() + A.size());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome got = scan_bytes(MAIN + A + c.member);
        ASSERT_TRUE(got.failure.has_value());
        EXPECT_EQ(got.failure->expr, "c!=EOF");
        EXPECT_EQ(got.failure->msg, "ARJ local hdr file is corrupt\n");
        EXPECT_EQ(got.table.size(), 2u);
        EXPECT_LE(got.stopped_at, start + c.furthest);
    }
}

// As the archiver writes one: after the E bytes their CRC, then a size of 0
// that ends the extended headers. The walk passes over E bytes only.
std::string extended(std::string header_and_data, size_t data_size) {
    header_and_data.insert(header_and_data.size() - data_size,
                           std::string("\x44\x44\x44\x44\0\0", 6));
    return header_and_data;
}

// An extended header is told before a report of damage; a walk that stays
// in step reports nothing and tells nothing.
TEST(ArjScan, ExtendedHeaderIsToldBeforeTheDamage) {
    const Told told{ScanCause::arj_extended};
    const std::string owned = extended(local({.name = "A.TXT", .data = "aaa", .E = 7}), 3);
    const struct {
        const char* what;
        std::string bytes;
        bool fails;
        std::optional<Told> told;
    } cases[] = {
        {"a member's", MAIN + owned + A + END_MARKER, true, told},
        {"the last member's", MAIN + A + owned + END_MARKER, true, told},
        {"the main header's", extended(main_header(30, 7), 0) + A + END_MARKER, true, told},
        {"one the walk passes over in step", MAIN + local({.name = "A.TXT", .E = 5}) + END_MARKER,
         false, std::nullopt},
        {"damage alone", MAIN + A + "garbage", true, Told{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TempFile src(c.bytes);
        FILE* fp = src.open();
        auto table = std::make_unique<FileTable>();
        const test::ToldDamage teller;
        table->note.teller = &teller;
        const auto failure = test::failed_check([&] { scan_arj(fp, *table); });
        std::fclose(fp);
        EXPECT_EQ(teller.told, c.told);
        ASSERT_EQ(failure.has_value(), c.fails);
        if (c.fails) {
            EXPECT_EQ(failure->msg, "ARJ local hdr file is corrupt\n");
        }
    }
}

// arj a -v writes 0x04 in the main header of every volume but the last, 0x04
// in the member that goes on in the next volume, 0x08 in the one that
// begins in the volume before, and 0x10 (the path separator) in most
// headers. A volume is refused at the first header that shows it, whatever
// follows; only the main header's 0x04 and a member's 0x04 and 0x08 count.
TEST(ArjScan, VolumeOfAMultiVolumeArchiveEndsTheWalkAtItsFirstSign) {
    constexpr uint8_t PATHSYM = 0x10;
    const auto flagged = [](const std::string& name, uint8_t flags) {
        return local({.name = name, .data = std::string(50, 'd'), .flags = flags});
    };
    const std::string first = main_header(30, 0, 0x14);
    const std::string last = main_header(30, 0, PATHSYM);
    const std::string plain = flagged("A.TXT", PATHSYM);
    const std::string going_on = flagged("B.TXT", 0x14);
    const std::string continued = flagged("C.TXT", 0x18);
    // B of 4 leaves no room for the flags: offset 8 is the CRC's first byte.
    std::string short_main = main_header(5);
    short_main[2] = 4;
    short_main.erase(8, 1);
    short_main[8] = 0x04;
    const Record after_head = {40, footprint(plain), "A.TXT", 0};
    const struct {
        const char* what;
        std::string bytes;
        ScanCause refusal;
        std::vector<Record> table;
    } cases[] = {
        {"first volume", first + plain + going_on + END_MARKER, ScanCause::arj_volume, {HEAD}},
        {"first volume, damage after its first member",
         first + plain + "garbage",
         ScanCause::arj_volume,
         {HEAD}},
        {"middle volume",
         first + continued + plain + going_on + END_MARKER,
         ScanCause::arj_later_volume,
         {HEAD}},
        {"last volume: its main header says nothing",
         last + continued + plain + END_MARKER,
         ScanCause::arj_later_volume,
         {HEAD}},
        {"a main header's flag and no member", first + END_MARKER, ScanCause::arj_volume, {HEAD}},
        {"a member going on, the main header silent",
         last + plain + going_on + END_MARKER,
         ScanCause::arj_volume,
         {HEAD, after_head}},
        {"a member continued, the main header silent",
         last + plain + continued + END_MARKER,
         ScanCause::arj_later_volume,
         {HEAD, after_head}},
        {"every other flag",
         main_header(30, 0, 0xFB) + flagged("A.TXT", 0xF3) + END_MARKER,
         ScanCause::none,
         {HEAD, after_head}},
        {"a basic header too short for its flags",
         short_main + plain + END_MARKER,
         ScanCause::none,
         {{0, 14, "HEADER", 1}, {14, footprint(plain), "A.TXT", 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome got = scan_bytes(c.bytes);
        EXPECT_FALSE(got.failure.has_value()) << got.failure->expr;
        EXPECT_EQ(got.refusal, c.refusal);
        EXPECT_EQ(got.table, c.table);
    }
}

TEST(ArjScan, AtMostMaxSubFilesLessTwoMembers) {
    const std::string tiny = local({});  // 42 bytes, no name, no data
    std::string most = MAIN;
    for (int i = 0; i < MAX_SUB_FILES - 2; ++i) most += tiny;

    const Outcome listed = scan_bytes(most + END_MARKER);
    ASSERT_FALSE(listed.failure.has_value()) << listed.failure->expr;
    ASSERT_EQ(listed.table.size(), size_t{MAX_SUB_FILES - 1});
    EXPECT_EQ(listed.table.back(), (Record{40 + 42u * (MAX_SUB_FILES - 3), 42, "", 0}));

    const Outcome refused = scan_bytes(most + tiny + END_MARKER);
    ASSERT_TRUE(refused.failure.has_value());
    EXPECT_EQ(refused.failure->expr, "count<MAX_SUB_FILES");
    EXPECT_EQ(refused.failure->msg, "Sorry - Too many files in ARJ\n");
    EXPECT_EQ(refused.table.size(), size_t{MAX_SUB_FILES});
}

}  // namespace
}  // namespace arcut
