#pragma once

#include <signal.h>
#include <termios.h>

namespace arcut {

// Run first thing. A reader of the output that goes away, or a file-size
// limit, then makes a write fail (EPIPE, EFBIG) instead of ending the program
// without a word: SIGPIPE and SIGXFSZ are ignored. Also notes which of the
// signals handled below were ignored when the program started (nohup, a
// background job of a script): those stay ignored throughout.
void prepare_signals();

// While a key is read with the terminal fd out of its usual mode: a signal
// that ends the program puts the terminal's mode back first, and a stop
// does so before the program stops. Installed without SA_RESTART, so that a
// stop or continue ends the reader's wait with EINTR and the reader can set
// its mode again; stop_came() tells whether the program was continued.
void guard_key_read(int fd, const struct termios& cooked);
void unguard_key_read();
bool stop_came();  // once for each continue since the last call

// Blocks the signals that the guards handle; `before` gets the mask as it
// was, for a wait that lets them in (ppoll) and for putting it back.
void block_guarded_signals(sigset_t& before);

// While a subfile is written, from its creation to its byte count: a signal
// that ends the program shows the cursor, gives back the blocks reserved past
// the end of the subfile (fd; -1 while there is none) and then ends it by the
// same signal, as if nothing had caught it. A stop shows the cursor, and a
// continue in the terminal's foreground hides it again. Installed with
// SA_RESTART, so that a stop and continue makes no write fail.
void guard_writing();
void guard_writing_file(int fd);
void unguard_writing();

}  // namespace arcut
