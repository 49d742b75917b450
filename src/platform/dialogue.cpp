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
#include "platform/key_decoder.h"
#include "platform/printable.h"
#include "platform/signals.h"
#include "platform/terminal.h"

namespace arcut {

namespace {

constexpr size_t READ_SIZE = 64;
// What one wait reads at most while a sequence's rest is coming, so that a
// stream of them cannot hold the question; the rest waits for the next.
constexpr size_t KEYS_MAX = 2 * READ_SIZE;
// The silence, from the last bytes that came, that ends the wait for a
// sequence's rest: Esc alone answers nothing anyway, and a slow line splits
// one key's bytes by less.
constexpr long long SEQUENCE_WAIT_NS = 300'000'000;
// What comes this long after a sequence cut short by the silence is no key,
// but the rest of a reply, which the decoder would take from the ground state.
constexpr long long CUT_SHORT_QUIET_NS = 1'000'000'000;
constexpr long long NS_PER_S = 1'000'000'000;

struct Key {
    int code;
    bool may_answer;
};

// The controlling terminal, /dev/tty, and what has come from its keys and
// not yet been taken.
struct Dialogue {
    int fd = [] {  // -1: there is none
        ErrnoRestorer keep;
        return open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    }();
    std::string question;  // shown again after a stop at the question
    KeyDecoder decoder;
    std::deque<Key> keys;
    long long last_piece = 0;   // when the last bytes came
    long long quiet_until = 0;  // what comes before then is no key
    bool unasked = false;       // the question not yet shown on the terminal
};

Dialogue& dialogue() {
    static Dialogue d;
    return d;
}

void set_mode(int fd, const struct termios& mode) {
    // Set from the background, the mode waits (SIGTTOU) until the program
    // is in the foreground again; the continue then interrupts the call.
    retry_interrupted([&] { return tcsetattr(fd, TCSANOW, &mode); });
}

long long now_ns() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * NS_PER_S + t.tv_nsec;
}

// What no key sends asks nothing.
void queue(Dialogue& d, const std::deque<int>& got, bool may_answer) {
    for (const int code : got) {
        if (code != NOT_A_KEY) d.keys.push_back({code, may_answer});
    }
}

// One key and at most the line end that expect and pexpect send after it.
bool is_lone_key(const std::deque<int>& got) {
    static const std::deque<int> ENDS[] = {{}, {'\r'}, {'\n'}, {'\r', '\n'}};
    if (got.empty() || got.front() < 0) return false;
    return std::ranges::count(ENDS, std::deque<int>(got.begin() + 1, got.end())) > 0;
}

// Bytes that come together in one read are typed ahead, pasted or a
// terminal's reply.
void take_piece(Dialogue& d, const unsigned char* bytes, size_t n) {
    const bool fresh = !d.decoder.inside();
    std::deque<int> got;
    for (size_t i = 0; i < n; ++i) d.decoder.feed(bytes[i], got);
    d.last_piece = now_ns();
    if (d.last_piece < d.quiet_until) return;
    const bool lone = fresh && !d.decoder.inside() && is_lone_key(got);
    if (lone) got.resize(1);  // the line end after it is no key
    queue(d, got, lone);
}

void take_silence(Dialogue& d) {
    std::deque<int> got;
    const long long t = now_ns();
    const bool cut_short = d.decoder.silence(got);
    if (t >= d.quiet_until) queue(d, got, false);
    if (cut_short) d.quiet_until = t + CUT_SHORT_QUIET_NS;
}

// Waits until the terminal has bytes (1), inside a sequence at most until
// the silence after its last piece (0), or a signal comes (-1, EINTR), with
// `mask` as the signal mask for the wait alone.
int wait_readable(const Dialogue& d, const sigset_t& mask) {
    const long long ns = std::max(d.last_piece + SEQUENCE_WAIT_NS - now_ns(), 0LL);
    const struct timespec left = {static_cast<time_t>(ns / NS_PER_S),
                                  static_cast<long>(ns % NS_PER_S)};
    const struct timespec* timeout = d.decoder.inside() ? &left : nullptr;
#if ARCUT_HAVE_PPOLL
    struct pollfd ready = {d.fd, POLLIN, 0};
    return ppoll(&ready, 1, timeout, &mask);
#else
    // pselect sets the mask and waits in one step, as ppoll does; a poll
    // after sigprocmask would miss a signal that came in between, and then
    // wait in the terminal mode the signal's handler had put back.
    if (d.fd >= FD_SETSIZE) {
        errno = EBADF;
        return -1;
    }
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(d.fd, &ready);
    return pselect(d.fd + 1, &ready, nullptr, nullptr, timeout, &mask);
#endif
}

// The terminal out of canonical mode and without its echo while keys are
// awaited, from the constructor to the destructor. The handled signals are
// let in only during the wait, so that none can slip in between setting the
// mode and the wait, which would then wait in the shell's mode.
struct KeyMode {
    KeyMode(int fd, const struct termios& cooked) : fd(fd), cooked(cooked), raw(cooked) {
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        // The line end after a key as it was sent: CR, LF or CR LF.
        raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        guard_key_read(fd, cooked);
        block_guarded_signals(waiting);
        let_terminal_stops_in();
    }
    ~KeyMode() {
        set_mode(fd, cooked);
        sigprocmask(SIG_SETMASK, &waiting, nullptr);
        unguard_key_read();
    }
    KeyMode(const KeyMode&) = delete;
    KeyMode& operator=(const KeyMode&) = delete;

