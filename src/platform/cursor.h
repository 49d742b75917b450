#pragma once

namespace arcut {

// The text cursor of the terminal that is the standard output, and what the
// program did to it, kept for the signal handlers. Where no sequences are
// wanted (sequences_wanted), neither change stores or sends anything. Each
// change stores the state before its sequence is sent, so that a handler
// that runs during the write restores whatever the terminal may have been
// sent. The show stores "showing" first and "normal" only after its write:
// until then it may not have reached the terminal, and a handler sends it
// again. The write itself is not shielded from signals: a terminal held by
// Ctrl-S must not hold off Ctrl-C.
void cursor_hidden();
void cursor_normal();

// For signal handlers, touching no stream: the first shows the cursor if the
// program has hidden it or is showing it; the second hides it again after that, but only
// while the program is in the terminal's foreground.
void cursor_normal_at_signal();
void cursor_hidden_after_stop();

}  // namespace arcut
