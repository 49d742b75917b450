/*
 * Checks that sort_table puts larger sizes first, keeps equal sizes in scan order and leaves
 * entries before its start index in place. The helper fill stamps each entry with its scan index
 * as position, so a sorted table still shows where its entries came from. A last test covers names
 * holding a zero byte.
 */
#include "scan/file_table.h"

#include <gtest/gtest.h>

#include <vector>

namespace arcut {
namespace {

void fill(FileTable& table, const std::vector<uint32_t>& sizes) {
    for (uint32_t size : sizes) {
        auto& e = new_entry(table, {"r\n", "n\n", "t\n"});
        e.size = size;
        // Taken before the increment, so positions count from 0.
        e.position = static_cast<uint32_t>(table.count);  // scan order
        ++table.count;
    }
}

std::vector<uint32_t> sizes(const FileTable& t) {
    std::vector<uint32_t> out;
    for (int i = 0; i < t.count; ++i) out.push_back(t[i].size);
    return out;
}

std::vector<uint32_t> positions(const FileTable& t) {
    std::vector<uint32_t> out;
    for (int i = 0; i < t.count; ++i) out.push_back(t[i].position);
    return out;
}

TEST(SortTable, LargestFirstEqualSizesKeepScanOrder) {
    FileTable t;
    fill(t, {5, 9, 9, 2});
    sort_table(t, 0);
    EXPECT_EQ(sizes(t), (std::vector<uint32_t>{9, 9, 5, 2}));
    EXPECT_EQ(positions(t), (std::vector<uint32_t>{1, 2, 0, 3}));
}

// A handful of entries is sorted by insertion even by an unstable sort; a
// table this long is not, so only a stable sort keeps the scan order.
TEST(SortTable, ManyEqualSizesKeepScanOrder) {
    FileTable t;
    std::vector<uint32_t> in;
    // Indexes 0, 3, ... 39 give 14 entries of 500; the other 26 are 100.
    for (int i = 0; i < 40; ++i) in.push_back(i % 3 == 0 ? 500 : 100);
    fill(t, in);
    sort_table(t, 0);
    std::vector<uint32_t> expected;
    for (uint32_t i = 0; i < 40; ++i)
        if (i % 3 == 0) expected.push_back(i);
    for (uint32_t i = 0; i < 40; ++i)
        if (i % 3 != 0) expected.push_back(i);
    EXPECT_EQ(positions(t), expected);
}

TEST(SortTable, ArjMainHeaderStaysFirst) {
    FileTable t;
    fill(t, {10, 3, 50, 7});
    // Sorting starts after the main header, so 10 stays ahead of the larger 50.
    sort_table(t, MAIN_HEADER + 1);
    EXPECT_EQ(sizes(t), (std::vector<uint32_t>{10, 50, 7, 3}));
}

TEST(SortTable, ArjTableOfTwoIsLeftAlone) {
    FileTable t;
    fill(t, {10, 50});
    sort_table(t, MAIN_HEADER + 1);
    EXPECT_EQ(sizes(t), (std::vector<uint32_t>{10, 50}));
}

TEST(SortTable, ComparesUnsigned) {
    FileTable t;
    // Compared as signed 32-bit values, the two large sizes would be negative and sort after 7.
    fill(t, {100, 0x80000000u, 0xFFFFFFFFu, 7});
    sort_table(t, 0);
    EXPECT_EQ(sizes(t), (std::vector<uint32_t>{0xFFFFFFFFu, 0x80000000u, 100, 7}));
}

TEST(SetName, StopsAtTheFirstZeroByte) {
    FileTable t;
    auto& e = new_entry(t, {"r\n", "n\n", "t\n"});
    // The explicit length 5 carries the zero and "CD" into the view; without it the view would
    // already end at "AB".
    set_name(e, std::string_view("AB\0CD", 5), {"r\n", "n\n", "t\n"});
    EXPECT_STREQ(e.name.get(), "AB");
}

}  // namespace
}  // namespace arcut
