#pragma once

#include <signal.h>
#include <termios.h>

#include <string_view>

namespace arcut {

// The signals handled: every one whose default action ends the program
// (INT, TERM, HUP, QUIT, USR1, ALRM, the real-time ones but the lease's, ...),
// and the stops (TSTP, and TTOU and TTIN, which stop a background program
// that sets the terminal's mode or reads it) with their continue; a stop
// gives up the source's lease and the continue takes it again. Not SIGKILL,
// which nothing catches; not SIGPIPE and SIGXFSZ, ignored so that a write
// fails into its report; not the faults (SEGV, BUS, FPE, ILL, ABRT, TRAP,
// SYS), which the program causes itself and the sanitizer builds report. A
// signal ignored when the program started (nohup, a background job of a
// script) stays ignored throughout.

// Run first thing, before the source and its lease are taken: ignores
// SIGPIPE and SIGXFSZ, notes which signals were ignored at the start, and
// installs the stop handlers for the run, with SA_RESTART outside the key
// read, so that a stop at any moment (the first line, the scan, the plan,
// between subfiles) gives the lease up and a line written at that moment
// goes out after the continue instead of failing.
void prepare_signals();

// The guard in force: at most one at a time, each begun from none and ended
// back to none. Beginning one while another is in force, or ending one that
// is not, is a defect of the caller and aborts.
enum class SignalGuard : sig_atomic_t { none, key_read, writing };
SignalGuard active_signal_guard();

// Blocks the handled signals for as long as it lives, for a step that a
// handler must see whole or not at all (a subfile's creation and its guard).
class HandledSignalsBlocked {
public:
    HandledSignalsBlocked();
    ~HandledSignalsBlocked();
    HandledSignalsBlocked(const HandledSignalsBlocked&) = delete;
    HandledSignalsBlocked& operator=(const HandledSignalsBlocked&) = delete;

private:
    sigset_t before_;
};

// While a key is read with the terminal fd out of its usual mode: a signal
// that ends the program puts the terminal's mode back first, and a stop
// does so before the program stops. Installed without SA_RESTART, so that a
// stop or continue ends the reader's wait with EINTR and the reader can set
// its mode again; stop_came() tells whether the program was continued since
// the guard began.
void guard_key_read(int fd, const struct termios& cooked);
void unguard_key_read();
bool stop_came();  // once for each continue since the last call

// Blocks the handled signals; `before` gets the mask as it was, for a wait
// that lets them in (ppoll) and for putting it back.
void block_guarded_signals(sigset_t& before);
// Unblocks TTOU and TTIN, for a key's wait: from the background, setting the
// terminal's mode and reading it must stop the program, through the stop
// handler, and not go on (a mode set behind the foreground's back) or fail
// (a read blocked there ends in EIO).
void let_terminal_stops_in();

// The handled signals, and the lease's (source_lease.h): the mask of every
// handler, so that none runs inside another.
sigset_t guarded_signals();

// What a handled signal that ends the program does under the guard in force,
// or its default action where none is: for a handler of another purpose
// that a signal reaches from outside.
void end_by_signal(int sig);

// While a subfile is written, from its creation to its byte count: a signal
// that ends the program shows the cursor, gives back the blocks reserved past
// the end of the subfile fd, writes the subfile's line (incomplete, copied
// here; one that the state cannot hold is cut to it, ending in a line end)
// to the standard error and then ends the program by the same signal, as if
// nothing had caught it. A stop shows the cursor, and a continue in the
// terminal's foreground hides it again. Installed with SA_RESTART, so that
// a stop and continue makes no write fail. A handler sees the whole line or
// none.
void guard_writing(int fd, std::string_view incomplete);
// Before the subfile's descriptor is closed: the handlers leave it alone,
// and still tell the line.
void forget_subfile_fd();
// Ends the guard; the line goes with it.
void unguard_writing();

}  // namespace arcut
