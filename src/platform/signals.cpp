#include "platform/signals.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>

#include "platform/errno_restorer.h"

namespace arcut {

namespace {

// Every signal whose default ends the program and that comes from outside it
// (not the faults, which the sanitizer builds report), and the stops with
// their continue: TTOU and TTIN stop a background program that sets the
// terminal's mode or reads it.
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
constexpr int STOPS_AND_CONTINUE[] = {SIGTSTP, SIGTTOU, SIGTTIN, SIGCONT};

// One past the highest signal number. The real-time signals lie above NSIG
// on some hosts (FreeBSD: NSIG 32, SIGRTMAX 126), whose SIGRTMAX is a
// constant; glibc's is known at run time only, and lies below NSIG.
#if ARCUT_HAVE_SIGRTMAX_CONSTANT
constexpr int SIGNAL_END = std::max(NSIG, SIGRTMAX + 1);
#else
constexpr int SIGNAL_END = NSIG;
#endif

// Those the program may handle, blocked while a handler runs and while what
// the handlers read changes.
const sigset_t BLOCKED = [] {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : ENDING) sigaddset(&set, sig);
    for (int sig : STOPS_AND_CONTINUE) sigaddset(&set, sig);
#if ARCUT_HAVE_SIGRTMIN
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&set, sig);
#endif
    return set;
}();

SignalGuard guard_in_force = SignalGuard::none;

// What the handlers read; the guard's steps run last.
constexpr size_t GUARD_STEPS = static_cast<size_t>(SignalStepsOwner::cursor) + 1;
const SignalSteps* volatile steps_run[GUARD_STEPS + 1] = {};
volatile sig_atomic_t tty_fd = -1;
struct termios tty_mode = {};
volatile sig_atomic_t continued = 0;

// The signals whose handlers are the program's, fixed when they are
// installed: only those at their default then. One ignored at the start
// (nohup) stays ignored; one with a handler has it from the process that
// hosts the run (a fuzzer's timer, a test harness).
bool installed = false;
bool taken_over[SIGNAL_END] = {};

void run_steps(void (*SignalSteps::*step)()) {
    for (const SignalSteps* steps : steps_run) {
        if (steps != nullptr && steps->*step != nullptr) (steps->*step)();
    }
}

void raise_by_default(int sig, struct sigaction* mine = nullptr) {
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, mine);
    mask_signals(SIG_UNBLOCK, {sig});
    raise(sig);
}

// With TTOU blocked, as every handler has it, the mode is put back also
// from the background, where the call would otherwise stop the handler.
void on_stop(int sig) {
    const ErrnoRestorer keep;
    run_steps(&SignalSteps::at_stop);
    struct sigaction mine;
    raise_by_default(sig, &mine);
    // Continued, or the kernel discarded the stop (an orphaned process
    // group). The continue itself comes to on_continue, next.
    sigaction(sig, &mine, nullptr);
    run_steps(&SignalSteps::at_resume);
}

void on_continue(int) {
    const ErrnoRestorer keep;
    continued = 1;
    run_steps(&SignalSteps::at_resume);
}

// Gives sig the program's handler for it, or with_info.
bool set_handler(int sig, int flags, void (*with_info)(int, siginfo_t*, void*) = nullptr) {
    struct sigaction a = {};
    const bool stop = sig == SIGTSTP || sig == SIGTTOU || sig == SIGTTIN;
    a.sa_handler = stop ? on_stop : sig == SIGCONT ? on_continue : end_by_signal;
    if (with_info != nullptr) a.sa_sigaction = with_info;
    a.sa_mask = BLOCKED;
    a.sa_flags = with_info != nullptr ? flags | SA_SIGINFO : flags;
    return sigaction(sig, &a, nullptr) == 0;
}

bool has_handler(int sig, void (*handler)(int)) {
    struct sigaction now;
    return sigaction(sig, nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO) == 0 &&
           now.sa_handler == handler;
}

// Whether sig's handler was taken over at the install.
bool is_ours(int sig) { return sig > 0 && sig < SIGNAL_END && taken_over[sig]; }

void install_handlers() {
    if (installed) return;
    const ErrnoRestorer keep;
    const HandledSignalsBlocked blocked;
    installed = true;
    for (int sig = 1; sig < SIGNAL_END; ++sig) {
        taken_over[sig] = sigismember(&BLOCKED, sig) == 1 && has_handler(sig, SIG_DFL);
        if (taken_over[sig]) set_handler(sig, SA_RESTART);
    }
}

// From one guard to another, one of them none.
void change_guard(SignalGuard from, SignalGuard to, const SignalSteps* steps) {
    const HandledSignalsBlocked blocked;
    if (active_signal_guard() != from) std::abort();
    install_handlers();
    const ErrnoRestorer keep;
    if (from == SignalGuard::key_read || to == SignalGuard::key_read) {
        for (int sig : STOPS_AND_CONTINUE) {
            if (taken_over[sig]) set_handler(sig, to == SignalGuard::key_read ? 0 : SA_RESTART);
        }
    }
    steps_run[GUARD_STEPS] = steps;
    guard_in_force = to;
}

void put_terminal_mode_back() {
    if (tty_fd >= 0) tcsetattr(tty_fd, TCSANOW, &tty_mode);
}

constexpr SignalSteps KEY_READ_STEPS = {put_terminal_mode_back, put_terminal_mode_back, nullptr};

}  // namespace

void prepare_signals() {
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    install_handlers();
}

void publish_signal_steps(SignalStepsOwner owner, const SignalSteps* steps) {
    const HandledSignalsBlocked blocked;
    steps_run[static_cast<size_t>(owner)] = steps;
}

SignalGuard active_signal_guard() { return guard_in_force; }

void begin_signal_guard(SignalGuard guard, const SignalSteps* steps) {
    change_guard(SignalGuard::none, guard, steps);
}

void end_signal_guard(SignalGuard guard) { change_guard(guard, SignalGuard::none, nullptr); }

void guard_key_read(int fd, const struct termios& cooked) {
    const HandledSignalsBlocked blocked;
    begin_signal_guard(SignalGuard::key_read, &KEY_READ_STEPS);
    tty_mode = cooked;
    tty_fd = fd;
    continued = 0;
}

// The steps that read the descriptor are withdrawn first.
void unguard_key_read() {
    end_signal_guard(SignalGuard::key_read);
    tty_fd = -1;
}

bool continue_came() {
    const bool came = continued != 0;
    continued = 0;
    return came;
}

void block_guarded_signals(sigset_t& before) { sigprocmask(SIG_BLOCK, &BLOCKED, &before); }

bool mask_signals(int how, std::initializer_list<int> sigs) {
    sigset_t set, before;
    sigemptyset(&set);
    for (int sig : sigs) sigaddset(&set, sig);
    sigprocmask(how, &set, &before);
    return sigismember(&before, *sigs.begin()) == 1;
}

void let_terminal_stops_in() { mask_signals(SIG_UNBLOCK, {SIGTTOU, SIGTTIN}); }

bool hand_signal_to(int sig, void (*handler)(int, siginfo_t*, void*)) {
    const ErrnoRestorer keep;
    install_handlers();
    return is_ours(sig) && has_handler(sig, end_by_signal) && set_handler(sig, SA_RESTART, handler);
}

void take_signal_back(int sig) {
    const ErrnoRestorer keep;
    if (is_ours(sig)) set_handler(sig, SA_RESTART);
}

void end_by_signal(int sig) {
    run_steps(&SignalSteps::at_end);
    raise_by_default(sig);
}

}  // namespace arcut
