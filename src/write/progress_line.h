#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace arcut {

// The line of the subfile being written, "...writing file PATH - ", which
// shows each member's name while its bytes are copied and ends in the
// subfile's byte count; and the cursor, hidden while the line is written.
// It alone knows what is on the line: a terminal that cannot clear a line
// needs as many spaces as the last name took to blank it.
class ProgressLine {
public:
    // Hides the cursor and prints the head of the line.
    void begin(std::string_view path);

    // Blanks the last name, prints this one (each byte outside printable
    // ASCII as '?', cut to the terminal's width) and backspaces to its start,
    // for the next name or the count to overwrite. On a terminal the name is
    // flushed, to be on the screen while the member's bytes are copied.
    void show_member(const char* name);

    // Blanks the last name, prints the subfile's byte count and the line end,
    // and shows the cursor. The line then reaches a log at once.
    void count(uint32_t bytes);

private:
    // Clears to the end of the line where the terminal takes control
    // sequences, else on a terminal writes spaces over the name and
    // backspaces back.
    void clear_member();

    size_t head_ = 0;   // bytes of the head as printed: no fewer than its columns
    size_t shown_ = 0;  // columns of the last name, as cut to the line
};

}  // namespace arcut
