#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "scan/scan.h"
#include "support/checks.h"
#include "support/temp_file.h"
#include "told_damage.h"

namespace arcut {
namespace {

using test::CheckFailure;
using test::TempDir;
using test::TempFile;
using test::Told;

void put(std::string& out, uint32_t v, int width) {
    for (int i = 0; i < width; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// An extended header's type and data.
struct Ext {
    char type;
    std::string data;
};

// The size of the first extended header, then each one: its type, its data
// and the size of the next (width bytes each), the last size 0.
std::string chain(const std::vector<Ext>& exts, int width) {
    std::string out;
    for (const Ext& e : exts) {
        put(out, static_cast<uint32_t>(1 + e.data.size() + static_cast<size_t>(width)), width);
        out += e.type;
        out += e.data;
    }
    put(out, 0, width);
    return out;
}

// Offsets 2 to 20, shared by every level: method, C, original size, time
// stamp, attribute, level.
std::string fields(const std::string& method, uint32_t packed, char level) {
    std::string h = method;
    put(h, packed, 4);
    put(h, packed, 4);      // original size
    put(h, 0x12345678, 4);  // time stamp
    h += '\x20';            // attribute
    h += level;
    return h;
}

// A level-1 member (S = n + 25), its extended headers counted in C.
std::string level1(const std::string& name, const std::string& data,
                   const std::string& method = "-lh0-", const std::vector<Ext>& exts = {}) {
    const std::string ext = chain(exts, 2);
    const auto packed = static_cast<uint32_t>(ext.size() - 2 + data.size());
    std::string h;
    h += static_cast<char>(name.size() + 25);
    h += '\x5a';  // checksum, never verified
    h += fields(method, packed, 1);
    h += static_cast<char>(name.size());
    h += name;
    h += "\xAA\xBB";  // CRC-16
    h += 'U';         // OS id
    return h + ext + data;
}

// A level-0 member: the name is followed by the CRC only (S = n + 22).
std::string level0(const std::string& name, const std::string& data,
                   const std::string& method = "-lh0-") {
    std::string h;
    h += static_cast<char>(name.size() + 22);
    h += '\x5a';
    h += fields(method, static_cast<uint32_t>(data.size()), 0);
    h += static_cast<char>(name.size());
    h += name;
    h += "\xAA\xBB";
    return h + data;
}

// The CRC, name and directory extended headers of levels 2 and 3.
std::vector<Ext> named(const std::string& name, const std::string& dir) {
    std::vector<Ext> exts = {{'\x00', "\x12\x34"}, {'\x01', name}};
    if (!dir.empty()) exts.push_back({'\x02', dir});
    return exts;
}

// A level-2 member: H, all of its header's bytes, at offset 0; padded by one
// byte where asked.
std::string level2(const std::string& name, const std::string& data, const std::string& dir = "",
                   bool pad = false, const std::string& method = "-lh5-") {
    const std::string ext = chain(named(name, dir), 2) + (pad ? std::string(1, '\0') : "");
    std::string h;
    put(h, static_cast<uint32_t>(24 + ext.size()), 2);
    h += fields(method, static_cast<uint32_t>(data.size()), 2);
    h += "\xAA\xBB";
    h += 'U';
    return h + ext + data;
}

// A level-3 member: word size 4, H of 32 bits at offset 24, sizes of 32 bits.
std::string level3(const std::string& name, const std::string& data, const std::string& dir = "") {
    const std::string ext = chain(named(name, dir), 4);
    std::string h;
    put(h, 4, 2);
    h += fields("-lh0-", static_cast<uint32_t>(data.size()), 3);
    h += "\xAA\xBB";
    h += 'U';
    put(h, static_cast<uint32_t>(28 + ext.size()), 4);
    return h + ext + data;
}

struct Member {
    uint32_t position;
    uint32_t size;
    std::string name;
    bool operator==(const Member&) const = default;
};

// Copies the table into comparable values. The subfile expectation is not fatal, so a wrong value
// is reported and the copy still runs to the end.
std::vector<Member> members(const FileTable& t) {
    std::vector<Member> out;
    for (int i = 0; i < t.count; ++i) {
        EXPECT_EQ(t[i].subfile, 0);
        out.push_back({t[i].position, t[i].size, t[i].name.get()});
    }
    return out;
}

// The members in a row, each named as given, and the table they make.
struct Archive {
    std::string bytes;
    std::vector<Member> table;
};

Archive archive(const std::vector<std::pair<std::string, std::string>>& parts) {
    Archive a;
    for (const auto& [bytes, name] : parts) {
        a.table.push_back(
            {static_cast<uint32_t>(a.bytes.size()), static_cast<uint32_t>(bytes.size()), name});
        a.bytes += bytes;
    }
    return a;
}

// Scans the bytes: the table, what its note told, or the check that ended
// the scan.
struct Outcome {
    std::vector<Member> table;
    std::optional<Told> told;
    std::optional<CheckFailure> failure;
};

Outcome scan_bytes(const std::string& bytes) {
    TempFile src(bytes);
    FILE* fp = src.open();
    auto table = std::make_unique<FileTable>();
    const test::ToldDamage teller;
    table->note.teller = &teller;
    Outcome outcome;
    outcome.failure = test::failed_check([&] { scan_lzh(fp, *table); });
    outcome.told = teller.told;
    std::fclose(fp);
    outcome.table = members(*table);
    return outcome;
}

const std::string A = level1("a.txt", std::string(100, 'a'));
const std::string B = level1("dir\\b.bin", std::string(7, 'b'), "-lh5-");
const uint32_t A_SIZE = 30 + 2 + 100;  // S + 2 + C
const uint32_t B_SIZE = 34 + 2 + 7;
const std::string LONG(90, 'L');

TEST(LzhScan, WalksMembersToTheEnd) {
    const struct {
        const char* what;
        std::string bytes;
        std::vector<Member> table;
    } cases[] = {
        {"empty source", "", {}},
        {"only the end byte", std::string(1, '\0'), {}},
        {"end byte after the last member",
         A + B + '\0',
         {{0, A_SIZE, "a.txt"}, {A_SIZE, B_SIZE, "dir\\b.bin"}}},
        {"end of file after the last member",
         A + B,
         {{0, A_SIZE, "a.txt"}, {A_SIZE, B_SIZE, "dir\\b.bin"}}},
        {"bytes after the end byte are not read", A + '\0' + "-lh garbage", {{0, A_SIZE, "a.txt"}}},
        {"empty name", level1("", "xyz") + A, {{0, 25 + 2 + 3, ""}, {30, A_SIZE, "a.txt"}}},
        {"line feed in a name keeps the walk in step",
         level1("x\ny", "12") + A,
         {{0, 28 + 2 + 2, "x\ny"}, {32, A_SIZE, "a.txt"}}},
        {"source ends after the size byte", std::string(1, '\x19'), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome got = scan_bytes(c.bytes);
        EXPECT_FALSE(got.failure.has_value()) << got.failure->expr;
        EXPECT_EQ(got.table, c.table);
        EXPECT_EQ(got.told, std::nullopt);
    }
}

// Each header is read by its own level, whichever came before it; the name
// is the listing's: level 1's name field, or its extended name where the
// field is empty; at levels 2 and 3 the directory, its parts shown with '/',
// before the name.
TEST(LzhScan, EveryLevelByItsOwnLayout) {
    const std::vector<Ext> long_name = {{'\x00', "\x12\x34"}, {'\x01', LONG}};
    const std::vector<Ext> in_dir = {{'\x00', "\x12\x34"}, {'\x02', "d\xFF"}};
    const struct {
        const char* what;
        Archive source;
    } cases[] = {
        {"level 0, members after it",
         archive({{level0("z", "1234"), "z"}, {A, "a.txt"}, {level0("docs\\y", "5"), "docs\\y"}})},
        {"levels changing member to member",
         archive({{A, "a.txt"},
                  {level2("two", "22", "sub\xFF"), "sub/two"},
                  {level0("zero", "0"), "zero"},
                  {level3("three", "333"), "three"},
                  {level1("one", "1"), "one"},
                  {level2("last", std::string(300, '\0')), "last"}})},
        {"level 1: a long name in an extended header, the field empty",
         archive({{level1("", "xyz", "-lh5-", long_name), LONG}, {A, "a.txt"}})},
        {"level 1: the name field with a directory header",
         archive({{level1("n.txt", "xyz", "-lh5-", in_dir), "n.txt"}, {A, "a.txt"}})},
        {"level 2: the directory's parts, the last without 0xFF", archive({{level2("f", "d",
                                                                                   "a\xFF"
                                                                                   "b"),
                                                                            "a/b/f"},
                                                                           {A, "a.txt"}})},
        {"level 2: a padded header", archive({{level2("p", "d", "", true), "p"}, {A, "a.txt"}})},
        {"level 2: an empty name header",
         archive({{level2("", "d"), ""}, {level3("x", "", "y\xFF"), "y/x"}})},
        {"level 3: a name longer than is kept",
         archive({{level3(std::string(70000, 'n'), "d"), std::string(65535, 'n')}})},
        {"methods of LArc and PMarc", archive({{level0("s", "1", "-lzs-"), "s"},
                                               {level0("4", "22", "-lz4-"), "4"},
                                               {level0("5", "333", "-lz5-"), "5"},
                                               {level2("p", "4444", "", false, "-pm2-"), "p"},
                                               {level1("h", "5", "-lhd-"), "h"}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool end_byte : {true, false}) {
            const Outcome got = scan_bytes(c.source.bytes + std::string(end_byte ? 1 : 0, '\0'));
            EXPECT_FALSE(got.failure.has_value()) << got.failure->expr;
            EXPECT_EQ(got.table, c.source.table);
        }
    }
}

std::string with(std::string bytes, size_t at, char value) {
    bytes[at] = value;
    return bytes;
}

Told cut_short(int member, uint32_t offset, const std::string& name) {
    return {ScanCause::none, Damage::cut_short, member, offset, name};
}

// Member 2, at offset 132, with its name as far as it was read.
Told at2(Damage what, const std::string& name = "", uint64_t value = 0) {
    return {ScanCause::none, what, 2, 132, name, value};
}

// Damage ends the scan under a check, after its note tells the member and
// what is wrong with it where the check alone does not.
TEST(LzhScan, DamageEndsWithACheck) {
    const char* method = "!strncmp(temp,\"-lh\",3)";
    std::string short_ext = level1("b", "", "-lh0-", {{'\x00', "\x12\x34"}});
    short_ext[26] = '\x02';  // the first extended header's size
    std::string ext_past_c = level1("b", "", "-lh0-", {{'\x00', "\x12\x34"}});
    ext_past_c[7] = '\x04';  // C: the extended header of 5 bytes does not fit
    std::string l3_ext_past = level3("b", "");
    l3_ext_past[24] = static_cast<char>(l3_ext_past[24] - 1);  // H one byte short of its chain
    const std::string l2 = level2("b", "data");
    const std::string l2_ext_past = with(l2, 0, static_cast<char>(l2[0] - 1));
    const struct {
        const char* what;
        std::string bytes;
        const char* expr;
        Told told;
        size_t listed;  // members already in the table
    } cases[] = {
        {"bad method text", A + level1("b", "", "-lz5x"), method, {}, 1},
        {"another bad method text", A + level1("b", "", "-xx5-"), method, {}, 1},
        {"method text too short", std::string("\x19\x00-l", 4), method, cut_short(1, 0, ""), 0},
        {"source ends after the checksum byte", A + A.substr(0, 2), method, cut_short(2, 132, ""),
         1},
        {"source ends after the method text", A.substr(0, 7), "!feof(fp)", cut_short(1, 0, ""), 0},
        {"source ends before the name length", A.substr(0, 21), "!feof(fp)", cut_short(1, 0, ""),
         0},
        {"source ends inside the name", A + A.substr(0, 22 + 3), "!feof(fp)",
         cut_short(2, 132, "a.t"), 1},
        {"source ends right after the name", A + A.substr(0, 22 + 5), "!feof(fp)",
         cut_short(2, 132, "a.txt"), 1},
        {"member's data past the end", A + A.substr(0, A.size() - 1), "!feof(fp)",
         cut_short(2, 132, "a.txt"), 1},
        {"level-2 header size past the end", A + with(l2, 1, '\x40'), "!feof(fp)",
         cut_short(2, 132, "b"), 1},
        {"level-2 member's data past the end", A + l2.substr(0, l2.size() - 1), "!feof(fp)",
         cut_short(2, 132, "b"), 1},
        {"unknown level", A + with(level1("b", ""), 20, '\x04'), "level<=3",
         at2(Damage::lzh_level, "", 4), 1},
        // A name of 255 bytes: S, which would be 280, wraps to 24.
        {"level-1 name past its header", A + level1(std::string(255, 'n'), "") + A, "hsize>=n+25",
         at2(Damage::name_past_header, std::string(255, 'n')), 1},
        {"level-1 header one byte short of its name's fields", A + with(level1("b", ""), 0, '\x19'),
         "hsize>=n+25", at2(Damage::name_past_header, "b"), 1},
        {"level-0 name past its header", A + with(level0("b", "xyz"), 0, '\x14'), "hsize>=n+20",
         at2(Damage::name_past_header, "b"), 1},
        {"level-1 extended header too short", A + short_ext, "extsize>=3",
         at2(Damage::ext_too_short, "b", 2), 1},
        {"level-1 extended headers past C", A + ext_past_c, "extsize<=C",
         at2(Damage::ext_past_packed, "b"), 1},
        {"level-2 header size below its fixed fields", A + with(l2, 0, '\x19').substr(0, 26),
         "hsize>=26", at2(Damage::header_too_small, "", 25), 1},
        {"level-2 extended headers past the header size", A + l2_ext_past, "extsize<=hsize",
         at2(Damage::ext_past_header), 1},
        {"level-3 extended headers past the header size", A + l3_ext_past, "extsize<=hsize",
         at2(Damage::ext_past_header), 1},
        {"level-3 header size below its fixed fields", A + with(level3("b", ""), 24, '\x1F'),
         "hsize>=32", at2(Damage::header_too_small, "", 31), 1},
        {"level-3 extended header too short", A + with(level3("b", ""), 28, '\x04'), "extsize>=5",
         at2(Damage::ext_too_short, "", 4), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome got = scan_bytes(c.bytes);
        ASSERT_TRUE(got.failure.has_value());
        EXPECT_EQ(got.failure->expr, c.expr);
        EXPECT_EQ(got.failure->msg, "LZH file has problems\n");
        EXPECT_EQ(got.told, c.told);
        EXPECT_EQ(got.table.size(), c.listed);
    }
}

TEST(LzhScan, MemberClaimingMoreThanFourGibIsDamage) {
    std::string bad = level1("big", "");
    bad[7] = bad[8] = bad[9] = bad[10] = '\xFF';  // C = 0xFFFFFFFF: C + S + 2 wraps
    const Outcome got = scan_bytes(A + bad + A);
    ASSERT_TRUE(got.failure.has_value());
    EXPECT_EQ(got.failure->expr, "C+hsize+2<=0xFFFFFFFF");
    EXPECT_EQ(got.failure->msg, "LZH file has problems\n");
    EXPECT_EQ(got.table.size(), 1u);
}

TEST(LzhScan, ReadErrorIsReported) {
    // A directory gives a read error instead of an end of file, so this shows that the scan tells
    // the two apart and does not report damage.
    const TempDir dir;  // opens for reading; the first read fails
    FILE* fp = std::fopen(dir.path().c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    auto table = std::make_unique<FileTable>();
    test::expect_check([&] { scan_lzh(fp, *table); }, "!ferror(fp)", "Read error\n");
    std::fclose(fp);
}

// One member fewer than MAX_SUB_FILES is accepted. With exactly MAX_SUB_FILES the turn that would
// find the end fails the check first, whether an end byte or the end of the file comes next.
TEST(LzhScan, CapacityIsTestedOnTheTurnThatFindsTheEnd) {
    const std::string tiny = level1("", "");  // 27 bytes, a member of no data
    for (const bool end_byte : {true, false}) {
        SCOPED_TRACE(end_byte ? "with end byte" : "without end byte");
        std::string most;
        for (int i = 0; i < MAX_SUB_FILES - 1; ++i) most += tiny;
        const std::string tail = end_byte ? std::string(1, '\0') : "";

        const Outcome listed = scan_bytes(most + tail);
        EXPECT_FALSE(listed.failure.has_value());
        ASSERT_EQ(listed.table.size(), size_t{MAX_SUB_FILES - 1});
        // The last of the MAX_SUB_FILES - 1 members has MAX_SUB_FILES - 2 others of 27 bytes in
        // front of it.
        EXPECT_EQ(listed.table.back().position, 27u * (MAX_SUB_FILES - 2));

        const Outcome refused = scan_bytes(most + tiny + tail);
        ASSERT_TRUE(refused.failure.has_value());
        EXPECT_EQ(refused.failure->expr, "count<MAX_SUB_FILES");
        EXPECT_EQ(refused.failure->msg, "Sorry - Too many files in LZH\n");
    }
}

}  // namespace
}  // namespace arcut
