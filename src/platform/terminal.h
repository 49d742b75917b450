#pragma once

namespace arcut {

// The terminal that is the standard output, if it is one, and its cursor.
// errno is left as it was by every call.

// Whether the standard output is a terminal; asked once.
bool stdout_is_terminal();

// Whether control sequences go to the standard output: only to a terminal
// that TERM names as taking them (set, not empty, not "dumb"); asked once.
bool sequences_wanted();

// The columns of the terminal that is the standard output, asked anew each
// time; 0 when it is no terminal or does not tell.
int terminal_columns();

// Blanks the line from the cursor to its end; the cursor does not move.
void clear_to_eol();

// The cursor, and what the program did to it, kept for the signal handlers:
// an ending signal or a stop shows a hidden cursor, and a continue in the
// terminal's foreground hides it again. Where no sequences are wanted
// (sequences_wanted), neither call stores or sends anything. Each stores the
// state before its sequence is sent, so that a handler that runs during the
// write restores whatever the terminal may have been sent. The show stores
// "showing" first and "normal" only after its write: until then it may not
// have reached the terminal, and a handler sends it again. The write itself
// is not shielded from signals: a terminal held by Ctrl-S must not hold off
// Ctrl-C.
void hide_cursor();
void show_cursor();

}  // namespace arcut
