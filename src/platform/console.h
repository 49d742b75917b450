#pragma once

#include <string>

namespace arcut {

// The text console at the cursor. Control sequences go to the terminal only
// when the standard output is one; piped or redirected output stays plain.
void cursor_hidden();
void cursor_normal();
void clear_to_eol();

// Shows a question on the standard output and, when that is not a terminal,
// on the controlling terminal too, so that the user sees what is asked.
void show_question(const std::string& text);

// Keys that are no answer to any question.
constexpr int KEY_NONE = -2;  // a key that sends an escape sequence
constexpr int KEY_EOF = -1;   // no more input: nobody is there to answer

// Waits for one key press and echoes it when it is printable. Reads the
// controlling terminal, or the standard input when there is none. Bytes typed
// ahead are kept for the next call.
int read_key_with_echo();

// A member name as it may be shown: every byte outside printable ASCII
// becomes '?', so that an archive cannot send control sequences to the terminal.
std::string printable(const char* name);

// Whether the standard output is a terminal; asked once, errno untouched.
bool stdout_is_terminal();

}  // namespace arcut
