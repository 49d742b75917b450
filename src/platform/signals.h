#pragma once

#include <signal.h>
#include <termios.h>

#include <initializer_list>

namespace arcut {

// Run first, before the source and its lease are taken: ignores SIGPIPE and
// SIGXFSZ, so that a write fails into its report, and installs the handlers
// of the ending signals and the stops, once for the run. The guards and the
// lease install them too where nothing did (a test).
void prepare_signals();

// The steps the handlers run for one owner. Each is async-signal-safe and
// reads only what its owner publishes with the handled signals blocked
// (HandledSignalsBlocked); a handler that returns keeps errno.
struct SignalSteps {
    void (*at_end)();     // before the program ends by the signal, as if nothing caught it
    void (*at_stop)();    // before it stops
    void (*at_resume)();  // after the stop, continued or not, and at each continue
};

// The owners of steps besides the guard in force, whose steps run last; the
// lease's run first, since a line held by a full pipe must not hold a writer
// of the source. Null withdraws an owner's steps.
enum class SignalStepsOwner { source_lease, cursor };
void publish_signal_steps(SignalStepsOwner owner, const SignalSteps* steps);

// The guard in force: at most one, begun from none and ended back to none;
// anything else is a defect of the caller and aborts.
enum class SignalGuard { none, key_read, writing };
SignalGuard active_signal_guard();
void begin_signal_guard(SignalGuard guard, const SignalSteps* steps);
void end_signal_guard(SignalGuard guard);

// Blocks the handled signals; `before` gets the mask as it was.
void block_guarded_signals(sigset_t& before);
// The same for as long as it lives, for a step that a handler must see whole
// or not at all (a subfile's creation and its guard).
struct HandledSignalsBlocked {
    HandledSignalsBlocked() { block_guarded_signals(before); }
    ~HandledSignalsBlocked() { sigprocmask(SIG_SETMASK, &before, nullptr); }
    HandledSignalsBlocked(const HandledSignalsBlocked&) = delete;
    HandledSignalsBlocked& operator=(const HandledSignalsBlocked&) = delete;
    sigset_t before;
};

// The key read's guard, while the terminal fd is out of its usual mode: an
// ending signal, and a stop before the program stops, put the mode back.
// The stops and the continue lose SA_RESTART meanwhile, so that they end
// the reader's wait with EINTR and it can set its mode again (writes, at
// every other time, rely on the restart). continue_came() tells, once for
// each, whether a continue came since the guard began or the last call.
void guard_key_read(int fd, const struct termios& cooked);
void unguard_key_read();
bool continue_came();

// Blocks or unblocks (SIG_BLOCK, SIG_UNBLOCK) sigs; whether the first was
// blocked before. Async-signal-safe.
bool mask_signals(int how, std::initializer_list<int> sigs);
// Unblocks TTOU and TTIN for a key's wait: from the background, setting the
// terminal's mode and reading it must stop the program through the stop
// handler, neither going on behind the foreground's back nor failing (EIO).
void let_terminal_stops_in();

// Hands sig, an ending signal the program handles, to a handler of another
// purpose (SA_SIGINFO, SA_RESTART, the handled signals blocked), false where
// it is not the program's; take_signal_back gives it back to end_by_signal,
// the ending handler, which that handler calls for a signal not its own.
bool hand_signal_to(int sig, void (*handler)(int, siginfo_t*, void*));
void take_signal_back(int sig);
void end_by_signal(int sig);

}  // namespace arcut
