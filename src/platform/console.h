#pragma once

#include <string>
#include <string_view>

namespace arcut {

// A member name as it may be shown: every byte outside printable ASCII
// becomes '?', so that an archive cannot send control sequences to the terminal.
std::string printable(const char* name);

// A path as it may be shown: control bytes (below 0x20, and 0x7F) become '?',
// so that a file name cannot send control sequences to the terminal; bytes
// from 0x80 up pass, since they spell names in the user's own encoding.
std::string printable_path(std::string_view path);

}  // namespace arcut
