/*
 * Checks how members are spread over subfiles of a limited size, on tables built in memory,
 * without an archive. table_of and source make the input, and plan runs plan_subfiles and gathers
 * its result, the numbers it left in the table and the text it printed. The later tests call
 * first_fit and size_that_fits directly, to check the size named when the subfiles would be too
 * many. The members' sizes are listed largest first, the order in which first fit takes them.
 */
#include "plan/planner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace arcut {
namespace {

// A sorted table: for ARJ the first size is the main header's.
std::unique_ptr<FileTable> table_of(ArchiveKind kind, const std::vector<uint32_t>& sizes,
                                    uint16_t fsize2 = 0) {
    auto t = std::make_unique<FileTable>();
    t->fsize2 = fsize2;
    for (uint32_t size : sizes) {
        FileEntry& e = new_entry(*t, {"r\n", "n\n", "t\n"});
        e.size = size;
        // The count goes up only at the end of a round, so here it is still the index of the new
        // entry. An ARJ header starts in subfile 1, while members start at 0, not yet placed.
        const bool header = kind == ArchiveKind::ARJ && t->count == 0;
        e.subfile = header ? 1 : 0;
        // Members are named by table index, so the first one is m0 in LZH and ZIP tables but m1
        // behind an ARJ header.
        set_name(e, header ? "HEADER" : "m" + std::to_string(t->count), {"r\n", "n\n", "t\n"});
        ++t->count;
    }
    return t;
}

Source source(ArchiveKind kind, uint32_t max_size) {
    Source src;
    src.kind = kind;
    src.MaxSize = max_size;
    src.srcname = kind == ArchiveKind::LZH   ? "MONTH.LZH"
                  : kind == ArchiveKind::ARJ ? "MONTH.ARJ"
                                             : "MONTH.ZIP";
    return src;
}

// Adds to the planner's own result what it leaves elsewhere: the subfile number of each entry and
// the text on standard output.
struct Planned : Plan {
    std::vector<int> subfiles;
    std::string out;
};

Planned plan(FileTable& t, const Source& src) {
    Planned p{};
    testing::internal::CaptureStdout();
    // The cast assigns just the Plan part of p; subfiles and out are filled below, once the
    // planner has run.
    static_cast<Plan&>(p) = plan_subfiles(t, src);
    p.out = testing::internal::GetCapturedStdout();
    for (int i = 0; i < t.count; ++i) p.subfiles.push_back(t[i].subfile);
    return p;
}

// With 1 byte reserved, 60 brings subfile 1 to 61. Then 50 would make 111 and 40 would make 101,
// so both go to subfile 2, which reaches 91. The 30 still fits subfile 1, at 91.
TEST(Planner, WorkedExampleFirstFitLargestFirst) {
    auto t = table_of(ArchiveKind::LZH, {60, 50, 40, 30});
    const Planned p = plan(*t, source(ArchiveKind::LZH, 100));
    EXPECT_EQ(p.outcome, PlanOutcome::write);
    EXPECT_EQ(p.maxsub, 2);
    EXPECT_EQ(p.subfiles, (std::vector<int>{1, 2, 2, 1}));
    EXPECT_EQ(p.out, "...sizing to 100 bytes\n");
}

struct PlanCase {
    const char* what;
    ArchiveKind kind;
    std::vector<uint32_t> sizes;
    uint32_t max_size;
    std::vector<int> subfiles;
    // The length of the ZIP comment, which counts in every subfile; rows that leave it out have
    // none.
    uint16_t fsize2 = 0;
};

TEST(Planner, ReserveOfEachKindAndExactFits) {
    // In the first ARJ row 20 + 4 + 40 is 64; 37 would make 101 and moves on, while 36 makes
    // exactly 100 and stays. In the ZIP rows 22 + 39 + 39 is 100, and with a comment of 90 the
    // reserve is 112, so a second member of 30 would make 172, over 150.
    const std::vector<PlanCase> cases = {
        // 1 + 99 = MaxSize: the largest passes; then 1 + 50 + 49 = 100 fills subfile 2 exactly
        {"LZH largest of MaxSize-1", ArchiveKind::LZH, {99, 50, 49}, 100, {1, 2, 2}},
        {"LZH sum one over MaxSize", ArchiveKind::LZH, {50, 50}, 100, {1, 2}},
        // ARJ: header 20 + 4 reserved in every subfile; the header entry stays 1
        {"ARJ header counted in every subfile",
         ArchiveKind::ARJ,
         {20, 40, 37, 36},
         100,
         {1, 1, 2, 1}},
        {"ARJ H+L+4 equal to MaxSize", ArchiveKind::ARJ, {20, 76, 1}, 100, {1, 1, 2}},
        // ZIP: 22 + comment reserved in every subfile
        {"ZIP end record reserved", ArchiveKind::ZIP, {39, 39, 39}, 100, {1, 1, 2}},
        {"ZIP comment reserved", ArchiveKind::ZIP, {30, 30, 30}, 150, {1, 2, 3}, 90},
        {"two equal members a subfile", ArchiveKind::LZH, {30, 30, 30, 30}, 70, {1, 1, 2, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto t = table_of(c.kind, c.sizes, c.fsize2);
        const Planned p = plan(*t, source(c.kind, c.max_size));
        EXPECT_EQ(p.subfiles, c.subfiles);
        EXPECT_EQ(p.outcome, PlanOutcome::write);
        int highest = 0;
        for (int s : c.subfiles) highest = std::max(highest, s);
        EXPECT_EQ(p.maxsub, highest);
    }
}

TEST(Planner, RefusesAMemberThatFitsNoSubfile) {
    struct Refusal {
        const char* what;
        ArchiveKind kind;
        std::vector<uint32_t> sizes;
        uint32_t max_size;
        uint16_t fsize2;
        std::string out;
        const char* member;
        uint64_t needed;
    };
    // The size needed is the reserve plus the largest member: 1 + 100 = 101 for LZH, 200 + 4 + 76
    // = 280 for ARJ, 22 + 100 + 78 = 200 for ZIP. The LZH text has a full stop after "this file"
    // that the other two lack, and the comparison is exact.
    const std::vector<Refusal> cases = {
        {"LZH largest of MaxSize",
         ArchiveKind::LZH,
         {100, 5},
         100,
         0,
         "...sizing to 100 bytes\n"
         "Error: Impossible to size archive to 100 bytes.\n"
         "MONTH.LZH contains a file, m0, that is 100 bytes compressed.\n"
         "Target file size must be at least 101 bytes to accomodate this file.\n"
         "If you require a 100 byte file size use a physical file splitting utility\n",
         "m0",
         101},
        {"ARJ names the largest member, not the header",
         ArchiveKind::ARJ,
         {200, 76, 1},
         99,
         0,
         "...sizing to 99 bytes\n"
         "Error: Impossible to size archive to 99 bytes.\n"
         "MONTH.ARJ contains a file, m1, that is 76 bytes compressed.\n"
         "Target file size must be at least 280 bytes to accomodate this file\n"
         "If you require a 99 byte file size use a physical file splitting utility\n",
         "m1",
         280},
        {"ZIP counts the comment",
         ArchiveKind::ZIP,
         {78, 5},
         199,
         100,
         "...sizing to 199 bytes\n"
         "Error: Impossible to size archive to 199 bytes.\n"
         "MONTH.ZIP contains a file, m0, that is 78 bytes compressed.\n"
         "Target file size must be at least 200 bytes to accomodate this file\n"
         "If you require a 199 byte file size use a physical file splitting utility\n",
         "m0",
         200},
        // 32-bit arithmetic would make the required size 0 and let it pass
        {"a member of 4 GiB - 1 does not wrap",
         ArchiveKind::LZH,
         {0xFFFFFFFF, 5},
         0xFFFFFFFF,
         0,
         "...sizing to 4294967295 bytes\n"
         "Error: Impossible to size archive to 4294967295 bytes.\n"
         "MONTH.LZH contains a file, m0, that is 4294967295 bytes compressed.\n"
         "Target file size must be at least 4294967296 bytes to accomodate this file.\n"
         "If you require a 4294967295 byte file size use a physical file splitting utility\n",
         "m0",
         4294967296},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto t = table_of(c.kind, c.sizes, c.fsize2);
        const Planned p = plan(*t, source(c.kind, c.max_size));
        EXPECT_EQ(p.outcome, PlanOutcome::too_large);
        EXPECT_EQ(p.out, c.out);
        EXPECT_STREQ(p.member, c.member);
        EXPECT_EQ(p.needed, c.needed);
        // A refusal leaves the members at 0. The ARJ header is passed over, as table_of gave it
        // subfile 1 before planning.
        for (size_t i = c.kind == ArchiveKind::ARJ ? 1 : 0; i < p.subfiles.size(); ++i)
            EXPECT_EQ(p.subfiles[i], 0);
    }
}

TEST(Planner, RefusalShowsNamesPrintable) {
    auto t = table_of(ArchiveKind::LZH, {100, 5});
    // The name holds an escape and a newline, which could act on a terminal; each is printed as
    // one question mark. The member of 100 exceeds the limit of 50, so the refusal has to print
    // the name.
    set_name((*t)[0], "a\x1b[2Jb\n", {"r\n", "n\n", "t\n"});
    const Planned p = plan(*t, source(ArchiveKind::LZH, 50));
    EXPECT_NE(p.out.find("contains a file, a?[2Jb?, that is"), std::string::npos) << p.out;
}

TEST(Planner, TotalsNearFourGibDoNotWrap) {
    // 1 + 0xFFFFFFF0 + 0x20 wraps in 32 bits and would look like room.
    auto t = table_of(ArchiveKind::LZH, {0xFFFFFFF0, 0x20});
    // In 64 bits the sum is 0x100000011, over the limit, so the second member needs subfile 2;
    // wrapped to 32 bits it would be just 0x11.
    const Planned p = plan(*t, source(ArchiveKind::LZH, 0xFFFFFFFF));
    EXPECT_EQ(p.outcome, PlanOutcome::write);
    EXPECT_EQ(p.subfiles, (std::vector<int>{1, 2}));
}

TEST(Planner, NothingToDoWhenOneSubfileHoldsAll) {
    // The first two rows fill the one subfile exactly: 1 + 60 + 39 and 50 + 4 + 46 are both 100.
    const std::vector<PlanCase> cases = {
        {"LZH", ArchiveKind::LZH, {60, 39}, 100, {1, 1}},
        {"ARJ with one member", ArchiveKind::ARJ, {50, 46}, 100, {1, 1}},
        {"largest possible MaxSize",
         ArchiveKind::ZIP,
         {4000000, 3000000, 5},
         0xFFFFFFFF,
         {1, 1, 1},
         65535},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto t = table_of(c.kind, c.sizes, c.fsize2);
        const Planned p = plan(*t, source(c.kind, c.max_size));
        EXPECT_EQ(p.outcome, PlanOutcome::nothing_to_do);
        EXPECT_EQ(p.maxsub, 1);
        EXPECT_EQ(p.out, "...sizing to " + std::to_string(c.max_size) + " bytes\nNothing to do!\n");
    }
}

TEST(Planner, SubfileNumbersRunTo254AndNoFurther) {
    // Each member of 9 fills a subfile of MaxSize 10 (1 reserved).
    for (const int members : {254, 255}) {
        SCOPED_TRACE(members);
        auto t = table_of(ArchiveKind::LZH, std::vector<uint32_t>(static_cast<size_t>(members), 9));
        const Planned p = plan(*t, source(ArchiveKind::LZH, 10));
        if (members == 254) {
            EXPECT_EQ(p.outcome, PlanOutcome::write);
            EXPECT_EQ(p.maxsub, 254);
            EXPECT_EQ(p.subfiles[253], 254);
            EXPECT_EQ(p.out, "...sizing to 10 bytes\n");
        } else {
            EXPECT_EQ(p.outcome, PlanOutcome::too_many);
            EXPECT_EQ(p.fitting, 19u);  // two members a subfile
            EXPECT_EQ(p.out, "...sizing to 10 bytes\nCan't create more than 254 subfiles!\n");
            // The refusal leaves no number from the failed attempt in the table.
            EXPECT_EQ(p.subfiles[0], 0);
        }
    }
}

// What the size the line names must be: first fit of the same blocks needs
// at most limit subfiles there and fails one byte below.
void expect_boundary(const std::vector<uint32_t>& sizes, uint32_t reserve, uint32_t given,
                     int limit) {
    // first_fit returns the number of subfiles used, or 0 where the limit is not enough. An ASSERT
    // leaves only this function, so the caller's loop goes on.
    ASSERT_EQ(first_fit(sizes, reserve, given, limit, nullptr), 0) << "the given size must fail";
    const uint32_t n = size_that_fits(sizes, reserve, given, limit);
    // Also keeps n - 1 below from wrapping, should size_that_fits return 0 for none.
    ASSERT_GT(n, given);
    EXPECT_GT(first_fit(sizes, reserve, n, limit, nullptr), 0) << n;
    EXPECT_EQ(first_fit(sizes, reserve, n - 1, limit, nullptr), 0) << n;
}

// First fit needs fewer subfiles at a smaller size here: 4 at 92, 5 at 93.
const std::vector<uint32_t> NOT_MONOTONE = {56, 45, 45, 36, 27, 21, 20, 20, 15,
                                            14, 14, 11, 10, 10, 8,  6,  5};

TEST(SizeThatFits, FitsWhereOneByteLessDoesNot) {
    // Pins the dip the sizes were chosen for. From 93 with a limit of 4, the smaller 92 would do,
    // yet the size named must lie above the given one; 60 and 91 approach the dip from below.
    ASSERT_EQ(first_fit(NOT_MONOTONE, 1, 92, 254, nullptr), 4);
    ASSERT_EQ(first_fit(NOT_MONOTONE, 1, 93, 254, nullptr), 5);
    for (const uint32_t given : {93u, 60u, 91u}) {
        SCOPED_TRACE(given);
        expect_boundary(NOT_MONOTONE, 1, given, 4);
    }
    // Equal blocks: two a subfile from 1 + 2 * 9 on, one byte less holds one.
    EXPECT_EQ(size_that_fits(std::vector<uint32_t>(255, 9), 1, 10, 254), 19u);
    // The fixed seed and the plain remainders give the same draws on every run.
    std::mt19937 random(254);
    int failing = 0;
    for (int round = 0; round < 300; ++round) {
        std::vector<uint32_t> sizes(1 + random() % 40);
        for (uint32_t& size : sizes) size = 1 + random() % 60;
        // Sorting through reverse iterators puts the largest block first.
        std::sort(sizes.rbegin(), sizes.rend());
        const int limit = 1 + static_cast<int>(random() % 5);
        const uint32_t reserve = random() % 30;
        uint32_t sum = 0;
        for (const uint32_t size : sizes) sum += size;
        // Starts at the reserve plus the largest block, so no single block is too big and a
        // failure comes from the limit alone. Every block is at least 1, so sum is never 0 as a
        // divisor.
        const uint32_t given = reserve + sizes[0] + static_cast<uint32_t>(random() % sum);
        // A size that already fits has no larger one to look for, so the draw is passed over.
        if (first_fit(sizes, reserve, given, limit, nullptr) != 0) continue;
        ++failing;
        SCOPED_TRACE(round);
        expect_boundary(sizes, reserve, given, limit);
    }
    EXPECT_GT(failing, 50);  // the draws still reach the bisection
}

// Two blocks of 2 GiB and the reserve exceed 32 bits, so 0 stands for no size. In the second case
// 1 + 2 * 0x7FFFFFFF is 0xFFFFFFFF, one byte over the given size and the last value that 32 bits
// hold.
TEST(SizeThatFits, NoneWhenEvenTheLargestSizeFails) {
    // At 4294967295 each subfile holds one block of 2 GiB: 255 would be needed.
    EXPECT_EQ(size_that_fits(std::vector<uint32_t>(255, 0x80000000u), 1, 0x80000001u, 254), 0u);
    // The reserve and all blocks together just fit: that sum is named.
    EXPECT_EQ(size_that_fits(std::vector<uint32_t>{0x7FFFFFFFu, 0x7FFFFFFFu}, 1, 0xFFFFFFFEu, 1),
              0xFFFFFFFFu);
}

TEST(Planner, MoreThan254SubfilesNamesASizeThatFits) {
    // ARJ: a main header of 20 and 4 reserved in each subfile, 255 members of 9.
    std::vector<uint32_t> sizes(256, 9);
    // The first entry becomes the header, which leaves 255 members, one more than the subfiles
    // allowed.
    sizes[0] = 20;
    auto t = table_of(ArchiveKind::ARJ, sizes);
    // 20 + 4 + 9 is 33, so each member fills a subfile. At 24 + 2 * 9 = 42 two fit, and 128
    // subfiles are enough.
    const Planned p = plan(*t, source(ArchiveKind::ARJ, 33));
    EXPECT_EQ(p.out, "...sizing to 33 bytes\nCan't create more than 254 subfiles!\n");
    EXPECT_EQ(p.outcome, PlanOutcome::too_many);
    EXPECT_EQ(p.fitting, 42u);
    // Planned on a copy: the main header still leads subfile 1.
    EXPECT_EQ((*t)[0].subfile, 1);
}

}  // namespace
}  // namespace arcut
