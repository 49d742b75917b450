#pragma once

#include <string>
#include <string_view>

namespace arcut {

// A member name as it may be shown: every byte outside printable ASCII
// becomes '?', so that an archive cannot send control sequences to the terminal.
std::string printable(const char* name);

// A path as it may be shown. It is read as UTF-8 whatever the locale, since
// names are spelt so even where LANG is unset, and a terminal that decodes
// UTF-8 takes U+0080-U+009F (C2 80 to C2 9F) as C1 controls, CSI among them.
// A well-formed sequence passes, unless it encodes U+0080-U+009F: that one
// becomes a single '?'. Any other byte is taken alone: control bytes (below
// 0x20, 0x7F, and 0x80-0x9F, the raw C1 controls) become '?', the rest pass.
// Well-formed is the shortest form of a scalar value: overlong forms,
// surrogates (ED A0 to ED BF) and values past U+10FFFF are not, nor is a
// sequence cut short, so a lenient decoder cannot make a C1 control of them.
std::string printable_path(std::string_view path);

}  // namespace arcut
