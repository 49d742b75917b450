#include "platform/dialogue.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <deque>

#include "platform/errno_restorer.h"
#include "platform/file_io.h"
#include "platform/printable.h"
#include "platform/signals.h"
#include "platform/terminal.h"

namespace arcut {

namespace {

// What one read of the terminal takes.
constexpr size_t READ_SIZE = 64;
// What one wait for keys reads at most while the rest of a sequence is still
// coming, so that a stream of them cannot hold the question; what it had not
// read waits for the next.
constexpr size_t KEYS_MAX = 2 * READ_SIZE;
// The silence after which the rest of a sequence is no longer awaited: a
// user who presses Esc alone gets no answer from it anyway, and a slow line
// splits one key's bytes by less. It counts from the last bytes that came.
constexpr long SEQUENCE_WAIT_NS = 300'000'000;

// The controlling terminal, /dev/tty: where a question is shown too when the
// standard output is redirected, and where its keys are read whatever the
// standard input is.
struct ControllingTerminal {
    int fd = -2;           // -2: not opened yet, -1: there is none
    std::string question;  // shown again after a stop at the question
};

// What has come from the keys and not yet answered a question.
struct KeyInput {
    KeyDecoder decoder;
    std::deque<int> keys;
    struct timespec last_piece = {};  // when the last bytes came
};

ControllingTerminal& controlling_terminal() {
    static ControllingTerminal tty;
    if (tty.fd == -2) {
        ErrnoRestorer keep;
        tty.fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    return tty;
}

KeyInput& key_input() {
    static KeyInput input;
    return input;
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

// What is left of the wait for a sequence's rest, none once it has passed.
struct timespec rest_wait(const KeyInput& input) {
    const struct timespec t = now();
    long long ns = (input.last_piece.tv_sec - t.tv_sec) * 1'000'000'000LL +
                   (input.last_piece.tv_nsec - t.tv_nsec) + SEQUENCE_WAIT_NS;
    ns = std::max(ns, 0LL);
    return {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

// Waits until fd has bytes (1), the timeout passes (0; none: for ever) or a
// signal comes (-1, EINTR), with the signal mask set to `mask` for the wait
// alone.
int wait_readable(int fd, const struct timespec* timeout, const sigset_t& mask) {
#if ARCUT_HAVE_PPOLL
    struct pollfd ready = {fd, POLLIN, 0};
    return ppoll(&ready, 1, timeout, &mask);
#else
    // pselect sets the mask and waits in one step, as ppoll does; a poll
    // after sigprocmask would miss a signal that came in between, and then
    // wait in the terminal mode the signal's handler had put back.
    if (fd >= FD_SETSIZE) {
        errno = EBADF;
        return -1;
    }
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(fd, &ready);
    return pselect(fd + 1, &ready, nullptr, nullptr, timeout, &mask);
#endif
}

// The terminal out of canonical mode and without its echo while keys are
// awaited, from the constructor to the destructor. The handled signals are
// let in only during the wait, so that none can slip in between setting the
// mode and the wait, which would then wait in the shell's mode.
class KeyMode {
public:
    KeyMode(int fd, const struct termios& cooked) : fd_(fd), cooked_(cooked), raw_(cooked) {
        raw_.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        raw_.c_cc[VMIN] = 1;
        raw_.c_cc[VTIME] = 0;
        guard_key_read(fd, cooked);
        block_guarded_signals(waiting_);
        let_terminal_stops_in();
    }
    ~KeyMode() {
        set_mode(fd_, cooked_);
        sigprocmask(SIG_SETMASK, &waiting_, nullptr);
        unguard_key_read();
    }
    KeyMode(const KeyMode&) = delete;
    KeyMode& operator=(const KeyMode&) = delete;

    // Waits for bytes as wait_readable does, for ever or, inside a sequence,
    // until the silence after its last piece, setting the mode first: a stop
    // and continue gave the shell's mode back, and the question is shown once
    // more after one.
    int wait(const ControllingTerminal& tty, const KeyInput& input) const {
        for (;;) {
            set_mode(fd_, raw_);
            if (continue_came()) write_all(fd_, tty.question.data(), tty.question.size());
            struct timespec left = rest_wait(input);
            const int ready = wait_readable(fd_, input.decoder.inside() ? &left : nullptr, waiting_);
            if (ready >= 0 || errno != EINTR) return ready;
        }
    }

private:
    int fd_;
    struct termios cooked_, raw_;
    sigset_t waiting_;  // the mask outside, which the wait lets in
};

// Reads what came, as one piece; 0 at the end of the input.
size_t read_piece(int fd, KeyInput& input) {
    unsigned char buf[READ_SIZE];
    ssize_t n;
    // A read from the background stops by TTIN, and fails with EINTR after
    // the continue: it is read again, in front by then or stopped again.
    do {
        n = read(fd, buf, sizeof buf);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return 0;
    input.last_piece = now();
    input.decoder.feed(buf, static_cast<size_t>(n), input.keys);
    return static_cast<size_t>(n);
}

// Reads the terminal in key mode until a key has come and no sequence is
// under way, or KEYS_MAX bytes have come with a key among them. The rest of
// a sequence is awaited until a silence after its last piece; it counts
// from there in the next call too.
void read_raw(const ControllingTerminal& tty, const struct termios& cooked, KeyInput& input) {
    const KeyMode mode(tty.fd, cooked);
    size_t got = 0;
    while (input.keys.empty() || (input.decoder.inside() && got < KEYS_MAX)) {
        const int ready = mode.wait(tty, input);
        if (ready == 0) {  // silence: what was under way is over
            input.decoder.silence(input.keys);
            continue;
        }
        const size_t n = ready > 0 ? read_piece(tty.fd, input) : 0;
        if (n == 0) return input.decoder.silence(input.keys);  // no more input
        got += n;
    }
}

// Without a terminal's mode the bytes are read one at a time, so that what a
// script means for a later reader stays there, and a sequence's rest is
// awaited for as long as it takes: piped bytes come when their writer sends
// them, not when a key is pressed.
void read_plain(int fd, KeyInput& input) {
    while (input.keys.empty() || input.decoder.inside()) {
        unsigned char byte;
        if (read(fd, &byte, 1) != 1) return input.decoder.silence(input.keys);
        input.decoder.feed(byte, input.keys);
    }
}

// Reads until keys have come, from the controlling terminal or, when there
// is none, the standard input; none at the end of the input.
void read_keys(const ControllingTerminal& tty, KeyInput& input) {
    struct termios cooked;
    if (tty.fd < 0) {
        read_plain(STDIN_FILENO, input);
    } else if (tcgetattr(tty.fd, &cooked) != 0) {
        read_plain(tty.fd, input);
    } else {
        read_raw(tty, cooked, input);
    }
}

}  // namespace

void show_dialogue(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
    if (stdout_is_terminal()) return;
    const ControllingTerminal& tty = controlling_terminal();
    if (tty.fd >= 0) {
        ErrnoRestorer keep;
        write_all(tty.fd, text.c_str(), text.size());
    }
}

void show_question(const std::string& text) {
    controlling_terminal().question = text;
    show_dialogue(text);
}

int read_key_with_echo() {
    ErrnoRestorer keep;
    const ControllingTerminal& tty = controlling_terminal();
    KeyInput& input = key_input();
    std::fflush(stdout);
    if (input.keys.empty()) read_keys(tty, input);
    if (input.keys.empty()) return KEY_EOF;
    const int key = input.keys.front();
    input.keys.pop_front();
    if (is_printable_ascii(key)) {
        const char shown = static_cast<char>(key);
        write_all(tty.fd >= 0 ? tty.fd : STDOUT_FILENO, &shown, 1);
    }
    return key;
}

}  // namespace arcut
