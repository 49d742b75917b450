#pragma once

namespace arcut {

// The terminal that is the standard output, if it is one. No call here
// changes errno.

// Whether the standard output is a terminal; asked once.
bool stdout_is_terminal();

// Whether control sequences go to the standard output: only to a terminal
// that TERM names as taking them (set, not empty, not "dumb"); asked once.
bool sequences_wanted();

// The columns of the terminal that is the standard output, asked anew each
// time; 0 when it is no terminal or does not tell.
int terminal_columns();

// Whether the program is in front on the terminal of its standard output:
// not when that terminal names another foreground process group. Safe in a
// signal handler.
bool in_foreground();

// Sends a control sequence after what the standard output stream holds,
// when sequences are wanted.
void send_sequence(const char* sequence);

// Blanks the line from the cursor to its end; the cursor does not move.
void clear_to_eol();

}  // namespace arcut
