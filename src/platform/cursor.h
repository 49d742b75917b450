#pragma once

namespace arcut {

// The text cursor of the terminal that is the standard output, and what the
// program did to it, kept for the signal handlers: an ending signal or a
// stop shows a hidden cursor, and a continue in the terminal's foreground
// hides it again. Where no sequences are wanted (sequences_wanted), neither
// call stores or sends anything. Each stores the state before its sequence
// is sent, so that a handler that runs during the write restores whatever
// the terminal may have been sent. The show stores "showing" first and
// "normal" only after its write: until then it may not have reached the
// terminal, and a handler sends it again. The write itself is not shielded
// from signals: a terminal held by Ctrl-S must not hold off Ctrl-C.
void hide_cursor();
void show_cursor();

}  // namespace arcut
