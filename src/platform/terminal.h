#pragma once

namespace arcut {

// The terminal that is the standard output, if it is one: what it takes and
// how wide it is. Control sequences go to it only when TERM names a terminal
// that takes them (set, not empty, not "dumb"); otherwise the output stays
// plain.

// Whether the standard output is a terminal; asked once, errno untouched.
bool stdout_is_terminal();

// Whether control sequences go to the standard output; asked once.
bool sequences_wanted();

// The columns of the terminal that is the standard output, asked anew each
// time; 0 when it is no terminal or does not tell. errno untouched.
int terminal_columns();

// Whether the program is in front on the terminal of its standard output:
// not when that terminal names another foreground process group. Safe in a
// signal handler; errno untouched.
bool in_foreground();

// Sends a control sequence after what the standard output stream holds,
// when sequences are wanted. errno untouched.
void send_sequence(const char* sequence);

// Blanks the line from the cursor to its end; the cursor does not move.
void clear_to_eol();

}  // namespace arcut
