#include "platform/key_decoder.h"

#include <cstring>

#include "platform/printable.h"

namespace arcut {

namespace {

constexpr int BEL = 0x07, CAN = 0x18, SUB = 0x1A, ESC = 0x1B, DEL = 0x7F;
constexpr int SS3 = 0x8F, DCS = 0x90, SOS = 0x98, CSI = 0x9B, OSC = 0x9D, PM = 0x9E, APC = 0x9F;

// What ends a bracketed paste, and nothing else does.
constexpr char PASTE_END[] = "\x1b[201~";

bool in(int c, int low, int high) { return c >= low && c <= high; }

// What ends an escape sequence or CSI: a final byte from `low` up, or a
// non-ASCII character. C0 controls and DEL are ignored within them.
bool is_final(int unit, int low) { return unit >= low && unit != DEL; }

// The final bytes of the CSIs that keys send: cursor keys, keypad 5 (E, and
// G on the console), Home and End, F1-F4, Shift+Tab, the editing and
// function keys (~), their rxvt forms with Ctrl (^, @), and CSI u.
bool is_key_final(int unit) {
    return unit < 0x80 && std::strchr("ABCDEFGHPQRSZ^@~u", unit) != nullptr;
}

}  // namespace

void KeyDecoder::feed(const unsigned char* bytes, size_t n, std::deque<int>& keys) {
    for (size_t i = 0; i < n; ++i) feed(bytes[i], keys);
}

void KeyDecoder::feed(unsigned char byte, std::deque<int>& keys) { assemble(byte, keys); }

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

bool KeyDecoder::silence(std::deque<int>& keys) {
    if (left_ > 0) {
        left_ = 0;
        take(lead_, keys);
    }
    if (state_ == State::ground) return false;
    const bool sco_f1 = state_ == State::mouse && awaited_ == 3;
    if (!sco_f1) reply_ = true;
    end(keys);
    return !sco_f1;
}

// Takes one unit: an ASCII byte, a C1 control (0x80-0x9F) or a non-ASCII
// character (its first byte, 0xA0 and up).
void KeyDecoder::take(int unit, std::deque<int>& keys) {
    if (state_ == State::paste) return take_in_paste(unit, keys);
    // Within a control string too: ESC \ (ST) is an escape sequence, and
    // any other ends the string and is one with it.
    if (unit == ESC) return begin(State::escape);
    if (state_ == State::mouse) {  // a coordinate, whatever it is
        reply_ = true;
        if (--awaited_ == 0) end(keys);
        return;
    }
    if (in(unit, 0x80, 0x9F)) return take_c1(unit, keys);
    if (state_ != State::ground && (unit == CAN || unit == SUB)) {
        reply_ = true;
        return end(keys);
    }
    switch (state_) {
        case State::ground: keys.push_back(unit); return;
        case State::escape: return take_in_escape(unit, keys);
        case State::escape_intermediate:
            if (!in(unit, 0x20, 0x2F) && is_final(unit, 0x30)) end(keys);
            return;
        case State::csi: return take_in_csi(unit, keys);
        case State::ss3:
            if (is_final(unit, 0x20)) end(keys);
            return;
        case State::string:
            if (unit == BEL && osc_) end(keys);
            return;
        case State::mouse:
        case State::paste: return;  // taken above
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
        reply_ = true;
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

void KeyDecoder::take_in_csi(int unit, std::deque<int>& keys) {
    if (in(unit, 0x20, 0x3F)) {
        if (csi_bytes_ < sizeof csi_start_) csi_start_[csi_bytes_] = static_cast<char>(unit);
        ++csi_bytes_;
        // No key sends an intermediate or a private marker: replies do.
        if (in(unit, 0x20, 0x2F) || (csi_bytes_ == 1 && in(unit, '<', '?'))) reply_ = true;
        return;
    }
    if (!is_final(unit, 0x40)) return;
    if (unit == 'M' && csi_bytes_ == 0) {
        state_ = State::mouse;
        awaited_ = 3;
    } else if (unit == '~' && csi_bytes_ == 3 && std::memcmp(csi_start_, "200", 3) == 0) {
        state_ = State::paste;
        matched_ = 0;
        reply_ = true;
    } else {
        if (!is_key_final(unit)) reply_ = true;
        end(keys);
    }
}

// Only the whole end marker ends a paste; an ESC within it may begin one.
void KeyDecoder::take_in_paste(int unit, std::deque<int>& keys) {
    if (unit == PASTE_END[matched_]) {
        if (++matched_ == sizeof PASTE_END - 1) end(keys);
    } else {
        matched_ = unit == ESC ? 1 : 0;
    }
}

// A sequence begun within another continues it: they are one, no answer.
void KeyDecoder::begin(State state, bool osc) {
    state_ = state;
    osc_ = osc;
    if (state == State::string) reply_ = true;
    csi_bytes_ = 0;
}

void KeyDecoder::end(std::deque<int>& keys) {
    keys.push_back(reply_ ? NOT_A_KEY : KEY_SEQUENCE);
    state_ = State::ground;
    reply_ = false;
}

}  // namespace arcut
