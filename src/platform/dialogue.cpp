#include "platform/dialogue.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <deque>

#include "platform/errno_guard.h"
#include "platform/signals.h"
#include "platform/terminal.h"

namespace arcut {

namespace {

// What one read of the terminal takes.
constexpr size_t READ_SIZE = 64;
// Room for a read that ends inside a sequence and the reads of its rest.
constexpr size_t KEYS_MAX = 2 * READ_SIZE;
// How long a read that ends inside an escape sequence waits for its rest: a
// user who presses Esc alone gets no answer from it anyway, and a slow line
// splits one key's bytes by less.
constexpr long SEQUENCE_WAIT_NS = 300'000'000;

struct Terminal {
    int fd = -2;  // -2: not opened yet, -1: no controlling terminal
    std::deque<int> typed_ahead;
    std::string question;  // shown again after a stop at the question
};

Terminal& terminal() {
    static Terminal tty;
    if (tty.fd == -2) {
        ErrnoGuard keep;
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

struct timespec now() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t;
}

// What is left until the deadline, none once it has passed.
struct timespec until(const struct timespec& deadline) {
    const struct timespec t = now();
    long long ns = (deadline.tv_sec - t.tv_sec) * 1'000'000'000LL + (deadline.tv_nsec - t.tv_nsec);
    ns = std::max(ns, 0LL);
    return {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

struct timespec after_sequence_wait() {
    struct timespec t = now();
    t.tv_nsec += SEQUENCE_WAIT_NS;
    t.tv_sec += t.tv_nsec / 1'000'000'000;
    t.tv_nsec %= 1'000'000'000;
    return t;
}

// Reads what the keys pressed send, with the terminal out of canonical mode
// and without its echo; the mode is restored at once. A stop and continue
// sets the mode again and shows the question once more. The signals come
// only while the poll waits, so that none can slip in between setting the
// mode and the wait, which would then wait in the shell's mode. Bytes that
// come after a sequence's wait are keys of their own, for the next read.
ssize_t read_raw(Terminal& tty, unsigned char* buf) {
    struct termios cooked;
    if (tcgetattr(tty.fd, &cooked) != 0) return read(tty.fd, buf, READ_SIZE);
    struct termios raw = cooked;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    guard_key_read(tty.fd, cooked);
    sigset_t waiting;
    block_guarded_signals(waiting);
    size_t got = 0;
    struct timespec deadline = {};
    for (;;) {
        set_mode(tty.fd, raw);
        if (stop_came()) write_all(tty.fd, tty.question.data(), tty.question.size());
        struct pollfd key = {tty.fd, POLLIN, 0};
        struct timespec left = until(deadline);
        const int ready = ppoll(&key, 1, got == 0 ? nullptr : &left, &waiting);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;  // the wait for a sequence's rest is over
        const ssize_t n = read(tty.fd, buf + got, std::min(READ_SIZE, KEYS_MAX - got));
        if (n <= 0) break;
        if (got == 0) deadline = after_sequence_wait();
        got += static_cast<size_t>(n);
        if (got == KEYS_MAX || !ends_inside_sequence(buf, got)) break;
    }
    set_mode(tty.fd, cooked);
    sigprocmask(SIG_SETMASK, &waiting, nullptr);
    unguard_key_read();
    return got > 0 ? static_cast<ssize_t>(got) : -1;
}

// The standard input is read one byte at a time, so that what a script means
// for a later reader of it stays there; an escape sequence is read whole.
ssize_t read_input(unsigned char* buf) {
    size_t n = 0;
    while (n < READ_SIZE && read(STDIN_FILENO, buf + n, 1) == 1) {
        ++n;
        if (buf[0] != 0x1b || !ends_inside_sequence(buf, n)) break;
    }
    return n == 0 ? -1 : static_cast<ssize_t>(n);
}

bool is_printable(int key) { return key >= 0x20 && key <= 0x7E; }

}  // namespace

void show_dialogue(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
    if (stdout_is_terminal()) return;
    Terminal& tty = terminal();
    if (tty.fd >= 0) {
        ErrnoGuard keep;
        write_all(tty.fd, text.c_str(), text.size());
    }
}

void show_question(const std::string& text) {
    terminal().question = text;
    show_dialogue(text);
}

int read_key_with_echo() {
    ErrnoGuard keep;
    Terminal& tty = terminal();
    const int echo_fd = tty.fd >= 0 ? tty.fd : STDOUT_FILENO;
    // Without a terminal the keys come from the standard input, split the
    // same way, so that an escape sequence there is one key too.
    std::fflush(stdout);
    while (tty.typed_ahead.empty()) {
        unsigned char buf[KEYS_MAX];
        const ssize_t n = tty.fd >= 0 ? read_raw(tty, buf) : read_input(buf);
        if (n <= 0) return KEY_EOF;
        split_keys(buf, static_cast<size_t>(n), tty.typed_ahead);
    }
    const int key = tty.typed_ahead.front();
    tty.typed_ahead.pop_front();
    if (is_printable(key)) {
        std::fflush(stdout);
        const char shown = static_cast<char>(key);
        write_all(echo_fd, &shown, 1);
    }
    return key;
}

}  // namespace arcut
