#include "platform/signals.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "platform/cursor.h"
#include "platform/errno_restorer.h"
#include "platform/preallocate.h"
#include "platform/source_lease.h"
#include "platform/terminal.h"

namespace arcut {

namespace {

// Besides the real-time signals, those whose default action ends the
// program and that come from outside it.
constexpr int ENDING[] = {
    SIGHUP,    SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

bool ends_by_default(int sig) {
    for (int ending : ENDING) {
        if (sig == ending) return true;
    }
#if ARCUT_HAVE_SIGRTMIN
    // The lease's signal tells of a writer, and has a handler of its own.
    return sig >= SIGRTMIN && sig <= SIGRTMAX && sig != lease_signal();
#else
    return false;
#endif
}

// Room for every signal number. The real-time signals lie above NSIG on
// some hosts (FreeBSD: NSIG 32, SIGRTMAX 126), whose SIGRTMAX is a constant;
// glibc's is known at run time only, and lies below NSIG.
#if ARCUT_HAVE_SIGRTMAX_CONSTANT
constexpr int SIGNAL_ROOM = std::max(NSIG, SIGRTMAX + 1);
#else
constexpr int SIGNAL_ROOM = NSIG;
#endif

// One past the highest signal number handled.
int signal_end() {
#if ARCUT_HAVE_SIGRTMIN
    return std::min(SIGNAL_ROOM, std::max(NSIG, SIGRTMAX + 1));
#else
    return NSIG;
#endif
}

// The terminal's stops: the user's (TSTP), and those of a background
// program that sets the terminal's mode (TTOU) or reads it (TTIN).
bool is_stop(int sig) { return sig == SIGTSTP || sig == SIGTTOU || sig == SIGTTIN; }

bool may_handle(int sig) { return ends_by_default(sig) || is_stop(sig) || sig == SIGCONT; }

sigset_t may_handle_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig = 1; sig < signal_end(); ++sig) {
        if (may_handle(sig) || sig == lease_signal()) sigaddset(&set, sig);
    }
    return set;
}

// Blocked while a handler runs, the lease's too, and while the guards change.
const sigset_t BLOCKED = may_handle_set();

// The longest path that opens, the words around it and a line end each side.
constexpr size_t INCOMPLETE_MAX = 4096 + 64;

// What the handlers read. The guards change it with the signals blocked;
// the terminal's mode is in place before its descriptor is.
struct Published {
    volatile sig_atomic_t guard = static_cast<sig_atomic_t>(SignalGuard::none);
    volatile sig_atomic_t subfile_fd = -1;
    // The subfile's line: its bytes are in place before their count is.
    char incomplete[INCOMPLETE_MAX] = {};
    volatile sig_atomic_t incomplete_length = 0;
    volatile sig_atomic_t tty_fd = -1;
    struct termios tty_mode = {};
    volatile sig_atomic_t stopped = 0;
};
Published published;

// Which signals the guards handle, fixed at the start, and what each one
// had before the guard in force.
struct Handled {
    bool noted = false;
    bool caught[SIGNAL_ROOM] = {};
    struct sigaction previous[SIGNAL_ROOM] = {};
};
Handled handled;

// Only a signal at its default is taken over. One ignored at the start stays
// ignored; one that already has a handler was given it by whatever hosts the
// run in its own process (a fuzzer's timer, a test harness), never by exec,
// and stays the host's.
void note_start() {
    if (handled.noted) return;
    handled.noted = true;
    for (int sig = 1; sig < signal_end(); ++sig) {
        struct sigaction now;
        handled.caught[sig] = may_handle(sig) && sigaction(sig, nullptr, &now) == 0 &&
                              (now.sa_flags & SA_SIGINFO) == 0 && now.sa_handler == SIG_DFL;
    }
}

// What the terminal must look like when the program ends or stops.
void put_terminal_back() {
    if (published.tty_fd >= 0) tcsetattr(published.tty_fd, TCSANOW, &published.tty_mode);
    cursor_normal_at_signal();
}

void raise_by_default(int sig) {
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(sig);
}

void on_end(int sig) {
    // First: a line held by a full pipe must not hold a writer of the source.
    release_lease_for_end();
    put_terminal_back();
    if (published.subfile_fd >= 0) release_preallocation(published.subfile_fd);
    // Written with the program's end near: a failure leaves nothing to try.
    write_all(STDERR_FILENO, published.incomplete,
              static_cast<size_t>(published.incomplete_length));
    raise_by_default(sig);
}

void on_stop(int sig);

void on_continue(int) {
    published.stopped = 1;
    cursor_hidden_after_stop();
}

// The handlers of one guard, made before main runs: the stop handler puts
// its own back after each stop, and nothing is built while one may run.
struct Actions {
    struct sigaction end, stop, cont;
};

struct sigaction action(void (*handler)(int), int flags) {
    struct sigaction a = {};
    a.sa_handler = handler;
    a.sa_mask = BLOCKED;
    a.sa_flags = flags;
    return a;
}

Actions actions(int flags) {
    return {action(on_end, flags), action(on_stop, flags), action(on_continue, flags)};
}

// Key reads rely on EINTR after a stop, to set their mode again; everywhere
// else, writes rely on the restart.
const Actions AT_KEY_READ = actions(0);
const Actions RESTARTING = actions(SA_RESTART);

const Actions& actions_of(SignalGuard guard) {
    return guard == SignalGuard::key_read ? AT_KEY_READ : RESTARTING;
}

const struct sigaction& action_of(const Actions& a, int sig) {
    return is_stop(sig) ? a.stop : sig == SIGCONT ? a.cont : a.end;
}

// With TTOU blocked, as every handler has it, the mode is put back also
// from the background, where the call would otherwise stop the handler.
void on_stop(int sig) {
    ErrnoRestorer keep;
    release_lease_for_stop();
    put_terminal_back();
    raise_by_default(sig);
    retake_lease_after_stop();
    // Continued, or the kernel discarded the stop (an orphaned process group).
    // The continue itself is told by on_continue, which runs next.
    sigaction(sig, &actions_of(active_signal_guard()).stop, nullptr);
    cursor_hidden_after_stop();
}

// Both called with the handled signals blocked, so that no handler runs
// while the guard in force and the actions installed disagree.
void begin(SignalGuard guard) {
    if (active_signal_guard() != SignalGuard::none) std::abort();
    ErrnoRestorer keep;
    note_start();
    published.guard = static_cast<sig_atomic_t>(guard);
    for (int sig = 1; sig < signal_end(); ++sig) {
        if (handled.caught[sig])
            sigaction(sig, &action_of(actions_of(guard), sig), &handled.previous[sig]);
    }
}

void end(SignalGuard guard) {
    if (active_signal_guard() != guard) std::abort();
    ErrnoRestorer keep;
    for (int sig = 1; sig < signal_end(); ++sig) {
        if (handled.caught[sig]) sigaction(sig, &handled.previous[sig], nullptr);
    }
    published.guard = static_cast<sig_atomic_t>(SignalGuard::none);
}

}  // namespace

