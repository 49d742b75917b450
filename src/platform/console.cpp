/*
 * Makes names displayable by overwriting unwanted bytes with '?' in a copy, so the length stays.
 */
#include "platform/console.h"

namespace arcut {

namespace {

bool is_printable(unsigned char c) { return c >= 0x20 && c <= 0x7E; }

}  // namespace

std::string printable(const char* name) {
    std::string shown(name);
    for (char& c : shown) {
        if (!is_printable(static_cast<unsigned char>(c))) c = '?';
    }
    return shown;
}

std::string printable_path(std::string_view path) {
    std::string shown(path);
    for (char& c : shown) {
        // As a signed char, bytes from 0x80 up would be negative and count as below 0x20.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) c = '?';
    }
    return shown;
}

}  // namespace arcut
