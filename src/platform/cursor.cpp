#include "platform/cursor.h"

#include <unistd.h>

#include <csignal>

#include "platform/file_io.h"
#include "platform/signals.h"
#include "platform/terminal.h"

namespace arcut {

namespace {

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
    // As the hide: a state stored here would have a handler send the show
    // into a pipe or a log.
    if (!sequences_wanted()) return;
    cursor_state = CURSOR_SHOWING;
    send_sequence(SHOW);
    cursor_state = CURSOR_NORMAL;
}

}  // namespace arcut
