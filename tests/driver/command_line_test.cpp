/*
 * Checks how typed arguments become an action, a size in bytes and an optional prefix. The first
 * tests give text straight to read_size and look at the bytes it returns and at errno. The others
 * go through parse, which builds an argument vector and hands it to parse_arguments.
 */
#include "driver/command_line.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <vector>

namespace arcut {
namespace {

TEST(ReadSize, KeywordsAndNumbers) {
    struct Case {
        const char* text;
        uint32_t bytes;
    };
    // Text that is no keyword is read as a leading decimal number: 1.44MB stops at the point and
    // gives 1, 720KB stops at the K and gives 720, and text without leading digits gives 0.
    const Case cases[] = {
        {"1.44M", 1457664},
        {"1.44m", 1457664},
        {"1.4M", 1457664},
        {"1.4m", 1457664},
        {"720K", 730112},
        {"720k", 730112},
        {"1.2M", 1213952},
        {"1.2m", 1213952},  // the free space of a 1.2M floppy
        {"360K", 362496},
        {"360k", 362496},
        {"1.44MB", 1},
        {"720KB", 720},
        {"1.2", 1},
        {"360", 360},
        {" 720K", 720},  // a keyword only as the whole text
        {"1.44 M", 1},
        {"720K ", 720},
        {"100000", 100000},
        {"  +42", 42},
        {"\t7x", 7},
        {"007", 7},
        {"4294967295", 4294967295u},
        {"4294967296", 4294967295u},  // limited to 32 bits
        {"99999999999999999999999", 4294967295u},
        {"0", 0},
        {"abc", 0},
        {"", 0},
        {"+", 0},
        {"M", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(read_size(c.text).bytes, c.bytes);
    }
}

// A later fatal report names the last failure of a conversion routine.
TEST(ReadSize, OverflowLeavesRangeError) {
    // Cleared first, since a conversion that succeeds leaves errno as it was. 4294967296 is one
    // more than 32 bits hold.
    errno = 0;
    read_size("4294967296");
    EXPECT_EQ(errno, ERANGE);
    errno = 0;
    read_size("4294967295");
    EXPECT_EQ(errno, 0);
}

// Puts the program name in front, so a case lists just what the user types. The vector lacks the
// closing null pointer of main's argv, so the count alone marks its end.
Arguments parse(std::vector<const char*> args) {
    args.insert(args.begin(), "arcut");
    return parse_arguments(static_cast<int>(args.size()), args.data());
}

TEST(ParseArguments, SizeDecidesTheAction) {
    using A = Arguments::Action;
    struct Case {
        std::vector<const char*> args;
        A action;
        uint32_t MaxSize;
    };
    // With two arguments the second one's value decides: zero or no number is usage, below zero is
    // invalid_size. So --5, which has no number to read, is usage, while -1.44M is negative.
    const Case cases[] = {
        {{}, A::usage, 0},
        {{"month.lzh"}, A::usage, 0},
        {{"-5"}, A::usage, 0},  // one argument is usage before the size is read
        {{"month", "0"}, A::usage, 0},
        {{"month", "-0"}, A::usage, 0},
        {{"month", "abc"}, A::usage, 0},
        {{"month", "-5"}, A::invalid_size, 0},
        {{"month", " -1"}, A::invalid_size, 0},
        {{"month", "-99999999999"}, A::invalid_size, 0},
        {{"month", "-1.44M"}, A::invalid_size, 0},
        {{"month", "--5"}, A::usage, 0},
        {{"month", "3000000000"}, A::run, 3000000000u},  // not negative in 32 bits
        {{"month", "99999999999"}, A::run, 4294967295u},
        {{"month", "+720K"}, A::run, 720},
        {{"month", "720K"}, A::run, 730112},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const Arguments a = parse(c.args);
        EXPECT_EQ(a.action, c.action);
        if (c.action == A::run) {
            EXPECT_EQ(a.MaxSize, c.MaxSize);
        }
    }
}

TEST(ParseArguments, PrefixOnlyWithExactlyThreeArguments) {
    struct Case {
        std::vector<const char*> args;
        const char* prefix;  // nullptr: the default prefix
    };
    // The size is the last argument; with four or five arguments the ones in the middle yield no
    // prefix.
    const Case cases[] = {
        {{"a.zip", "1000"}, nullptr},
        {{"a.zip", "day", "1000"}, "day"},
        {{"a.zip", "b", "c", "1000"}, nullptr},
        {{"a.zip", "b", "c", "d", "1000"}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const Arguments a = parse(c.args);
        ASSERT_EQ(a.action, Arguments::Action::run);
        EXPECT_EQ(a.source, "a.zip");
        EXPECT_EQ(a.MaxSize, 1000u);
        EXPECT_EQ(a.target_prefix.has_value(), c.prefix != nullptr);
        if (c.prefix != nullptr && a.target_prefix) {
            EXPECT_EQ(*a.target_prefix, c.prefix);
        }
    }
}

}  // namespace
}  // namespace arcut
