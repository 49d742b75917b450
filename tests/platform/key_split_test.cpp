#include "platform/key_split.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <utility>

namespace arcut {
namespace {

const unsigned char* bytes_of(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

const std::string LONGEST = "\x1b[" + std::string(SEQUENCE_BYTES_MAX, '1');

// An escape sequence is one key that answers nothing, wherever it stands in
// a read; what follows it in the same read are keys typed ahead.
TEST(SplitKeys, EscapeSequencesAreOneKeyWhereverTheyArrive) {
    constexpr int E = KEY_NONE;
    const std::pair<std::string, std::deque<int>> cases[] = {
        {"y", {'y'}},
        {"xn", {'x', 'n'}},
        {"x\x1b[G", {'x', E}},             // keypad 5 after a key: no G
        {"\x1b[Ay", {E, 'y'}},             // a key after an arrow is kept
        {"\x1b[1;5Cg", {E, 'g'}},          // parameters
        {"\x1b[2 qY", {E, 'Y'}},           // an intermediate byte
        {"\x1b[15~\x1b[Ag", {E, E, 'g'}},  // two sequences and a key
        {"\x1b[12", {E}},                  // no final byte: the rest of the read
        {"\x1b[1;", {E}},
        {"\x1b[", {E}},
        {"\x1b[1\x01n", {E, 1, 'n'}},  // cut off by a byte that is no part of it
        {"\x1bOPy", {E, 'y'}},         // SS3 takes one byte more
        {"\x1bOGn", {E, 'n'}},
        {"\x1bO", {E}},
        {"\x1bgy", {E, 'y'}},           // ESC and another byte: two bytes
        {"\x1b\x1bNy", {E, 'N', 'y'}},  // ESC ESC is one key; N follows
        {"n\x1b", {'n', E}},            // ESC that ends the read stands alone
        {"\x1b", {E}},
        {std::string("\0y", 2), {0, 'y'}},
        {"\xff", {0xff}},
        {LONGEST + "Gy", {E, 'y'}},       // the longest sequence, with its final byte
        {LONGEST + "1y", {E, '1', 'y'}},  // past the bound, bytes are keys again
    };
    for (const auto& [bytes, keys] : cases) {
        SCOPED_TRACE(::testing::PrintToString(bytes));
        std::deque<int> got = {'k'};  // keys of an earlier read stay first
        split_keys(bytes_of(bytes), bytes.size(), got);
        std::deque<int> want = keys;
        want.push_front('k');
        EXPECT_EQ(got, want);
    }
}

// A read that ends inside a sequence waits for its rest; one whose last key
// is whole, or whose sequence has reached its bound, does not.
TEST(SplitKeys, WhereTheRestOfASequenceIsAwaited) {
    const std::pair<std::string, bool> cases[] = {
        {"", false},
        {"y", false},
        {"\x1b", true},
        {"x\x1b", true},
        {"\x1b[", true},
        {std::string(62, 'x') + "\x1b[", true},  // a paste cut by the read's size
        {"\x1b[1;5", true},
        {"\x1b[2 ", true},
        {"\x1bO", true},
        {"\x1bOy", false},
        {"\x1b[G", false},
        {"\x1b[Gx", false},
        {"\x1b[A\x1b[", true},  // only the last key counts
        {"\x1b[\x1b", true},    // ESC [ cut off by a new ESC, which waits
        {"\x1b[1\x01", false},
        {"\x1bg", false},
        {"\x1b\x1b", false},
        {LONGEST.substr(0, LONGEST.size() - 1), true},
        {LONGEST, true},  // its final byte may still come
        {LONGEST + "1", false},
    };
    for (const auto& [bytes, waits] : cases) {
        SCOPED_TRACE(::testing::PrintToString(bytes));
        EXPECT_EQ(ends_inside_sequence(bytes_of(bytes), bytes.size()), waits);
    }
}

}  // namespace
}  // namespace arcut
