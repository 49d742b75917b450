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
#include <string>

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
constexpr long long SEQUENCE_WAIT_NS = 300'000'000;
// What comes this long after a sequence cut short by the silence is no key:
// the rest of a terminal's reply on a slow line, which the decoder would
// take from the ground state.
constexpr long long CUT_SHORT_QUIET_NS = 1'000'000'000;
constexpr long long NS_PER_S = 1'000'000'000;

// The controlling terminal, /dev/tty: where a question is shown too when the
// standard output is redirected, and where its keys are read whatever the
// standard input is.
struct ControllingTerminal {
    int fd = -2;           // -2: not opened yet, -1: there is none
    std::string question;  // shown again after a stop at the question
};

// A key, and whether it may answer: on the terminal only one that came
// alone in its read.
struct Key {
    int code;
    bool may_answer;
};

// What has come from the keys and not yet been taken.
struct KeyInput {
    KeyDecoder decoder;
    std::deque<Key> keys;
    long long last_piece = 0;   // when the last bytes came
    long long quiet_until = 0;  // what comes before then is no key
    bool unasked = false;       // the question is yet to be shown on the
                                // terminal, what came before it discarded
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
    retry_interrupted([&] { return tcsetattr(fd, TCSANOW, &mode); });
}

long long now_ns() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * NS_PER_S + t.tv_nsec;
}

// What is left of the wait for a sequence's rest, none once it has passed.
struct timespec rest_wait(const KeyInput& input) {
    const long long ns = std::max(input.last_piece + SEQUENCE_WAIT_NS - now_ns(), 0LL);
    return {static_cast<time_t>(ns / NS_PER_S), static_cast<long>(ns % NS_PER_S)};
}

// Queues the keys the decoder gave; what no key sends asks nothing.
void queue(KeyInput& input, const std::deque<int>& got, bool may_answer) {
    for (const int code : got) {
        if (code != NOT_A_KEY) input.keys.push_back({code, may_answer});
    }
}

// One key and at most the line end that expect and pexpect send after it.
bool is_lone_key(const std::deque<int>& got) {
    if (got.empty() || got.front() < 0) return false;
    const std::deque<int> rest(got.begin() + 1, got.end());
    return rest.empty() || rest == std::deque<int>{'\r'} || rest == std::deque<int>{'\n'} ||
           rest == std::deque<int>{'\r', '\n'};
}

// Decodes one read of the terminal. Only a key that came alone may answer:
// bytes that come together are typed ahead, pasted or a terminal's reply.
void take_piece(KeyInput& input, const unsigned char* bytes, size_t n) {
    const bool fresh = !input.decoder.inside();
    std::deque<int> got;
    input.decoder.feed(bytes, n, got);
    input.last_piece = now_ns();
    if (input.last_piece < input.quiet_until) return;
    if (fresh && !input.decoder.inside() && is_lone_key(got)) {
        input.keys.push_back({got.front(), true});
    } else {
        queue(input, got, false);
    }
}

// The wait for a sequence's rest has run out, or the input has ended.
void take_silence(KeyInput& input) {
    std::deque<int> got;
    const long long t = now_ns();
    const bool cut_short = input.decoder.silence(got);
    if (t >= input.quiet_until) queue(input, got, false);
    if (cut_short) input.quiet_until = t + CUT_SHORT_QUIET_NS;
}

// The question's first showing, in the key mode, written by write_all: it
// goes on after a stop that a write from the background meets (TTOU under
// tostop), where the standard output's stream would fail.
void show_first(const ControllingTerminal& tty) {
    const std::string& q = tty.question;
    if (stdout_is_terminal()) return write_all(STDOUT_FILENO, q.data(), q.size());
    std::fputs(q.c_str(), stdout);
    std::fflush(stdout);
    write_all(tty.fd, q.data(), q.size());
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
        // The line end after a key as it was sent: CR, LF or CR LF.
        raw_.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR);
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
    // and continue gave the shell's mode back. A question not yet shown is
    // shown once what was typed before it is discarded; one shown is shown
    // once more after a stop.
    int wait(const ControllingTerminal& tty, KeyInput& input) const {
        for (;;) {
            set_mode(fd_, raw_);
            if (input.unasked) {
                // From the background the flush stops the program (TTOU),
                // as setting the mode does, and fails after the continue.
                if (tcflush(fd_, TCIFLUSH) != 0 && errno == EINTR) continue;
                // A stop so far is told now, the mode set again after it:
                // the question is shown after the continue, and once.
                let_pending_signals_in();
                if (continue_came()) continue;
                input.unasked = false;
                show_first(tty);
            } else if (continue_came()) {
                write_all(fd_, tty.question.data(), tty.question.size());
                continue;
            }
            struct timespec left = rest_wait(input);
            const int ready =
                wait_readable(fd_, input.decoder.inside() ? &left : nullptr, waiting_);
            if (ready >= 0 || errno != EINTR) return ready;
        }
    }