sigset_t guarded_signals() { return BLOCKED; }

void end_by_signal(int sig) {
    if (active_signal_guard() != SignalGuard::none)
        on_end(sig);
    else
        raise_by_default(sig);
}

void prepare_signals() {
    note_start();
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    // Between the guards the stops and their continue are handled as while
    // writing; the guards put these back when they end.
    const HandledSignalsBlocked blocked;
    for (int sig = 1; sig < signal_end(); ++sig) {
        if (handled.caught[sig] && (is_stop(sig) || sig == SIGCONT))
            sigaction(sig, &action_of(RESTARTING, sig), nullptr);
    }
}

SignalGuard active_signal_guard() { return static_cast<SignalGuard>(published.guard); }

HandledSignalsBlocked::HandledSignalsBlocked() { sigprocmask(SIG_BLOCK, &BLOCKED, &before_); }
HandledSignalsBlocked::~HandledSignalsBlocked() { sigprocmask(SIG_SETMASK, &before_, nullptr); }

void guard_key_read(int fd, const struct termios& cooked) {
    const HandledSignalsBlocked blocked;
    begin(SignalGuard::key_read);
    published.tty_mode = cooked;
    published.tty_fd = fd;
    published.stopped = 0;
}

void unguard_key_read() {
    const HandledSignalsBlocked blocked;
    end(SignalGuard::key_read);
    published.tty_fd = -1;
}

bool stop_came() {
    const bool came = published.stopped != 0;
    published.stopped = 0;
    return came;
}

void block_guarded_signals(sigset_t& before) { sigprocmask(SIG_BLOCK, &BLOCKED, &before); }

void let_terminal_stops_in() {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTTOU);
    sigaddset(&stops, SIGTTIN);
    sigprocmask(SIG_UNBLOCK, &stops, nullptr);
}

void guard_writing(int fd, std::string_view incomplete) {
    const HandledSignalsBlocked blocked;
    const size_t n = std::min(incomplete.size(), INCOMPLETE_MAX);
    if (n > 0) std::memcpy(published.incomplete, incomplete.data(), n);
    if (n < incomplete.size()) published.incomplete[n - 1] = '\n';
    published.incomplete_length = static_cast<sig_atomic_t>(n);
    published.subfile_fd = fd;
    begin(SignalGuard::writing);
}

// One store, which a handler sees before or after: no block needed.
void forget_subfile_fd() { published.subfile_fd = -1; }

void unguard_writing() {
    const HandledSignalsBlocked blocked;
    end(SignalGuard::writing);
    published.incomplete_length = 0;
    published.subfile_fd = -1;
}

}  // namespace arcut
