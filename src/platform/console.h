#pragma once

#include <cstddef>
#include <deque>
#include <string>

namespace arcut {

// The text console at the cursor. Control sequences go to the terminal only
// when the standard output is one and TERM names a terminal that takes them
// (set, not empty, not "dumb"); otherwise the output stays plain.
void cursor_hidden();
void cursor_normal();
void clear_to_eol();

// For signal handlers, touching no stream: the first shows the cursor if the
// program has hidden it; the second hides it again after that, but only
// while the program is in the terminal's foreground.
void cursor_normal_at_signal();
void cursor_hidden_after_stop();

// Shows a part of the dialogue (a question, the line ends after its answer)
// on the standard output and, when that is not a terminal, on the
// controlling terminal too, so that the user sees what is asked.
void show_dialogue(const std::string& text);

// Shows a question as show_dialogue does, and keeps it: after a stop and
// continue while its key is awaited, it is shown again on the terminal.
void show_question(const std::string& text);

// Keys that are no answer to any question.
constexpr int KEY_NONE = -2;  // a key that sends an escape sequence
constexpr int KEY_EOF = -1;   // no more input: nobody is there to answer

// Waits for one key press and echoes it when it is printable. Reads the
// controlling terminal, or the standard input when there is none. Keys typed
// ahead are kept for the next call. A stop and continue is no end of input.
int read_key_with_echo();

// Appends the keys in what one read of the terminal brought: a byte is a
// key, and an escape sequence is one KEY_NONE wherever it stands. A CSI
// (ESC [, parameter bytes 0x30-0x3F, intermediate bytes 0x20-0x2F, a final
// byte 0x40-0x7E) whose final byte is not in the read takes the rest of it;
// an SS3 (ESC O) takes one more byte; ESC and any other byte are two bytes;
// an ESC that ends the read stands alone.
void split_keys(const unsigned char* bytes, size_t n, std::deque<int>& keys);

// Whether the standard output is a terminal; asked once, errno untouched.
bool stdout_is_terminal();

// The columns of the terminal that is the standard output, asked anew each
// time; 0 when it is no terminal or does not tell. errno untouched.
int terminal_columns();

}  // namespace arcut
