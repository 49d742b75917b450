#pragma once

#include <string>

namespace arcut {

constexpr int KEY_EOF = -1;  // no more input: nobody is there to answer

// Shows a part of the dialogue (its line ends after the answer) on the
// standard output and, when that is not a terminal, on the controlling
// terminal too, so that the user sees what is asked.
void show_dialogue(const std::string& text);

// Shows the question so and reads keys until one that is_answer takes: gives
// that key, or KEY_EOF at the end of the input. Any other key, a cursor or
// function key too, is echoed when printable and asks again; what no key
// sends (a terminal's reply, a mouse report, a paste) asks nothing. A stop
// and continue at the question shows it again, and is no end of input.
//
// Keys come from the controlling terminal, or the standard input when there
// is none. There a key must be typed at the question: what came before it is
// discarded, and a key answers only when it came alone in its read, with at
// most a line end after it (as a script sends it), and not within a second
// of a sequence cut short by the silence that ends the wait for its rest.
// Without the terminal each key answers, and keys typed ahead are kept for
// the next question.
int ask_key(const std::string& question, bool (*is_answer)(int key));

}  // namespace arcut
