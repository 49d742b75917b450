#pragma once

#include "write/write_state.h"

namespace arcut {

// Shows the member being copied where the subfile's byte count will stand,
// on the line "...writing file PATH - ": clears the rest of the line, prints
// the name (each byte outside printable ASCII as '?', cut to what the
// terminal's width leaves of the line) and backspaces to its start, so that
// the next name or the count overwrites it. On a terminal the standard
// output is flushed, so that the name is on the screen while the member's
// bytes are copied. Called as each member's block begins.
void show_member(const char* name, const WriteState& w);

}  // namespace arcut
