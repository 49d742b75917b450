#include "platform/console.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/signals.h"

namespace arcut {

namespace {

// Host queries here must not disturb errno: a fatal report names the last
// failure of the program's own input and output.
class ErrnoGuard {
public:
    ErrnoGuard() : saved_(errno) {}
    ~ErrnoGuard() { errno = saved_; }
    ErrnoGuard(const ErrnoGuard&) = delete;
    ErrnoGuard& operator=(const ErrnoGuard&) = delete;

private:
    int saved_;
};

void write_all(int fd, const char* text, size_t length) {
    while (length > 0) {
        const ssize_t n = write(fd, text, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        length -= static_cast<size_t>(n);
    }
}

constexpr char HIDE[] = "\x1b[?25l";
constexpr char SHOW[] = "\x1b[?25h";

// A terminal that TERM leaves unnamed, or calls dumb, is sent no sequences.
bool sequences_wanted() {
    static const bool answer = [] {
        if (!stdout_is_terminal()) return false;
        const char* term = std::getenv("TERM");
        return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
    }();
    return answer;
}

// What the program did to the cursor, for the signal handlers.
enum : sig_atomic_t { CURSOR_NORMAL, CURSOR_HIDDEN, CURSOR_SHOWN_FOR_STOP };
volatile sig_atomic_t cursor_state = CURSOR_NORMAL;

// Whether the program is in front on its terminal: not when the terminal
// names another foreground process group. Called from the signal handlers
// too; errno is untouched.
bool in_foreground() {
    const int saved = errno;
    const pid_t front = tcgetpgrp(STDOUT_FILENO);
    errno = saved;
    return front < 0 || front == getpgrp();
}

void control(const char* sequence) {
    if (!sequences_wanted()) return;
    ErrnoGuard guard;
    std::fflush(stdout);
    write_all(STDOUT_FILENO, sequence, std::strlen(sequence));
}

struct Terminal {
    int fd = -2;  // -2: not opened yet, -1: no controlling terminal
    std::deque<int> typed_ahead;
    std::string question;  // shown again after a stop at the question
};

Terminal& terminal() {
    static Terminal tty;
    if (tty.fd == -2) {
        ErrnoGuard guard;
        tty.fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    return tty;
}

void set_mode(int fd, const struct termios& mode) {
    // Set from the background, the mode waits (SIGTTOU) until the program
    // is in the foreground again; the continue then interrupts the call.
    while (tcsetattr(fd, TCSANOW, &mode) != 0 && errno == EINTR) {
    }
}

// Reads what the keys pressed send, with the terminal out of canonical mode
// and without its echo; the mode is restored at once. A stop and continue
// sets the mode again and shows the question once more. The signals come
// only while the poll waits, so that none can slip in between setting the
// mode and the wait, which would then wait in the shell's mode.
ssize_t read_raw(Terminal& tty, unsigned char* buf, size_t size) {
    struct termios cooked;
    if (tcgetattr(tty.fd, &cooked) != 0) return read(tty.fd, buf, size);
    struct termios raw = cooked;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    guard_key_read(tty.fd, cooked);
    sigset_t waiting;
    block_guarded_signals(waiting);
    ssize_t n = -1;
    for (;;) {
        set_mode(tty.fd, raw);
        if (stop_came()) write_all(tty.fd, tty.question.data(), tty.question.size());
        struct pollfd key = {tty.fd, POLLIN, 0};
        const int ready = ppoll(&key, 1, nullptr, &waiting);
        if (ready < 0 && errno == EINTR) continue;
        if (ready > 0) n = read(tty.fd, buf, size);
        break;
    }
    set_mode(tty.fd, cooked);
    sigprocmask(SIG_SETMASK, &waiting, nullptr);
    unguard_key_read();
    return n;
}

bool is_printable(unsigned char c) { return c >= 0x20 && c <= 0x7E; }

constexpr unsigned char ESC = 0x1b;

bool in(unsigned char c, unsigned char low, unsigned char high) { return c >= low && c <= high; }

// Where the escape sequence that starts at bytes[i] ends, within n.
size_t sequence_end(const unsigned char* bytes, size_t i, size_t n) {
    if (i + 1 == n) return n;
    const unsigned char kind = bytes[i + 1];
    if (kind == 'O') return std::min(i + 3, n);
    if (kind != '[') return i + 2;
    size_t j = i + 2;
    while (j < n && in(bytes[j], 0x30, 0x3F)) ++j;
    while (j < n && in(bytes[j], 0x20, 0x2F)) ++j;
    if (j < n && in(bytes[j], 0x40, 0x7E)) ++j;
    return j;
}

// Whether the bytes read so far begin an escape sequence that is not yet
// complete.
bool sequence_wants_more(const unsigned char* bytes, size_t n) {
    if (bytes[0] != ESC) return false;
    if (n == 1) return true;
    if (bytes[1] == 'O') return n < 3;
    if (bytes[1] != '[') return false;
    return n == 2 || (sequence_end(bytes, 0, n) == n && !in(bytes[n - 1], 0x40, 0x7E));
}

// The standard input is read one byte at a time, so that what a script means
// for a later reader of it stays there; an escape sequence is read whole.
ssize_t read_input(unsigned char* buf, size_t size) {
    size_t n = 0;
    while (n < size && read(STDIN_FILENO, buf + n, 1) == 1) {
        ++n;
        if (!sequence_wants_more(buf, n)) break;
    }
    return n == 0 ? -1 : static_cast<ssize_t>(n);
}

}  // namespace

bool stdout_is_terminal() {
    static const bool answer = [] {
        ErrnoGuard guard;
        return isatty(STDOUT_FILENO) == 1;
    }();
    return answer;
}

int terminal_columns() {
    if (!stdout_is_terminal()) return 0;
    ErrnoGuard guard;
    struct winsize size;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

void cursor_hidden() {
    if (!sequences_wanted()) return;
    // A job sent to the background has left the terminal to the shell: the
    // cursor is hidden only once the program is in front again.
    if (!in_foreground()) {
        cursor_state = CURSOR_SHOWN_FOR_STOP;
        return;
    }
    control(HIDE);
    cursor_state = CURSOR_HIDDEN;
}

void cursor_normal() {
    control(SHOW);
    cursor_state = CURSOR_NORMAL;
}

void clear_to_eol() { control("\x1b[K"); }

void cursor_normal_at_signal() {
    if (cursor_state != CURSOR_HIDDEN) return;
    const int saved = errno;
    write_all(STDOUT_FILENO, SHOW, sizeof SHOW - 1);
    cursor_state = CURSOR_SHOWN_FOR_STOP;
    errno = saved;
}

void cursor_hidden_after_stop() {
    if (cursor_state != CURSOR_SHOWN_FOR_STOP) return;
    const int saved = errno;
    if (in_foreground()) {
        write_all(STDOUT_FILENO, HIDE, sizeof HIDE - 1);
        cursor_state = CURSOR_HIDDEN;
    }
    errno = saved;
}

void show_dialogue(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
    if (stdout_is_terminal()) return;
    Terminal& tty = terminal();
    if (tty.fd >= 0) {
        ErrnoGuard guard;
        write_all(tty.fd, text.c_str(), text.size());
    }
}

void show_question(const std::string& text) {
    terminal().question = text;
    show_dialogue(text);
}

void split_keys(const unsigned char* bytes, size_t n, std::deque<int>& keys) {
    for (size_t i = 0; i < n;) {
        if (bytes[i] != ESC) {
            keys.push_back(bytes[i++]);
            continue;
        }
        keys.push_back(KEY_NONE);
        i = sequence_end(bytes, i, n);
    }
}

int read_key_with_echo() {
    ErrnoGuard guard;
    Terminal& tty = terminal();
    const int echo_fd = tty.fd >= 0 ? tty.fd : STDOUT_FILENO;
    // Without a terminal the keys come from the standard input, split the
    // same way, so that an escape sequence there is one key too.
    std::fflush(stdout);
    while (tty.typed_ahead.empty()) {
        unsigned char buf[64];
        const ssize_t n =
            tty.fd >= 0 ? read_raw(tty, buf, sizeof buf) : read_input(buf, sizeof buf);
        if (n <= 0) return KEY_EOF;
        split_keys(buf, static_cast<size_t>(n), tty.typed_ahead);
    }
    const int key = tty.typed_ahead.front();
    tty.typed_ahead.pop_front();
    if (key >= 0 && is_printable(static_cast<unsigned char>(key))) {
        std::fflush(stdout);
        const char shown = static_cast<char>(key);
        write_all(echo_fd, &shown, 1);
    }
    return key;
}

}  // namespace arcut
