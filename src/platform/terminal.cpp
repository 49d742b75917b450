#include "platform/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/errno_restorer.h"
#include "platform/file_io.h"
#include "platform/signals.h"

namespace arcut {

bool stdout_is_terminal() {
    static const bool answer = [] {
        ErrnoRestorer keep;
        return isatty(STDOUT_FILENO) == 1;
    }();
    return answer;
}

bool sequences_wanted() {
    static const bool answer = [] {
        if (!stdout_is_terminal()) return false;
        const char* term = std::getenv("TERM");
        return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
    }();
    return answer;
}

int terminal_columns() {
    if (!stdout_is_terminal()) return 0;
    ErrnoRestorer keep;
    struct winsize size;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
    // A terminal that reports 0 columns thus looks like one that tells nothing.
    return size.ws_col;
}

namespace {

// Whether the program is in front on the terminal of its standard output.
// Safe in a signal handler.
bool in_foreground() {
    ErrnoRestorer keep;
    // A terminal that is not the controlling one names no group (ENOTTY):
    // nothing else is in front of the program there.
    const pid_t front = tcgetpgrp(STDOUT_FILENO);
    return front < 0 || front == getpgrp();
}

void send_sequence(const char* sequence) {
    ErrnoRestorer keep;
    std::fflush(stdout);
    write_all(STDOUT_FILENO, sequence, std::strlen(sequence));
}

constexpr char HIDE[] = "\x1b[?25l";
constexpr char SHOW[] = "\x1b[?25h";

// SHOWING: the show on its way, which a continue does not undo.
enum : sig_atomic_t { CURSOR_NORMAL, CURSOR_HIDDEN, CURSOR_SHOWN_FOR_STOP, CURSOR_SHOWING };
volatile sig_atomic_t cursor_state = CURSOR_NORMAL;

void show_at_signal() {
    if (cursor_state != CURSOR_HIDDEN && cursor_state != CURSOR_SHOWING) return;
    if (cursor_state == CURSOR_HIDDEN) cursor_state = CURSOR_SHOWN_FOR_STOP;
    write_all(STDOUT_FILENO, SHOW, sizeof SHOW - 1);
}

void hide_after_stop() {
    if (cursor_state != CURSOR_SHOWN_FOR_STOP || !in_foreground()) return;
    cursor_state = CURSOR_HIDDEN;
    write_all(STDOUT_FILENO, HIDE, sizeof HIDE - 1);
}

constexpr SignalSteps AT_SIGNAL = {show_at_signal, show_at_signal, hide_after_stop};

}  // namespace

void clear_to_eol() { send_sequence("\x1b[K"); }

void hide_cursor() {
    if (!sequences_wanted()) return;
    publish_signal_steps(SignalStepsOwner::cursor, &AT_SIGNAL);
    // A job sent to the background has left the terminal to the shell: the
    // cursor is hidden only once the program is in front again.
    const bool in_front = in_foreground();
    cursor_state = in_front ? CURSOR_HIDDEN : CURSOR_SHOWN_FOR_STOP;
    if (in_front) send_sequence(HIDE);
}

void show_cursor() {
    if (!sequences_wanted()) return;
    cursor_state = CURSOR_SHOWING;
    send_sequence(SHOW);
    cursor_state = CURSOR_NORMAL;
}

}  // namespace arcut
