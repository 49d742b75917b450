#include "platform/console.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <utility>

namespace arcut {
namespace {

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
        {"\x1bOPy", {E, 'y'}},  // SS3 takes one byte more
        {"\x1bOGn", {E, 'n'}},
        {"\x1bO", {E}},
        {"\x1bgy", {E, 'y'}},           // ESC and another byte: two bytes
        {"\x1b\x1bNy", {E, 'N', 'y'}},  // ESC ESC is one key; N follows
        {"n\x1b", {'n', E}},            // ESC that ends the read stands alone
        {"\x1b", {E}},
        {std::string("\0y", 2), {0, 'y'}},
        {"\xff", {0xff}},
    };
    for (const auto& [bytes, keys] : cases) {
        SCOPED_TRACE(::testing::PrintToString(bytes));
        std::deque<int> got = {'k'};  // keys of an earlier read stay first
        split_keys(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), got);
        std::deque<int> want = keys;
        want.push_front('k');
        EXPECT_EQ(got, want);
    }
}

}  // namespace
}  // namespace arcut
