#pragma once

#include <cstddef>
#include <deque>

namespace arcut {

// Keys that are no answer to any question.
constexpr int KEY_NONE = -2;  // an escape sequence or control string
constexpr int KEY_EOF = -1;   // no more input: nobody is there to answer

// The bytes a sequence may have before it counts as no answer while its end
// is still awaited, so that a stuck control string cannot hold the question;
// what follows, up to its end, is still discarded.
constexpr size_t SEQUENCE_BYTES_MAX = 4096;

// Splits what the terminal sends into keys, as a terminal's own input parser
// does, one byte at a time across reads. A byte that arrives in the ground
// state and begins nothing is a key; a UTF-8 character is one key, given as
// its first byte. Everything else belongs to a sequence, which is one
// KEY_NONE once it has ended:
// - ESC, then an intermediate byte or more (0x20-0x2F) and a final byte
//   (0x30-0x7E); ESC again within any sequence begins it afresh, so
//   ESC ESC [ G is one sequence;
// - CSI (ESC [ or 0x9B): parameter and intermediate bytes (0x20-0x3F), then a
//   final byte (0x40-0x7E);
// - SS3 (ESC O or 0x8F) and the one byte after it;
// - the control strings OSC (ESC ] or 0x9D), DCS (ESC P, 0x90), SOS (ESC X,
//   0x98), PM (ESC ^, 0x9E) and APC (ESC _, 0x9F), up to ST (ESC \ or 0x9C)
//   or, for OSC, BEL.
// A raw byte 0x80-0x9F is such a C1 introducer only where it does not
// continue a UTF-8 character; the characters U+0080-U+009F (C2 80 to C2 9F)
// are C1 controls too. CAN, SUB and the other C1 controls cancel a sequence;
// the other C0 controls and DEL within one are ignored.
class KeyDecoder {
public:
    // Takes the next byte; appends the keys it completes.
    void feed(unsigned char byte, std::deque<int>& keys);
    void feed(const unsigned char* bytes, size_t n, std::deque<int>& keys);

    // Whether the rest of a sequence or character is awaited.
    bool inside() const { return state_ != State::ground || left_ > 0; }

    // The wait for the rest has run out, or the input has ended: back to the
    // ground state. A sequence cut short is no answer; a character cut short
    // is still one key.
    void silence(std::deque<int>& keys);

private:
    enum class State { ground, escape, escape_intermediate, csi, ss3, string };

    void assemble(unsigned char byte, std::deque<int>& keys);
    void take(int unit, std::deque<int>& keys);
    void take_c1(int c1, std::deque<int>& keys);
    void take_in_escape(int unit, std::deque<int>& keys);
    void begin(State state, bool osc = false);
    void end(std::deque<int>& keys);

    State state_ = State::ground;
    bool osc_ = false;       // the control string is an OSC, which BEL ends too
    size_t length_ = 0;      // bytes of the sequence so far
    bool reported_ = false;  // its KEY_NONE already given, at the bound
    // A UTF-8 character under way: its first byte, the bytes still to come
    // and the range of the next one.
    unsigned char lead_ = 0;
    size_t left_ = 0;
    unsigned char low_ = 0, high_ = 0;
};

}  // namespace arcut