private:
    // The handled signals that came meanwhile are let in now, not in the
    // wait: the continue after a stop by TTOU, say, tells of itself.
    void let_pending_signals_in() const {
        sigset_t blocked;
        sigprocmask(SIG_SETMASK, &waiting_, &blocked);
        sigprocmask(SIG_SETMASK, &blocked, nullptr);
    }

    int fd_;
    struct termios cooked_, raw_;
    sigset_t waiting_;  // the mask outside, which the wait lets in
};

// Reads what came, as one piece; 0 at the end of the input.
size_t read_piece(int fd, KeyInput& input) {
    unsigned char buf[READ_SIZE];
    // A read from the background stops by TTIN, and fails with EINTR after
    // the continue: it is read again, in front by then or stopped again.
    const ssize_t n = retry_interrupted([&] { return read(fd, buf, sizeof buf); });
    if (n <= 0) return 0;
    take_piece(input, buf, static_cast<size_t>(n));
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
            take_silence(input);
            continue;
        }
        const size_t n = ready > 0 ? read_piece(tty.fd, input) : 0;
        if (n == 0) return take_silence(input);  // no more input
        got += n;
    }
}

// Without a terminal's mode the bytes are read one at a time, so that what a
// script means for a later reader stays there, and a sequence's rest is
// awaited for as long as it takes: piped bytes come when their writer sends
// them, not when a key is pressed. Each key may answer.
void read_plain(int fd, KeyInput& input) {
    while (input.keys.empty() || input.decoder.inside()) {
        std::deque<int> got;
        unsigned char byte;
        if (read(fd, &byte, 1) != 1) {
            input.decoder.silence(got);
            return queue(input, got, true);
        }
        input.decoder.feed(byte, got);
        queue(input, got, true);
    }
}

// Reads until keys have come, from the controlling terminal or, when there
// is none, the standard input; none at the end of the input.
void read_keys(const ControllingTerminal& tty, KeyInput& input) {
    struct termios cooked;
    if (tty.fd < 0) {
        read_plain(STDIN_FILENO, input);
    } else if (tcgetattr(tty.fd, &cooked) != 0) {
        if (input.unasked) show_dialogue(tty.question);
        input.unasked = false;
        read_plain(tty.fd, input);
    } else {
        read_raw(tty, cooked, input);
    }
}

Key next_key(const ControllingTerminal& tty, KeyInput& input) {
    if (input.keys.empty()) read_keys(tty, input);
    if (input.keys.empty()) return {KEY_EOF, false};
    const Key key = input.keys.front();
    input.keys.pop_front();
    return key;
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

int ask_key(const std::string& question, bool (*is_answer)(int key)) {
    ErrnoRestorer keep;
    ControllingTerminal& tty = controlling_terminal();
    KeyInput& input = key_input();
    std::fflush(stdout);
    tty.question = question;
    struct termios mode;
    if (tty.fd >= 0 && tcgetattr(tty.fd, &mode) == 0) {
        // Shown by the first wait, once what came before it is discarded.
        input.decoder = KeyDecoder();
        input.keys.clear();
        input.unasked = true;
    } else {
        show_dialogue(question);
    }
    for (;;) {
        const Key key = next_key(tty, input);
        if (key.code == KEY_EOF) return KEY_EOF;
        if (is_printable_ascii(key.code)) {
            const char shown = static_cast<char>(key.code);
            write_all(tty.fd >= 0 ? tty.fd : STDOUT_FILENO, &shown, 1);
        }
        if (key.may_answer && is_answer(key.code)) return key.code;
        show_dialogue(question);
    }
}

}  // namespace arcut
