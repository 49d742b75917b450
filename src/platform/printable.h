#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace arcut {

constexpr bool in_range(int c, int low, int high) { return c >= low && c <= high; }

// A byte that shows as itself on any terminal.
constexpr bool is_printable_ascii(int c) { return in_range(c, 0x20, 0x7E); }

// The well-formed UTF-8 sequence that a byte leads (the Unicode standard's
// table): its length, 0 for a byte that leads none, and the range of its
// second byte, which rules out overlong forms, surrogates and values past
// U+10FFFF; later bytes are 0x80-0xBF.
struct Utf8Lead {
    size_t length;
    unsigned char low, high;
};
Utf8Lead utf8_lead(unsigned char lead);

// A member name as it may be shown: every byte outside printable ASCII
// becomes '?', so that an archive cannot send control sequences to the terminal.
std::string printable(const char* name);

// A path as it may be shown. It is read as UTF-8 whatever the locale, since
// names are spelt so even where LANG is unset, and a terminal that decodes
// UTF-8 takes U+0080-U+009F (C2 80 to C2 9F) as C1 controls, CSI among them.
// A well-formed sequence passes (a lenient decoder could make a C1 control of
// an ill-formed one), unless it encodes U+0080-U+009F: that one becomes one
// '?'. Any other byte is taken alone: below 0x20 and 0x7F-0x9F become '?'.
std::string printable_path(std::string_view path);
// The same in double quotes.
std::string quoted_path(std::string_view path);

// The piece of text from at on: a well-formed character of UTF-8, or else
// one byte (a single byte past 0x7F is no UTF-8, whatever a screen shows).
std::string_view utf8_piece(std::string_view text, size_t at);

}  // namespace arcut
