/*
 * Builds LZH archives byte by byte, runs scan_lzh over them from a temporary file and compares the
 * listed members, the failed check and the text told to the user. level1 lays out a whole header,
 * and the other builders and several tests edit its result at fixed offsets, so a change to that
 * layout must be carried over to them. Most tests go through scan_bytes, which reads the table
 * after a failed check too, so members listed before the damage can be counted.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "scan/scan.h"
#include "support/checks.h"
#include "support/temp_file.h"

namespace arcut {
namespace {

using test::CheckFailure;
using test::TempDir;
using test::TempFile;

// Appends v with its lowest byte first: 0x12345678 becomes 78 56 34 12.
void put32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A member with a level-1 header (S = n + 25) and `data` as its C bytes.
std::string level1(const std::string& name, const std::string& data,
                   const std::string& method = "-lh0-") {
    std::string h;
    // S leaves out itself and the checksum, so the header takes S + 2 bytes: 32 for a name of 5.
    // It is a single byte, so it holds the true value up to a name of 230 bytes; at 231 it would
    // wrap to 0, which the scan takes for the end byte.
    h += static_cast<char>(name.size() + 25);
    h += '\x5a';  // checksum, never verified
    h += method;
    // The data size stands at offset 7, the level at 20, the name length at 21 and the name at 22.
    // Tests that patch or cut a header rely on these offsets.
    put32(h, static_cast<uint32_t>(data.size()));
    put32(h, static_cast<uint32_t>(data.size()));  // original size
    put32(h, 0x12345678);                          // time stamp
    h += '\x20';                                   // attribute
    h += '\x01';                                   // level
    h += static_cast<char>(name.size());
    h += name;
    h += "\xAA\xBB";            // CRC-16
    h += 'U';                   // OS id
    h += std::string(2, '\0');  // no extended header
    return h + data;
}

// A member with a level-0 header: the name is followed by the CRC only.
std::string level0(const std::string& name, const std::string& data) {
    // Starts from the level-1 bytes and takes out the 3 that level 0 lacks. A walk that expects
    // the level-1 layout therefore goes 3 bytes too far after such a member, which shows only when
    // another member follows.
    std::string h = level1(name, data);
    h.erase(22 + name.size() + 2, 3);  // OS id, extended header size
    // The size drops by the same 3 bytes, from n + 25 to n + 22, so S + 2 is still the true header
    // length.
    h[0] = static_cast<char>(name.size() + 22);
    h[20] = '\0';
    return h;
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

// Scans the bytes; the table, or the check that ended the scan.
struct Outcome {
    std::vector<Member> table;
    std::optional<CheckFailure> failure;
};

Outcome scan_bytes(const std::string& bytes) {
    TempFile src(bytes);
    FILE* fp = src.open();
    auto table = std::make_unique<FileTable>();
    Outcome outcome;
    // The failed check comes back as a value, so the file is closed and the table copied whether
    // or not the scan succeeded.
    outcome.failure = test::failed_check([&] { scan_lzh(fp, *table); });
    std::fclose(fp);
    outcome.table = members(*table);
    return outcome;
}

const std::string A = level1("a.txt", std::string(100, 'a'));
const std::string B = level1("dir\\b.bin", std::string(7, 'b'), "-lh5-");
// The name a.txt has 5 characters, so S is 5 + 25 = 30 and the member takes 132 bytes. For B the
// name has 9, S is 34 and the member takes 43 bytes. The walk cases use these sums as the
// positions of the members that follow.
const uint32_t A_SIZE = 30 + 2 + 100;  // S + 2 + C
const uint32_t B_SIZE = 34 + 2 + 7;

struct WalkCase {
    const char* what;
    std::string bytes;
    std::vector<Member> table;
};

TEST(LzhScan, WalksMembersToTheEnd) {
    const std::vector<WalkCase> cases = {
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
        // S cannot count such a name (280 > 255): the size byte wraps to 24,
        // while the walk steps by the name length and stays in step.
        {"name of 255 bytes is read whole",
         level1(std::string(255, 'n'), "") + A,
         {{0, 24 + 2, std::string(255, 'n')}, {26, A_SIZE, "a.txt"}}},
        {"ends right after a whole name", A.substr(0, 22 + 5), {{0, A_SIZE, "a.txt"}}},
        {"level-0 last member, end byte follows",
         level0("z", "1234") + '\0',
         {{0, 23 + 2 + 4, "z"}}},
        {"level-0 last member, end of file follows", level0("z", "1234"), {{0, 23 + 2 + 4, "z"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome got = scan_bytes(c.bytes);
        // The text after << is evaluated only when the expectation fails, and then failure holds a
        // value.
        EXPECT_FALSE(got.failure.has_value()) << got.failure->expr;
        EXPECT_EQ(got.table, c.table);
    }
}

struct FailCase {
    const char* what;
    std::string bytes;
    // The text of the condition that must fail, compared character for character; a reworded check
    // in the scan has to be changed here too.
    const char* expr;
    size_t listed;  // members already in the table
};

TEST(LzhScan, DamageEndsWithACheck) {
    const char* method = "!strncmp(temp,\"-lh\",3)";
    // The 22 bytes before the name and 3 of its 5 characters.
    const std::string cut_name = A.substr(0, 22 + 3);
    // Where the source ends decides which check fails: a cut before the method text is complete
    // fails the comparison with -lh, while a cut after it fails the end-of-file check.
    const std::vector<FailCase> cases = {
        {"bad method text", A + level1("b", "", "-lz5-"), method, 1},
        {"method text too short", std::string("\x19\x00-l", 4), method, 0},
        {"source ends after the checksum byte", A + A.substr(0, 2), method, 1},
        {"level-0 header followed by another member", level0("z", "1234") + A, method, 1},
        {"source ends after the method text", A.substr(0, 7), "!feof(fp)", 0},
        {"source ends before the name length", A.substr(0, 21), "!feof(fp)", 0},
        {"source ends inside the name", A + cut_name, "!feof(fp)", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome got = scan_bytes(c.bytes);
        ASSERT_TRUE(got.failure.has_value());
        EXPECT_EQ(got.failure->expr, c.expr);
        EXPECT_EQ(got.failure->msg, "LZH file has problems\n");
        EXPECT_EQ(got.table.size(), c.listed);
    }
}

std::string told_level(int level) {
    // The remedy, which names the source, comes with the driver's note.
    return "arcut: this LZH has headers of level " + std::to_string(level) +
           ", and arcut reads level 1\n";
}

// Changes only the level byte and keeps the level-1 layout, so the walk stays in step whatever
// level is claimed. The header must reach past offset 20.
std::string with_level(std::string header, char level) {
    header[20] = level;
    return header;
}

// The first header whose level byte is not 1 is told before a report of
// damage; a walk that stays in step reports nothing and tells nothing.
TEST(LzhScan, LevelOtherThanOneIsToldBeforeTheDamage) {
    const char* method = "!strncmp(temp,\"-lh\",3)";
    // An empty told means that nothing may be said. The header cut to 20 bytes ends just before
    // its level byte, so no level is known to tell. With levels 2 and then 0 in one source, only
    // the 2 is told.
    const struct {
        const char* what;
        std::string bytes;
        const char* expr;  // nullptr: no check fails
        std::string told;
    } cases[] = {
        {"level-0 header followed by another member", level0("z", "1234") + A, method,
         told_level(0)},
        {"level-0 header after a level-1 one", A + level0("z", "1234") + A, method, told_level(0)},
        {"the first level told", with_level(A, 2) + level0("z", "1234") + A, method, told_level(2)},
        {"level 3, cut short in the name", with_level(B, 3).substr(0, 24), "!feof(fp)",
         told_level(3)},
        {"cut short before the level byte", level0("z", "1234").substr(0, 20), "!feof(fp)", ""},
        {"damage alone", A + level1("b", "", "-lz5-"), method, ""},
        {"another level read in step", with_level(A, 2) + B, nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto table = std::make_unique<FileTable>();
        const TempFile src(c.bytes);
        FILE* fp = src.open();
        const auto [told, failure] = test::told_and_check([&] { scan_lzh(fp, *table); });
        // Closed before the expectations, since a failing ASSERT leaves the test at once.
        std::fclose(fp);
        EXPECT_EQ(told, c.told);
        if (c.expr == nullptr) {
            EXPECT_FALSE(failure.has_value());
            // No check failed in this case, so failure is empty and must not be read below.
            continue;
        }
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->expr, c.expr);
        EXPECT_EQ(failure->msg, "LZH file has problems\n");
    }
}

TEST(LzhScan, MemberClaimingMoreThanFourGibIsDamage) {
    std::string bad = level1("big", "");
    // These four bytes are the data size. With S = 28 for this name, the 32-bit sum would be 29, a
    // believable size, so the scan has to notice the overflow. Only the member before it is
    // listed.
    bad[7] = bad[8] = bad[9] = bad[10] = '\xFF';  // C = 0xFFFFFFFF: C + S + 2 wraps
    const Outcome got = scan_bytes(A + bad + A);
    ASSERT_TRUE(got.failure.has_value());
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
