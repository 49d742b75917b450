#include "platform/console.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>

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
        if (n <= 0) return;
        text += n;
        length -= static_cast<size_t>(n);
    }
}

void control(const char* sequence) {
    if (!stdout_is_terminal()) return;
    ErrnoGuard guard;
    std::fflush(stdout);
    write_all(STDOUT_FILENO, sequence, std::strlen(sequence));
}

struct Terminal {
    int fd = -2;  // -2: not opened yet, -1: no controlling terminal
    std::deque<unsigned char> typed_ahead;
};

Terminal& terminal() {
    static Terminal tty;
    if (tty.fd == -2) {
        ErrnoGuard guard;
        tty.fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    return tty;
}

// The terminal's mode while a key is read, for the signal handlers that put
// it back when the user interrupts the question.
struct termios saved_mode;
volatile sig_atomic_t mode_fd = -1;

void restore_and_reraise(int sig) {
    if (mode_fd >= 0) tcsetattr(mode_fd, TCSANOW, &saved_mode);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

constexpr int interrupting_signals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP};

// Reads what one key press sends, with the terminal out of canonical mode and
// without its echo; the mode is restored at once.
ssize_t read_raw(int fd, unsigned char* buf, size_t size) {
    struct termios raw;
    if (tcgetattr(fd, &saved_mode) != 0) return read(fd, buf, size);
    raw = saved_mode;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    struct sigaction restore = {};
    struct sigaction previous[std::size(interrupting_signals)];
    restore.sa_handler = restore_and_reraise;
    for (size_t i = 0; i < std::size(interrupting_signals); ++i)
        sigaction(interrupting_signals[i], &restore, &previous[i]);
    mode_fd = fd;
    tcsetattr(fd, TCSANOW, &raw);
    const ssize_t n = read(fd, buf, size);
    tcsetattr(fd, TCSANOW, &saved_mode);
    mode_fd = -1;
    for (size_t i = 0; i < std::size(interrupting_signals); ++i)
        sigaction(interrupting_signals[i], &previous[i], nullptr);
    return n;
}

bool is_printable(unsigned char c) { return c >= 0x20 && c <= 0x7E; }

}  // namespace

bool stdout_is_terminal() {
    static const bool answer = [] {
        ErrnoGuard guard;
        return isatty(STDOUT_FILENO) == 1;
    }();
    return answer;
}

void cursor_hidden() { control("\x1b[?25l"); }
void cursor_normal() { control("\x1b[?25h"); }
void clear_to_eol() { control("\x1b[K"); }

void show_question(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
    if (stdout_is_terminal()) return;
    Terminal& tty = terminal();
    if (tty.fd >= 0) {
        ErrnoGuard guard;
        write_all(tty.fd, text.c_str(), text.size());
    }
}

int read_key_with_echo() {
    ErrnoGuard guard;
    Terminal& tty = terminal();
    unsigned char key;
    int echo_fd = tty.fd;
    if (!tty.typed_ahead.empty()) {
        key = tty.typed_ahead.front();
        tty.typed_ahead.pop_front();
    } else if (tty.fd >= 0) {
        unsigned char buf[64];
        const ssize_t n = read_raw(tty.fd, buf, sizeof buf);
        if (n <= 0) return KEY_EOF;
        if (buf[0] == 0x1b) return KEY_NONE;
        key = buf[0];
        tty.typed_ahead.insert(tty.typed_ahead.end(), buf + 1, buf + n);
    } else {
        std::fflush(stdout);
        if (read(STDIN_FILENO, &key, 1) != 1) return KEY_EOF;
        echo_fd = STDOUT_FILENO;
    }
    if (is_printable(key)) {
        std::fflush(stdout);
        write_all(echo_fd, reinterpret_cast<const char*>(&key), 1);
    }
    return key;
}

std::string printable(const char* name) {
    std::string shown(name);
    for (char& c : shown) {
        if (!is_printable(static_cast<unsigned char>(c))) c = '?';
    }
    return shown;
}

}  // namespace arcut
