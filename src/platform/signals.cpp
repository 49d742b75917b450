#include "platform/signals.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <iterator>

#include "platform/console.h"
#include "platform/preallocate.h"

namespace arcut {

namespace {

constexpr int HANDLED[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT};
constexpr size_t COUNT = std::size(HANDLED);

bool noted = false;
bool ignored_at_start[COUNT];

bool installed = false;
struct sigaction ours;
struct sigaction previous[COUNT];

// Read by the handlers. The mode is copied in before its descriptor is set.
volatile sig_atomic_t subfile_fd = -1;
volatile sig_atomic_t tty_fd = -1;
struct termios tty_mode;
volatile sig_atomic_t stopped = 0;

void note_start() {
    if (noted) return;
    noted = true;
    for (size_t i = 0; i < COUNT; ++i) {
        struct sigaction now;
        ignored_at_start[i] = sigaction(HANDLED[i], nullptr, &now) == 0 &&
                              (now.sa_flags & SA_SIGINFO) == 0 && now.sa_handler == SIG_IGN;
    }
}

// What the terminal must look like when the program ends or stops.
void put_terminal_back() {
    if (tty_fd >= 0) tcsetattr(tty_fd, TCSANOW, &tty_mode);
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
    put_terminal_back();
    if (subfile_fd >= 0) release_preallocation(subfile_fd);
    raise_by_default(sig);
}

void on_stop(int sig) {
    const int saved = errno;
    put_terminal_back();
    raise_by_default(sig);
    // Continued, or the kernel discarded the stop (an orphaned process group).
    // The continue itself is told by on_continue, which runs next.
    sigaction(sig, &ours, nullptr);
    cursor_hidden_after_stop();
    errno = saved;
}

void on_continue(int) {
    const int saved = errno;
    stopped = 1;
    cursor_hidden_after_stop();
    errno = saved;
}

void install(bool restart) {
    if (installed) return;
    const int saved = errno;
    note_start();
    ours = {};
    sigemptyset(&ours.sa_mask);
    for (int sig : HANDLED) sigaddset(&ours.sa_mask, sig);
    ours.sa_flags = restart ? SA_RESTART : 0;
    for (size_t i = 0; i < COUNT; ++i) {
        if (ignored_at_start[i]) continue;
        const int sig = HANDLED[i];
        ours.sa_handler = sig == SIGTSTP ? on_stop : sig == SIGCONT ? on_continue : on_end;
        sigaction(sig, &ours, &previous[i]);
    }
    ours.sa_handler = on_stop;  // the one that on_stop puts back
    installed = true;
    errno = saved;
}

void uninstall() {
    if (!installed) return;
    const int saved = errno;
    for (size_t i = 0; i < COUNT; ++i) {
        if (!ignored_at_start[i]) sigaction(HANDLED[i], &previous[i], nullptr);
    }
    installed = false;
    errno = saved;
}

}  // namespace

void prepare_signals() {
    note_start();
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

void guard_key_read(int fd, const struct termios& cooked) {
    tty_mode = cooked;
    tty_fd = fd;
    stopped = 0;
    install(false);
}

void unguard_key_read() {
    uninstall();
    tty_fd = -1;
}

bool stop_came() {
    const bool came = stopped != 0;
    stopped = 0;
    return came;
}

void block_guarded_signals(sigset_t& before) {
    sigset_t guarded;
    sigemptyset(&guarded);
    for (int sig : HANDLED) sigaddset(&guarded, sig);
    sigprocmask(SIG_BLOCK, &guarded, &before);
}

void guard_writing() { install(true); }
void guard_writing_file(int fd) { subfile_fd = fd; }

void unguard_writing() {
    uninstall();
    subfile_fd = -1;
}

}  // namespace arcut
