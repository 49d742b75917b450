#include "platform/key_split.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace arcut {
namespace {

constexpr int E = KEY_NONE;

// What the terminal sends for one key, and the key the decoder gives for
// it. `open`: the decoder cannot tell that it has ended before the next
// byte comes, or a silence.
struct Token {
    std::string bytes;
    int key;
    bool open = false;
};

struct Case {
    const char* what;
    std::vector<Token> tokens;
};

std::vector<Token> held_key_tokens() {
    std::vector<Token> tokens(43, Token{"\x1b[G", E});
    tokens.push_back({"n", 'n'});
    return tokens;
}

const Case CASES[] = {
    {"plain keys", {{"y", 'y'}, {"x", 'x'}, {std::string(1, '\0'), 0}, {"\x7f", 0x7f}}},
    {"CAN and SUB in the ground state are keys", {{"\x18", 0x18}, {"\x1a", 0x1a}, {"n", 'n'}}},
    // ESC and a final byte (Alt and a key), or intermediates first
    {"Alt+g", {{"\x1bg", E}, {"y", 'y'}}},
    {"ESC with an intermediate", {{"\x1b(B", E}, {"n", 'n'}}},
    {"Alt+keypad 5 on the console", {{"\x1b\x1b[G", E}, {"n", 'n'}}},
    {"ESC again restarts", {{"\x1b\x1b\x1bN", E}, {"y", 'y'}}},
    {"Alt+SS3 y", {{"\x1b\x1bOy", E}, {"n", 'n'}}},
    {"Alt and a UTF-8 character", {{"\x1b\xc3\xb6", E}, {"y", 'y'}}},
    // CSI
    {"keypad 5 after a key", {{"x", 'x'}, {"\x1b[G", E}}},
    {"arrow", {{"\x1b[A", E}, {"y", 'y'}}},
    {"parameters", {{"\x1b[1;5C", E}, {"g", 'g'}}},
    {"an intermediate byte", {{"\x1b[2 q", E}, {"Y", 'Y'}}},
    {"a device attributes reply", {{"\x1b[?64;1;2c", E}, {"n", 'n'}}},
    {"two sequences", {{"\x1b[15~", E}, {"\x1b[A", E}, {"g", 'g'}}},
    {"C0 and DEL within are ignored", {{"\x1b[1;5\x01\x7fG", E}, {"y", 'y'}}},
    {"CAN cancels", {{"\x1b[1\x18", E}, {"y", 'y'}}},
    {"SUB cancels", {{"\x1b[1\x1a", E}, {"y", 'y'}}},
    {"a C1 control cancels", {{"\x1b[1\x85", E}, {"y", 'y'}}},
    {"cut off by a new ESC, one with it", {{"\x1b[1\x1b[A", E}, {"y", 'y'}}},
    {"8-bit CSI", {{"\x9bG", E}, {"y", 'y'}}},
    {"CSI as U+009B", {{"\xc2\x9bG", E}, {"y", 'y'}}},
    {"a held key: 43 sequences at once", held_key_tokens()},
    {"never completed", {{"y", 'y'}, {"\x1b[1;5", E, true}}},
    {"a lone ESC", {{"n", 'n'}, {"\x1b", E, true}}},
    // SS3
    {"SS3", {{"\x1bOP", E}, {"y", 'y'}}},
    {"SS3 y", {{"\x1bOy", E}, {"n", 'n'}}},
    {"8-bit SS3", {{"\x8fy", E}, {"n", 'n'}}},
    {"SS3 without its byte", {{"\x1bO", E, true}}},
    // control strings and their ends
    {"OSC to BEL: a colour reply", {{"\x1b]11;rgb:0/0/0\x07", E}, {"n", 'n'}}},
    {"OSC to ESC \\", {{"\x1b]11;rgb:0000/0000/0000\x1b\\", E}, {"n", 'n'}}},
    {"8-bit OSC to 8-bit ST", {{"\x9d" "11;rgb:0/0/0\x9c", E}, {"n", 'n'}}},
    {"OSC as U+009D to ST as U+009C", {{"\xc2\x9d" "0;g\xc2\x9c", E}, {"n", 'n'}}},
    {"OSC with UTF-8 whose bytes look like C1", {{"\x1b]0;\xd0\x9e\xc5\x9f\xd1\x9c\x07", E}, {"y", 'y'}}},
    {"OSC ended by another sequence", {{"\x1b]0;t\x1b[A", E}, {"y", 'y'}}},
    {"DCS reply holding a y", {{"\x1bP>|xterm(y)\x1b\\", E}, {"n", 'n'}}},
    {"BEL does not end a DCS", {{"\x1bPy\x07y\x1b\\", E}, {"n", 'n'}}},
    {"8-bit DCS", {{"\x90y\x9c", E}, {"n", 'n'}}},
    {"APC reply", {{"\x1b_Gi=1;OK\x1b\\", E}, {"n", 'n'}}},
    {"8-bit APC", {{"\x9fG\x9c", E}, {"n", 'n'}}},
    {"PM", {{"\x1b^y\x1b\\", E}, {"n", 'n'}}},
    {"8-bit PM", {{"\x9ey\x9c", E}, {"n", 'n'}}},
    {"SOS", {{"\x1bXg\x1b\\", E}, {"n", 'n'}}},
    {"8-bit SOS", {{"\x98g\x9c", E}, {"n", 'n'}}},
    {"ESC ESC within a string", {{"\x1b_G\x1b\x1b[G", E}, {"n", 'n'}}},
    {"CAN cancels a string", {{"\x1b_G\x18", E}, {"y", 'y'}}},
    {"a C1 control cancels a string", {{"\x9fG\x85", E}, {"y", 'y'}}},
    {"a string never ended", {{"\x1b]11;rgb:0/0", E, true}}},
    {"ESC at a string's end is awaited", {{"\x1b_G\x1b", E, true}}},
    // UTF-8 characters are one key, and swallow no answer after them
    {"O in Cyrillic (D0 9E) and y", {{"\xd0\x9e", 0xd0}, {"y", 'y'}}},
    {"s with cedilla (C5 9F) and n", {{"\xc5\x9f", 0xc5}, {"n", 'n'}}},
    {"a three-byte character", {{"\xe2\x82\xac", 0xe2}, {"y", 'y'}}},
    {"a four-byte character", {{"\xf0\x9f\x98\x80", 0xf0}, {"n", 'n'}}},
    {"U+0085 is one key", {{"\xc2\x85", 0x85}, {"y", 'y'}}},
    {"a raw C1 control that begins nothing", {{"\x85", 0x85}, {"\x9c", 0x9c}, {"y", 'y'}}},
    {"a character cut short", {{"\xd0", 0xd0, true}, {"y", 'y'}}},
    {"a character cut short by ESC", {{"\xd0", 0xd0, true}, {"\x1b[G", E}, {"y", 'y'}}},
    {"no UTF-8 continuation (E0 9B is overlong): CSI", {{"\xe0", 0xe0, true}, {"\x9bG", E}, {"y", 'y'}}},
    {"bytes that lead nothing", {{"\xff", 0xff}, {"\xa0", 0xa0}, {"\xc0", 0xc0}, {"y", 'y'}}},
    {"a character awaited at the end", {{"\xe2\x82", 0xe2, true}}},
};

// Whether the decoder awaits more after the first `cut` bytes of the tokens.
bool inside_at(const std::vector<Token>& tokens, size_t cut) {
    size_t start = 0;
    for (const Token& t : tokens) {
        const size_t end = start + t.bytes.size();
        if (cut < end) return cut > start;
        if (cut == end) return t.open;
        start = end;
    }
    return false;
}

// Fed one byte at a time, as any cut across reads gives them: at every byte
// boundary the decoder knows whether a key is still under way, and in the
// end it gives one key for each token, whatever the read it arrived in.
TEST(KeyDecoder, OneKeyForEachKeyPressOrSequence) {
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.what);
        std::string bytes;
        std::deque<int> want = {'k'};  // keys decoded before stay first
        for (const Token& t : c.tokens) {
            bytes += t.bytes;
            want.push_back(t.key);
        }
        KeyDecoder decoder;
        std::deque<int> got = {'k'};
        for (size_t i = 0; i < bytes.size(); ++i) {
            decoder.feed(static_cast<unsigned char>(bytes[i]), got);
            EXPECT_EQ(decoder.inside(), inside_at(c.tokens, i + 1)) << "after byte " << i;
        }
        decoder.silence(got);
        EXPECT_FALSE(decoder.inside());
        EXPECT_EQ(got, want);
    }
}

