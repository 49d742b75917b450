#include "platform/key_split.h"

#include "platform/printable.h"

namespace arcut {

namespace {

constexpr int BEL = 0x07, CAN = 0x18, SUB = 0x1A, ESC = 0x1B, DEL = 0x7F;
constexpr int SS3 = 0x8F, DCS = 0x90, SOS = 0x98, CSI = 0x9B, OSC = 0x9D, PM = 0x9E, APC = 0x9F;

bool in(int c, int low, int high) { return c >= low && c <= high; }

// What ends an escape sequence or CSI: a final byte from `low` up, or a
// non-ASCII character. C0 controls and DEL are ignored within them.
bool is_final(int unit, int low) { return unit >= low && unit != DEL; }

}  // namespace

void KeyDecoder::feed(const unsigned char* bytes, size_t n, std::deque<int>& keys) {
    for (size_t i = 0; i < n; ++i) feed(bytes[i], keys);
}

void KeyDecoder::feed(unsigned char byte, std::deque<int>& keys) {
    assemble(byte, keys);
    if (state_ != State::ground && ++length_ >= SEQUENCE_BYTES_MAX && !reported_) {
        keys.push_back(KEY_NONE);
        reported_ = true;
    }
}

// Puts a UTF-8 character together before the state machine sees it, so that
// a byte 0x80-0x9F that continues one is never taken for a C1 control.
void KeyDecoder::assemble(unsigned char byte, std::deque<int>& keys) {
    if (left_ > 0 && lead_ == 0xC2 && in(byte, 0x80, 0x9F)) {
        left_ = 0;
        take(byte, keys);  // U+0080-U+009F: the C1 control itself
    } else if (left_ > 0 && in(byte, low_, high_)) {
        low_ = 0x80;
        high_ = 0xBF;
        if (--left_ == 0) take(lead_, keys);
    } else {
        if (left_ > 0) {
            left_ = 0;
            take(lead_, keys);  // cut short: a character all the same
        }
        const Utf8Lead lead = utf8_lead(byte);
        if (lead.length == 0) {
            take(byte, keys);
        } else {
            lead_ = byte;
            left_ = lead.length - 1;
            low_ = lead.low;
            high_ = lead.high;
        }
    }
}

void KeyDecoder::silence(std::deque<int>& keys) {
    if (left_ > 0) {
        left_ = 0;
        take(lead_, keys);
    }
    if (state_ != State::ground) end(keys);
}

// Takes one unit: an ASCII byte, a C1 control (0x80-0x9F) or a non-ASCII
// character (its first byte, 0xA0 and up).
void KeyDecoder::take(int unit, std::deque<int>& keys) {
    // Within a control string too: ESC \ (ST) is an escape sequence, and
    // any other ends the string and is one with it.
    if (unit == ESC) return begin(State::escape);
    if (in(unit, 0x80, 0x9F)) return take_c1(unit, keys);
    if (state_ != State::ground && (unit == CAN || unit == SUB)) return end(keys);
    switch (state_) {
        case State::ground: keys.push_back(unit); return;
        case State::escape: return take_in_escape(unit, keys);
        case State::escape_intermediate:
            if (!in(unit, 0x20, 0x2F) && is_final(unit, 0x30)) end(keys);
            return;
        case State::csi:
            if (!in(unit, 0x20, 0x3F) && is_final(unit, 0x40)) end(keys);
            return;
        case State::ss3:
            if (is_final(unit, 0x20)) end(keys);
            return;
        case State::string:
            if (unit == BEL && osc_) end(keys);
            return;
    }
}

void KeyDecoder::take_c1(int c1, std::deque<int>& keys) {
    switch (c1) {
        case CSI: return begin(State::csi);
        case SS3: return begin(State::ss3);
        case OSC: return begin(State::string, true);
        case DCS:
        case SOS:
        case PM:
        case APC: return begin(State::string);
        default: break;
    }
    // ST ends a control string; any other C1 control cancels a sequence.
    if (state_ == State::ground) {
        keys.push_back(c1);
    } else {
        end(keys);
    }
}

void KeyDecoder::take_in_escape(int unit, std::deque<int>& keys) {
    switch (unit) {
        case '[': return begin(State::csi);
        case 'O': return begin(State::ss3);
        case ']': return begin(State::string, true);
        case 'P':
        case 'X':
        case '^':
        case '_': return begin(State::string);
        default: break;
    }
    if (in(unit, 0x20, 0x2F)) {
        state_ = State::escape_intermediate;
    } else if (is_final(unit, 0x30)) {
        end(keys);
    }
}

// A sequence begun within another continues it: they are one, no answer.
void KeyDecoder::begin(State state, bool osc) {
    state_ = state;
    osc_ = osc;
}

void KeyDecoder::end(std::deque<int>& keys) {
    if (!reported_) keys.push_back(KEY_NONE);
    state_ = State::ground;
    length_ = 0;
    reported_ = false;
}

}  // namespace arcut
