#pragma once

#include <cstddef>

namespace arcut {

struct WriteState;

// The member being copied, shown where the subfile's byte count will stand
// on the line "...writing file PATH - ". It keeps how much of the last name
// is on the screen, since a terminal that cannot clear a line needs that
// many spaces to blank it.
class MemberDisplay {
public:
    // Blanks the last name, prints this one (each byte outside printable
    // ASCII as '?', cut to what the terminal's width leaves of the line after
    // lead_columns) and backspaces to its start, so that the next name or
    // the count overwrites it. On a terminal the standard output is flushed,
    // so that the name is on the screen while the member's bytes are copied.
    void show(const char* name, size_t lead_columns);

    // Blanks the last name: clears to the end of the line where the terminal
    // takes control sequences; on one that does not, writes a space over each
    // column of the name and backspaces back. Plain output gets neither.
    void clear();

private:
    size_t shown_ = 0;  // columns of the last name, as cut to the line
};

// The display of w's subfile line: as each member's block begins, and before
// the byte count.
void show_member(const char* name, WriteState& w);
void clear_member(WriteState& w);

}  // namespace arcut
