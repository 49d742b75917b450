/*
 * Fills gaps among the three standard descriptors, then formats and writes the program's lines.
 * prepare_std_streams must come before any output, since setvbuf has to precede other operations
 * on stdout. tell and told_line share one prefix, so their bytes agree.
 */
#include "platform/std_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "platform/errno_restorer.h"

namespace arcut {

void prepare_std_streams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1) continue;
        // open gives the lowest free number, normally fd itself since the loop goes upwards.
        const int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
    // Static, because stdout still uses it when exit flushes the stream.
    static char stdout_buffer[BUFSIZ];
    std::setvbuf(stdout, stdout_buffer, isatty(STDOUT_FILENO) ? _IOLBF : _IOFBF,
                 sizeof stdout_buffer);
    errno = 0;
}

constexpr char VOICE[] = "arcut: ";

void tell(const char* format, ...) {
    const ErrnoRestorer keep;
    std::fflush(stdout);
    va_list args;
    va_start(args, format);
    std::fputs(VOICE, stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
}

std::string told_line(std::string_view text) { return VOICE + std::string(text) + '\n'; }

std::string formatted(const char* format, ...) {
    va_list args, again;
    va_start(args, format);
    // The measuring pass uses up args, so the writing pass needs a copy.
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    // For "ab" the size is 3: the null lands on the string's own terminator.
    std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    va_end(args);
    return text;
}

void flush_lines() {
    const ErrnoRestorer keep;
    std::fflush(stdout);
}

void break_open_line() {
    const ErrnoRestorer keep;
    std::fflush(stdout);
    std::fputc('\n', stderr);
}

}  // namespace arcut
