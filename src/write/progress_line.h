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
    void begin(std::string_view path);

    // Prints the name over the last one (each byte outside printable ASCII as
    // '?', cut to the terminal's width) and backspaces to its start, for the
    // next name or the count to overwrite. On a terminal the name is flushed,
    // to be on the screen while the member's bytes are copied.
    void show_member(const char* name);

    // Ends the line in the byte count, which then reaches a log at once.
    void count(uint32_t bytes);

private:
    void clear_member();

    size_t head_ = 0;   // bytes of the head as printed: no fewer than its columns
    size_t shown_ = 0;  // columns of the last name, as cut to the line
};

}  // namespace arcut
