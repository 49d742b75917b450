#include "platform/std_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/errno_guard.h"
#include "platform/printable.h"

namespace arcut {

void prepare_std_streams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) == -1) {
            const int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
            if (opened >= 0 && opened != fd) {
                dup2(opened, fd);
                close(opened);
            }
        }
    }
    static char stdout_buffer[BUFSIZ];
    std::setvbuf(stdout, stdout_buffer, isatty(STDOUT_FILENO) ? _IOLBF : _IOFBF,
                 sizeof stdout_buffer);
    errno = 0;
}

void tell(std::string_view text) {
    const ErrnoGuard keep;
    std::fflush(stdout);
    std::fputs("arcut: ", stderr);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fputc('\n', stderr);
}

std::string quoted_path(std::string_view path) {
    const ErrnoGuard keep;
    return '"' + printable_path(path) + '"';
}

void tell_path(std::string_view text, std::string_view path) {
    const ErrnoGuard keep;
    tell(std::string(text) + quoted_path(path));
}

}  // namespace arcut
