#include "platform/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/errno_restorer.h"
#include "platform/file_io.h"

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
    return size.ws_col;
}

bool in_foreground() {
    ErrnoRestorer keep;
    // A terminal that is not the controlling one names no group (ENOTTY):
    // nothing else is in front of the program there.
    const pid_t front = tcgetpgrp(STDOUT_FILENO);
    return front < 0 || front == getpgrp();
}

void send_sequence(const char* sequence) {
    if (!sequences_wanted()) return;
    ErrnoRestorer keep;
    std::fflush(stdout);
    write_all(STDOUT_FILENO, sequence, std::strlen(sequence));
}

void clear_to_eol() { send_sequence("\x1b[K"); }

}  // namespace arcut
