#include "platform/key_decoder.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace arcut {
namespace {

constexpr int E = KEY_SEQUENCE;  // a cursor or function key
constexpr int Q = NOT_A_KEY;     // a reply, a report, a paste, a string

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

void feed(KeyDecoder& decoder, const std::string& bytes, std::deque<int>& keys) {
    for (const char c : bytes) decoder.feed(static_cast<unsigned char>(c), keys);
}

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
    {"an intermediate byte: no key's", {{"\x1b[2 q", Q}, {"Y", 'Y'}}},
    {"a device attributes reply", {{"\x1b[?64;1;2c", Q}, {"n", 'n'}}},
    {"two sequences", {{"\x1b[15~", E}, {"\x1b[A", E}, {"g", 'g'}}},
    {"C0 and DEL within are ignored", {{"\x1b[1;5\x01\x7fG", E}, {"y", 'y'}}},
    {"CAN cancels", {{"\x1b[1\x18", Q}, {"y", 'y'}}},
    {"SUB cancels", {{"\x1b[1\x1a", Q}, {"y", 'y'}}},
    {"a C1 control cancels", {{"\x1b[1\x85", Q}, {"y", 'y'}}},
    {"cut off by a new ESC, one with it", {{"\x1b[1\x1b[A", E}, {"y", 'y'}}},
    {"8-bit CSI", {{"\x9bG", E}, {"y", 'y'}}},
    {"CSI as U+009B", {{"\xc2\x9bG", E}, {"y", 'y'}}},
    {"a held key: 43 sequences at once", held_key_tokens()},
    {"never completed", {{"y", 'y'}, {"\x1b[1;5", Q, true}}},
    {"a lone ESC", {{"n", 'n'}, {"\x1b", Q, true}}},
    // CSI replies and keys that look alike
    {"DECRPM replies", {{"\x1b[?2004;2$y", Q}, {"\x1b[4;2$y", Q}, {"y", 'y'}}},
    {"a status report and a focus report", {{"\x1b[0n", Q}, {"\x1b[I", Q}, {"g", 'g'}}},
    {"a cursor position report looks like Shift+F3: a key",
     {{"\x1b[24;71R", E}, {"\x1b[1;2R", E}, {"n", 'n'}}},
    {"keys with CSI u, Shift+Tab, rxvt's Ctrl+Insert",
     {{"\x1b[103;5u", E}, {"\x1b[Z", E}, {"\x1b[2^", E}, {"y", 'y'}}},
    // X10 mouse reports: CSI M and three characters, whatever they are
    {"a click at column 39 (G)", {{"\x1b[M G%", Q}, {"y", 'y'}}},
    {"a release at column 71 (g), row 71", {{"\x1b[M#gg", Q}, {"n", 'n'}}},
    {"8-bit CSI M", {{"\x9bM G%", Q}, {"y", 'y'}}},
    {"raw coordinates past 95 in the C1 range", {{"\x1b[M \x84\x9b", Q}, {"g", 'g'}}},
    {"raw coordinates past 160 that look like UTF-8 leads",
     {{"\x1b[M \xe0\xc3", Q, true}, {"y", 'y'}}},
    {"mode 1005: column 200 in UTF-8, row 39 (G)", {{"\x1b[M \xc3\xa8G", Q}, {"n", 'n'}}},
    {"mode 1005: column 100 as U+0084, no C1 control", {{"\x1b[M \xc2\x84g", Q}, {"y", 'y'}}},
    {"SCO F1 is CSI M alone", {{"\x1b[M", E, true}}},
    {"CSI M with a parameter is no mouse report", {{"\x1b[2M", Q}, {"g", 'g'}}},
    {"SGR and urxvt mouse reports", {{"\x1b[<0;39;5M", Q}, {"\x1b[32;71;5M", Q}, {"G", 'G'}}},
    // bracketed paste: everything up to ESC [ 201 ~
    {"a pasted g", {{"\x1b[200~g\x1b[201~", Q}, {"y", 'y'}}},
    {"a paste holding ESC, a sequence and C1 controls",
     {{"\x1b[200~\x1b[Ay\x1b\x1b\x18\x9bG\xc2\x9c\x1b[201~", Q}, {"n", 'n'}}},
    {"what is nearly the end marker", {{"\x1b[200~\x1b[201y\x1b[20~g\x1b[201~", Q}, {"y", 'y'}}},
    {"8-bit CSI 201 ~ ends no paste",
     {{"\x1b[200~\x9b"
       "201~y",
       Q, true}}},
    {"CSI 2000 ~ begins no paste", {{"\x1b[2000~", E}, {"y", 'y'}}},
    {"a paste whose end is lost", {{"\x1b[200~y", Q, true}}},
    // SS3
    {"SS3", {{"\x1bOP", E}, {"y", 'y'}}},
    {"SS3 y", {{"\x1bOy", E}, {"n", 'n'}}},
    {"8-bit SS3", {{"\x8fy", E}, {"n", 'n'}}},
    {"SS3 without its byte", {{"\x1bO", Q, true}}},
    // control strings and their ends
    {"OSC to BEL: a colour reply", {{"\x1b]11;rgb:0/0/0\x07", Q}, {"n", 'n'}}},
    {"OSC to ESC \\", {{"\x1b]11;rgb:0000/0000/0000\x1b\\", Q}, {"n", 'n'}}},
    {"8-bit OSC to 8-bit ST",
     {{"\x9d"
       "11;rgb:0/0/0\x9c",
       Q},
      {"n", 'n'}}},
    {"OSC as U+009D to ST as U+009C",
     {{"\xc2\x9d"
       "0;g\xc2\x9c",
       Q},
      {"n", 'n'}}},
    {"OSC with UTF-8 whose bytes look like C1",
     {{"\x1b]0;\xd0\x9e\xc5\x9f\xd1\x9c\x07", Q}, {"y", 'y'}}},
    {"OSC ended by another sequence", {{"\x1b]0;t\x1b[A", Q}, {"y", 'y'}}},
    {"DCS reply holding a y", {{"\x1bP>|xterm(y)\x1b\\", Q}, {"n", 'n'}}},
    {"BEL does not end a DCS", {{"\x1bPy\x07y\x1b\\", Q}, {"n", 'n'}}},
    {"8-bit DCS", {{"\x90y\x9c", Q}, {"n", 'n'}}},
    {"APC reply", {{"\x1b_Gi=1;OK\x1b\\", Q}, {"n", 'n'}}},
    {"8-bit APC", {{"\x9fG\x9c", Q}, {"n", 'n'}}},
    {"PM", {{"\x1b^y\x1b\\", Q}, {"n", 'n'}}},
    {"8-bit PM", {{"\x9ey\x9c", Q}, {"n", 'n'}}},
    {"SOS", {{"\x1bXg\x1b\\", Q}, {"n", 'n'}}},
    {"8-bit SOS", {{"\x98g\x9c", Q}, {"n", 'n'}}},
    {"ESC ESC within a string", {{"\x1b_G\x1b\x1b[G", Q}, {"n", 'n'}}},
    {"CAN cancels a string", {{"\x1b_G\x18", Q}, {"y", 'y'}}},
    {"a C1 control cancels a string", {{"\x9fG\x85", Q}, {"y", 'y'}}},
    {"a string never ended", {{"\x1b]11;rgb:0/0", Q, true}}},
    {"ESC at a string's end is awaited", {{"\x1b_G\x1b", Q, true}}},
    // UTF-8 characters are one key, and swallow no answer after them
    {"O in Cyrillic (D0 9E) and y", {{"\xd0\x9e", 0xd0}, {"y", 'y'}}},
    {"s with cedilla (C5 9F) and n", {{"\xc5\x9f", 0xc5}, {"n", 'n'}}},
    {"a three-byte character", {{"\xe2\x82\xac", 0xe2}, {"y", 'y'}}},
    {"a four-byte character", {{"\xf0\x9f\x98\x80", 0xf0}, {"n", 'n'}}},
    {"U+0085 is one key", {{"\xc2\x85", 0x85}, {"y", 'y'}}},
    {"a raw C1 control that begins nothing", {{"\x85", 0x85}, {"\x9c", 0x9c}, {"y", 'y'}}},
    {"a character cut short", {{"\xd0", 0xd0, true}, {"y", 'y'}}},
    {"a character cut short by ESC", {{"\xd0", 0xd0, true}, {"\x1b[G", E}, {"y", 'y'}}},
    {"no UTF-8 continuation (E0 9B is overlong): CSI",
     {{"\xe0", 0xe0, true}, {"\x9bG", E}, {"y", 'y'}}},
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

// A silence ends what was under way, and tells whether a sequence was cut
// short by it; what comes after it is keys anew.
TEST(KeyDecoder, ASilenceEndsASequence) {
    struct Silence {
        std::string before, after;
        std::deque<int> keys;
        bool cut_short;
    };
    const Silence cases[] = {
        {"\x1b[", "G", {Q, 'G'}, true},
        {"\x1b", "y", {Q, 'y'}, true},
        {"\x1bO", "y", {Q, 'y'}, true},
        {"\x1b]11;rgb:0/0/0", "n", {Q, 'n'}, true},
        {"\x9f", "G", {Q, 'G'}, true},
        {"\x1b[M", "G", {E, 'G'}, false},  // SCO F1
        {"\x1b[M ", "G", {Q, 'G'}, true},
        {"\x1b[M \xc3", "G", {Q, 'G'}, true},  // its column cut short: a character
        {"\x1b[200~g\x1b[201", "~", {Q, '~'}, true},
        {"\xd0", "y", {0xd0, 'y'}, false},
        {"y", "n", {'y', 'n'}, false},
    };
    for (const auto& [before, after, keys, cut_short] : cases) {
        SCOPED_TRACE(::testing::PrintToString(before));
        KeyDecoder decoder;
        std::deque<int> got;
        feed(decoder, before, got);
        EXPECT_EQ(decoder.silence(got), cut_short);
        feed(decoder, after, got);
        EXPECT_FALSE(decoder.silence(got));
        EXPECT_EQ(got, keys);
    }
}

// However long a control string or a paste runs, and whatever a paste holds,
// it gives nothing until its end or a silence, and then one NOT_A_KEY.
TEST(KeyDecoder, AStringOrAPasteIsNoKeyHoweverLong) {
    const std::string ys(5000, 'y'), gs(5000, 'g');
    struct Long {
        std::string head, body, tail;
    };
    const Long cases[] = {
        {"\x1b]0;", ys, "\x07"},
        {"\x1bP", ys, "\x1b\\"},
        {"\x1b[200~", ys + "\x1b[A\x1b" + gs, "\x1b[201~"},
        {"\x1b[200~", ys + "\x1b[A\x1b" + gs, ""},  // its end lost: the silence ends it
    };
    for (const auto& [head, body, tail] : cases) {
        SCOPED_TRACE(::testing::PrintToString(head + tail));
        KeyDecoder decoder;
        std::deque<int> got;
        for (const std::string& part : {head + body, tail}) {
            feed(decoder, part, got);
        }
        EXPECT_EQ(decoder.inside(), tail.empty());
        EXPECT_EQ(decoder.silence(got), tail.empty());
        decoder.feed('n', got);
        EXPECT_EQ(got, (std::deque<int>{Q, 'n'}));
    }
}

}  // namespace
}  // namespace arcut
