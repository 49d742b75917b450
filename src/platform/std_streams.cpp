/*
 * Readies the standard streams and writes the program's own lines to the standard error.
 * told_pieces holds the form of such a line once: tell writes its pieces straight out, and
 * told_line joins them into a string. prepare_std_streams must run before any output, since
 * setvbuf has to come before the stream's first use.
 */
#include "platform/std_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/errno_restorer.h"
#include "platform/printable.h"

namespace arcut {

void prepare_std_streams() {
    // Upwards, because open gives the lowest free descriptor: with 0 and 1 already filled, a
    // closed 2 normally gets 2 itself and needs no dup2.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) == -1) {
            const int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
            if (opened >= 0 && opened != fd) {
                dup2(opened, fd);
                close(opened);
            }
        }
    }
    // Static, since stdout goes on using it until the flush at exit.
    static char stdout_buffer[BUFSIZ];
    std::setvbuf(stdout, stdout_buffer, isatty(STDOUT_FILENO) ? _IOLBF : _IOFBF,
                 sizeof stdout_buffer);
    // The probes above leave EBADF for a closed descriptor and ENOTTY for a pipe.
    errno = 0;
}

namespace {

// The one form of a line of our own, in its pieces, so that it can be
// written without memory.
std::array<std::string_view, 3> told_pieces(std::string_view text) {
    return {"arcut: ", text, "\n"};
}

}  // namespace

void tell(std::string_view text) {
    const ErrnoRestorer keep;
    std::fflush(stdout);
    for (const std::string_view piece : told_pieces(text))
        std::fwrite(piece.data(), 1, piece.size(), stderr);
}

std::string told_line(std::string_view text) {
    const ErrnoRestorer keep;
    std::string line;
    for (const std::string_view piece : told_pieces(text)) line += piece;
    return line;
}

void flush_lines() {
    const ErrnoRestorer keep;
    std::fflush(stdout);
}

std::string quoted_path(std::string_view path) {
    const ErrnoRestorer keep;
    return '"' + printable_path(path) + '"';
}

void tell_path(std::string_view text, std::string_view path) {
    const ErrnoRestorer keep;
    tell(std::string(text) + quoted_path(path));
}

}  // namespace arcut
