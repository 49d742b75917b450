#pragma once

#include <string>

#include "platform/key_split.h"

namespace arcut {

// The dialogue with the user at the terminal: a question shown, one key read.

// Shows a part of the dialogue (a question, the line ends after its answer)
// on the standard output and, when that is not a terminal, on the
// controlling terminal too, so that the user sees what is asked.
void show_dialogue(const std::string& text);

// Shows a question as show_dialogue does, and keeps it: after a stop and
// continue while its key is awaited, it is shown again on the terminal.
void show_question(const std::string& text);

// Waits for one key press and echoes it when it is printable; KEY_NONE for
// an escape sequence or a control string, KEY_EOF at the end of the input.
// Reads the controlling terminal, or the standard input when there is none,
// through one KeyDecoder that keeps its state across reads and questions;
// keys typed ahead are kept for the next call. A stop and continue is no end
// of input. The rest of a sequence split across reads of the terminal (a slow
// line, a paste longer than one read, a terminal's reply) is awaited until
// the terminal has been silent a moment.
int read_key_with_echo();

}  // namespace arcut
