#pragma once

#include <cstddef>
#include <deque>

#include "platform/printable.h"

namespace arcut {

// What the decoder gives besides keys; neither answers a question.
constexpr int KEY_SEQUENCE = -2;  // a cursor or function key: typed, no answer
constexpr int NOT_A_KEY = -3;     // what no key sends: a terminal's reply, a
                                  // mouse report, a paste, a sequence cut short

// Splits what the terminal sends into keys, as a terminal's own input parser
// does, one byte at a time across reads. A byte that arrives in the ground
// state and begins nothing is a key; a UTF-8 character is one key, given as
// its first byte. Everything else belongs to a sequence, which is one
// KEY_SEQUENCE or NOT_A_KEY once it has ended:
// - ESC, then an intermediate byte or more (0x20-0x2F) and a final byte
//   (0x30-0x7E); ESC again within any sequence but a paste begins it afresh,
//   so ESC ESC [ G is one sequence;
// - CSI (ESC [ or 0x9B): parameter and intermediate bytes (0x20-0x3F), then a
//   final byte (0x40-0x7E). A key's when it has no private marker (< = > ?),
//   no intermediate and a final byte that keys send; a reply's otherwise;
// - CSI M with no parameter byte, an X10 mouse report: three characters
//   more (raw bytes, or UTF-8 characters in mode 1005), whatever they are;
//   a silence before them makes it SCO's F1, a key;
// - CSI 200 ~, a bracketed paste: everything up to ESC [ 201 ~, in which ESC
//   begins nothing;
// - SS3 (ESC O or 0x8F) and the one byte after it;
// - the control strings OSC (ESC ] or 0x9D), DCS (ESC P, 0x90), SOS (ESC X,
//   0x98), PM (ESC ^, 0x9E) and APC (ESC _, 0x9F), up to ST (ESC \ or 0x9C)
//   or, for OSC, BEL.
// A sequence that a reply, a report, a paste or a string was part of is
// NOT_A_KEY. A raw byte 0x80-0x9F is such a C1 introducer only where it does
// not continue a UTF-8 character; the characters U+0080-U+009F (C2 80 to
// C2 9F) are C1 controls too. CAN, SUB and the other C1 controls cancel a
// sequence; the other C0 controls and DEL within one are ignored.
class KeyDecoder {
public:
    // Takes the next byte; appends the keys it completes.
    void feed(unsigned char byte, std::deque<int>& keys);

    // Whether the rest of a sequence or character is awaited.
    bool inside() const { return state_ != State::ground || rest_.length > 0; }

    // The wait for the rest has run out, or the input has ended: back to the
    // ground state. A character cut short is still one key, a lone CSI M is
    // SCO's F1; any other sequence cut short is NOT_A_KEY, and then the
    // result is true.
    bool silence(std::deque<int>& keys);

private:
    enum class State { ground, escape, escape_intermediate, csi, ss3, string, mouse, paste };

    void take(int unit, std::deque<int>& keys);
    bool introduce(int unit);
    void take_in_csi(int unit, std::deque<int>& keys);
    void end(std::deque<int>& keys, bool reply = false);

    State state_ = State::ground;
    bool osc_ = false;    // the control string is an OSC, which BEL ends too
    bool reply_ = false;  // no key sends what the sequence has been so far
    // A CSI's parameter and intermediate bytes so far, the first three kept.
    size_t csi_bytes_ = 0;
    char csi_start_[3] = {};
    size_t awaited_ = 0;  // the mouse report's characters still to come
    size_t matched_ = 0;  // the bytes of a paste's end marker seen so far
    // A UTF-8 character under way: its first byte, the bytes still to come
    // and the range of the next one.
    unsigned char lead_ = 0;
    Utf8Lead rest_ = {0, 0, 0};
};

}  // namespace arcut