    int fd;
    struct termios cooked, raw;
    sigset_t waiting;  // the mask outside, which the wait lets in
};

void read_raw(Dialogue& d, const struct termios& cooked) {
    const KeyMode mode(d.fd, cooked);
    size_t got = 0;
    while (d.keys.empty() || (d.decoder.inside() && got < KEYS_MAX)) {
        set_mode(d.fd, mode.raw);  // each time: a stop gave the shell's mode back
        if (d.unasked) {
            // From the background the flush stops the program (TTOU), as
            // setting the mode does, and fails after the continue.
            if (tcflush(d.fd, TCIFLUSH) != 0 && errno == EINTR) continue;
            // The handled signals that came meanwhile are let in now, not in
            // the wait: a stop so far is told, the mode set again after it,
            // and the question shown after the continue, once.
            sigset_t blocked;
            sigprocmask(SIG_SETMASK, &mode.waiting, &blocked);
            sigprocmask(SIG_SETMASK, &blocked, nullptr);
            if (continue_came()) continue;
            d.unasked = false;
            // write_all goes on after the stop that a write from the background
            // meets (TTOU under tostop), where the stream would fail.
            if (stdout_is_terminal())
                write_all(STDOUT_FILENO, d.question.data(), d.question.size());
            else
                show_dialogue(d.question);
        } else if (continue_came()) {
            write_all(d.fd, d.question.data(), d.question.size());
            continue;
        }
        const int ready = wait_readable(d, mode.waiting);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {  // silence: what was under way is over
            take_silence(d);
            continue;
        }
        unsigned char buf[READ_SIZE];
        // A read from the background stops by TTIN, and fails with EINTR after
        // the continue: it is read again, in front by then or stopped again.
        const ssize_t n =
            ready < 0 ? 0 : retry_interrupted([&] { return read(d.fd, buf, sizeof buf); });
        if (n <= 0) return take_silence(d);  // no more input
        take_piece(d, buf, static_cast<size_t>(n));
        got += static_cast<size_t>(n);
    }
}

// Without a terminal's mode the bytes are read one at a time, so that what a
// script means for a later reader stays there, and a sequence's rest is
// awaited for as long as it takes: piped bytes come when their writer sends
// them, not when a key is pressed.
void read_plain(int fd, Dialogue& d) {
    while (d.keys.empty() || d.decoder.inside()) {
        std::deque<int> got;
        unsigned char byte;
        if (read(fd, &byte, 1) != 1) {
            d.decoder.silence(got);
            return queue(d, got, true);
        }
        d.decoder.feed(byte, got);
        queue(d, got, true);
    }
}

void read_keys(Dialogue& d) {
    struct termios cooked;
    if (d.fd < 0) return read_plain(STDIN_FILENO, d);
    if (tcgetattr(d.fd, &cooked) == 0) return read_raw(d, cooked);
    if (d.unasked) show_dialogue(d.question);
    d.unasked = false;
    read_plain(d.fd, d);
}

}  // namespace

void show_dialogue(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
    if (stdout_is_terminal() || dialogue().fd < 0) return;
    const ErrnoRestorer keep;
    write_all(dialogue().fd, text.c_str(), text.size());
}

int ask_key(const std::string& question, bool (*is_answer)(int key)) {
    ErrnoRestorer keep;
    Dialogue& d = dialogue();
    std::fflush(stdout);
    d.question = question;
    struct termios mode;
    if (d.fd >= 0 && tcgetattr(d.fd, &mode) == 0) {
        // Shown by the first wait, once what came before it is discarded.
        d.decoder = KeyDecoder();
        d.keys.clear();
        d.unasked = true;
    } else {
        show_dialogue(question);
    }
    for (;;) {
        if (d.keys.empty()) read_keys(d);
        if (d.keys.empty()) return KEY_EOF;
        const Key key = d.keys.front();
        d.keys.pop_front();
        if (is_printable_ascii(key.code)) {
            const char shown = static_cast<char>(key.code);
            write_all(d.fd >= 0 ? d.fd : STDOUT_FILENO, &shown, 1);
        }
        if (key.may_answer && is_answer(key.code)) return key.code;
        show_dialogue(question);
    }
}

}  // namespace arcut