// A silence ends what was under way; what comes after it is keys anew.
TEST(KeyDecoder, ASilenceEndsASequence) {
    struct Silence {
        std::string before, after;
        std::deque<int> keys;
    };
    const Silence cases[] = {
        {"\x1b[", "G", {E, 'G'}},
        {"\x1b", "y", {E, 'y'}},
        {"\x1bO", "y", {E, 'y'}},
        {"\x1b]11;rgb:0/0/0", "n", {E, 'n'}},
        {"\x9f", "G", {E, 'G'}},
        {"\xd0", "y", {0xd0, 'y'}},
        {"y", "n", {'y', 'n'}},
    };
    for (const auto& [before, after, keys] : cases) {
        SCOPED_TRACE(::testing::PrintToString(before));
        KeyDecoder decoder;
        std::deque<int> got;
        for (const std::string& piece : {before, after}) {
            decoder.feed(reinterpret_cast<const unsigned char*>(piece.data()), piece.size(), got);
            decoder.silence(got);
        }
        EXPECT_EQ(got, keys);
    }
}

// A control string longer than the bound is no answer as soon as it has
// reached it; the rest is still discarded up to its end or a silence.
TEST(KeyDecoder, AStuckStringIsNoAnswerAtItsBound) {
    for (const bool ended : {true, false}) {
        SCOPED_TRACE(ended ? "ended by BEL" : "ended by a silence");
        KeyDecoder decoder;
        std::deque<int> got;
        const std::string head = "\x1b]" + std::string(SEQUENCE_BYTES_MAX - 3, 'y');
        decoder.feed(reinterpret_cast<const unsigned char*>(head.data()), head.size(), got);
        EXPECT_TRUE(got.empty());
        decoder.feed('y', got);
        EXPECT_EQ(got, std::deque<int>{E});
        for (int i = 0; i < 5000; ++i) decoder.feed('g', got);
        EXPECT_TRUE(decoder.inside());
        if (ended) {
            decoder.feed(0x07, got);
        } else {
            decoder.silence(got);
        }
        decoder.feed('n', got);
        EXPECT_EQ(got, (std::deque<int>{E, 'n'}));
    }
}

}  // namespace
}  // namespace arcut
