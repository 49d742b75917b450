#include "platform/key_decoder.h"

#include <cstring>

namespace arcut {

namespace {

constexpr int BEL = 0x07, CAN = 0x18, SUB = 0x1A, ESC = 0x1B, DEL = 0x7F;

constexpr char PASTE_END[] = "\x1b[201~";

// A final byte from `low` up; a non-ASCII character ends a sequence too.
bool is_final(int unit, int low) { return unit >= low && unit != DEL; }

// The final bytes of the CSIs that keys send: cursor keys, keypad 5 (E, and
// G on the console), Home and End, F1-F4, Shift+Tab, the editing and
// function keys (~), their rxvt forms with Ctrl (^, @), and CSI u.
bool is_key_final(int unit) {
    return unit < 0x80 && std::strchr("ABCDEFGHPQRSZ^@~u", unit) != nullptr;
}

}  // namespace

void KeyDecoder::feed(unsigned char byte, std::deque<int>& keys) {
    if (rest_.length > 0) {
        const bool c1 = lead_ == 0xC2 && in_range(byte, 0x80, 0x9F);
        if (!c1 && in_range(byte, rest_.low, rest_.high)) {
            rest_ = {rest_.length - 1, 0x80, 0xBF};
            if (rest_.length == 0) take(lead_, keys);
            return;
        }
        rest_.length = 0;
        if (c1) return take(byte, keys);  // U+0080-U+009F: the C1 control itself
        take(lead_, keys);                // cut short: a character all the same
    }
    const Utf8Lead lead = utf8_lead(byte);
    if (lead.length == 0) return take(byte, keys);
    lead_ = byte;
    rest_ = {lead.length - 1, lead.low, lead.high};
}

bool KeyDecoder::silence(std::deque<int>& keys) {
    if (rest_.length > 0) {
        rest_.length = 0;
        take(lead_, keys);
    }
    if (state_ == State::ground) return false;
    const bool cut_short = state_ != State::mouse || awaited_ < 3;  // else SCO's F1
    end(keys, cut_short);
    return cut_short;
}

// Takes one unit: an ASCII byte, a C1 control (0x80-0x9F) or a non-ASCII
// character (its first byte, 0xA0 and up).
void KeyDecoder::take(int unit, std::deque<int>& keys) {
    if (state_ == State::paste) {
        matched_ = unit == PASTE_END[matched_] ? matched_ + 1 : unit == ESC ? 1 : 0;
        if (matched_ == sizeof PASTE_END - 1) end(keys);
        return;
    }
    // Within a control string too: ESC \ (ST) is an escape sequence, and
    // any other ends the string and is one with it.
    if (unit == ESC) {
        state_ = State::escape;
        return;
    }
    if (state_ == State::mouse) {  // a coordinate, whatever it is
        reply_ = true;
        if (--awaited_ == 0) end(keys);
        return;
    }
    const bool c1 = in_range(unit, 0x80, 0x9F);
    if (c1 && introduce(unit - 0x40)) return;
    // ST among them: it ends a control string.
    if (state_ != State::ground && (c1 || unit == CAN || unit == SUB)) return end(keys, true);
    switch (state_) {
        case State::ground: keys.push_back(unit); return;
        case State::escape:
            if (introduce(unit)) return;
            [[fallthrough]];
        case State::escape_intermediate:
            if (in_range(unit, 0x20, 0x2F)) {
                state_ = State::escape_intermediate;
            } else if (is_final(unit, 0x30)) {
                end(keys);
            }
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

// ESC and one of these, or the C1 control 0x40 above it, begins a sequence.
// Begun within another, it continues that one: they are one, no answer.
bool KeyDecoder::introduce(int unit) {
    if (unit == 0 || unit >= 0x80 || std::strchr("[O]PX^_", unit) == nullptr) return false;
    state_ = unit == '[' ? State::csi : unit == 'O' ? State::ss3 : State::string;
    osc_ = unit == ']';
    if (state_ == State::string) reply_ = true;
    csi_bytes_ = 0;
    return true;
}

void KeyDecoder::take_in_csi(int unit, std::deque<int>& keys) {
    if (in_range(unit, 0x20, 0x3F)) {
        if (csi_bytes_ < sizeof csi_start_) csi_start_[csi_bytes_] = static_cast<char>(unit);
        ++csi_bytes_;
        // No key sends an intermediate or a private marker: replies do.
        if (in_range(unit, 0x20, 0x2F) || (csi_bytes_ == 1 && in_range(unit, '<', '?')))
            reply_ = true;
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
        end(keys, !is_key_final(unit));
    }
}

void KeyDecoder::end(std::deque<int>& keys, bool reply) {
    keys.push_back(reply_ || reply ? NOT_A_KEY : KEY_SEQUENCE);
    state_ = State::ground;
    reply_ = false;
}

}  // namespace arcut
