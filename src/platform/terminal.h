#pragma once

namespace arcut {

// The terminal that is the standard output, if it is one, and its cursor.
// errno is left as it was by every call.

// Whether the standard output is a terminal; asked once.
bool stdout_is_terminal();

// Whether control sequences go to the standard output: only to a terminal
// that TERM names as taking them (set, not empty, not "dumb"); asked once.
bool sequences_wanted();

// The standard output's columns, asked anew each time; 0 when it is no
// terminal or does not tell.
int terminal_columns();

// Blanks the rest of the line, the cursor in place; if sequences_wanted().
void clear_to_eol();

// The cursor, and what the program did to it, kept for the signal handlers:
// an ending signal or a stop shows a hidden cursor, and a continue in the
// foreground hides it again. Where no sequences are wanted neither call stores
// anything, which would have a handler write into a pipe or a log. Each
// stores the state before its write, so that a handler during the write
// restores what the terminal may have been sent; the show stores "normal"
// only after its write. The write is not shielded from signals: a terminal
// held by Ctrl-S must not hold off Ctrl-C.
void hide_cursor();
void show_cursor();

}  // namespace arcut
