#include "platform/printable.h"

#include <cstddef>

namespace arcut {

namespace {

bool is_printable(unsigned char c) { return c >= 0x20 && c <= 0x7E; }

bool in(unsigned char c, unsigned char low, unsigned char high) { return c >= low && c <= high; }

// The length of the well-formed UTF-8 sequence of more than one byte at the
// start of bytes (n of them), or 0. The second byte's range depends on the
// lead byte; it rules out overlong forms, surrogates and values past
// U+10FFFF (the table of well-formed byte sequences in the Unicode standard).
size_t sequence_length(const unsigned char* bytes, size_t n) {
    const unsigned char lead = bytes[0];
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range
    if (in(lead, 0xC2, 0xDF)) {
        length = 2;
    } else if (in(lead, 0xE0, 0xEF)) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (in(lead, 0xF0, 0xF4)) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    }
    if (length == 0 || n < length || !in(bytes[1], low, high)) return 0;
    for (size_t i = 2; i < length; ++i) {
        if (!in(bytes[i], 0x80, 0xBF)) return 0;
    }
    return length;
}

bool is_control(unsigned char c) { return c < 0x20 || in(c, 0x7F, 0x9F); }

}  // namespace

std::string printable(const char* name) {
    std::string shown(name);
    for (char& c : shown) {
        if (!is_printable(static_cast<unsigned char>(c))) c = '?';
    }
    return shown;
}

std::string printable_path(std::string_view path) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(path.data());
    std::string shown;
    shown.reserve(path.size());
    for (size_t i = 0; i < path.size();) {
        const size_t length = sequence_length(bytes + i, path.size() - i);
        if (length == 0) {
            shown += is_control(bytes[i]) ? '?' : path[i];
            ++i;
            continue;
        }
        if (bytes[i] == 0xC2 && bytes[i + 1] <= 0x9F) {
            shown += '?';  // U+0080-U+009F: a C1 control, one character
        } else {
            shown.append(path.substr(i, length));
        }
        i += length;
    }
    return shown;
}

}  // namespace arcut
