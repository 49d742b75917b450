/*
 * Decides which bytes of a name or path may be shown, going by their values and not by the locale.
 * Paths are walked piece by piece: each piece is either a whole UTF-8 sequence, checked against
 * the ranges of its lead byte, or a single byte.
 */
#include "platform/printable.h"

#include <cstddef>

namespace arcut {

namespace {

bool in(unsigned char c, unsigned char low, unsigned char high) { return c >= low && c <= high; }

// The length of the well-formed UTF-8 sequence of more than one byte at the
// start of bytes (n of them), or 0.
size_t sequence_length(const unsigned char* bytes, size_t n) {
    const Utf8Lead lead = utf8_lead(bytes[0]);
    // The length is tested first, so that bytes[1] is read only where it exists.
    if (lead.length == 0 || n < lead.length || !in(bytes[1], lead.low, lead.high)) return 0;
    for (size_t i = 2; i < lead.length; ++i) {
        if (!in(bytes[i], 0x80, 0xBF)) return 0;
    }
    return lead.length;
}

bool is_control(unsigned char c) { return c < 0x20 || in(c, 0x7F, 0x9F); }

}  // namespace

bool is_printable_ascii(int c) { return c >= 0x20 && c <= 0x7E; }

Utf8Lead utf8_lead(unsigned char lead) {
    if (in(lead, 0xC2, 0xDF)) return {2, 0x80, 0xBF};
    if (lead == 0xE0) return {3, 0xA0, 0xBF};
    // Must precede the E1-EF range, which holds ED too and would let the surrogates through.
    if (lead == 0xED) return {3, 0x80, 0x9F};
    if (in(lead, 0xE1, 0xEF)) return {3, 0x80, 0xBF};
    if (lead == 0xF0) return {4, 0x90, 0xBF};
    if (lead == 0xF4) return {4, 0x80, 0x8F};
    if (in(lead, 0xF1, 0xF3)) return {4, 0x80, 0xBF};
    return {0, 0, 0};
}

std::string printable(const char* name) {
    std::string shown(name);
    for (char& c : shown) {
        if (!is_printable_ascii(static_cast<unsigned char>(c))) c = '?';
    }
    return shown;
}

PathPiece path_piece(std::string_view path, size_t at) {
    // at must lie below path.size(), since bytes[0] is read unchecked.
    const auto* bytes = reinterpret_cast<const unsigned char*>(path.data()) + at;
    const size_t length = sequence_length(bytes, path.size() - at);
    // With E2 82 before an 'a', E2 passes alone and 82 then becomes '?'.
    if (length == 0) return {1, !is_control(bytes[0])};
    // U+0080-U+009F: a C1 control, one character.
    return {length, !(bytes[0] == 0xC2 && bytes[1] <= 0x9F)};
}

std::string printable_path(std::string_view path) {
    std::string shown;
    shown.reserve(path.size());
    for (size_t i = 0; i < path.size();) {
        const PathPiece piece = path_piece(path, i);
        if (piece.as_itself)
            shown.append(path.substr(i, piece.length));
        else
            shown += '?';
        // A piece has at least one byte, so the loop ends.
        i += piece.length;
    }
    return shown;
}

}  // namespace arcut
