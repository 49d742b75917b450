#include "common/check.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/cursor.h"
#include "platform/file_io.h"
#include "platform/signals.h"
#include "platform/sys_error.h"

namespace arcut {

namespace {

FatalHandler current_handler = default_fatal_handler;
Streams* tracked = nullptr;

}  // namespace

void Streams::close_all() {
    if (subfile != nullptr) subfile->close_unfinished();
    source.close_unfinished();
}

FatalHandler set_fatal_handler(FatalHandler handler) {
    FatalHandler previous = current_handler;
    current_handler = handler != nullptr ? handler : default_fatal_handler;
    return previous;
}

void track_streams(Streams* streams) { tracked = streams; }

std::string_view unfinished_subfile_line() {
    if (tracked == nullptr || tracked->subfile == nullptr) return {};
    return tracked->subfile->incomplete_line();
}

void default_fatal_handler(const char* expr, const char* msg, int saved_errno) {
    // Blocked to the end: a signal while the report waits on a full pipe would
    // run the guard's handler, which writes the subfile's line again and ends
    // the run by the signal with the report cut short.
    sigset_t before;
    block_guarded_signals(before);
    // Before any write: a report held by a full pipe must not hold a
    // writer of the source for the lease-break time.
    if (tracked != nullptr) tracked->source.end_lease();
    // A line printed just before, such as the planner's last word, must not
    // stay in the buffer of a piped standard output.
    std::fflush(stdout);
    const std::string_view incomplete = unfinished_subfile_line();
    if (!incomplete.empty()) std::fwrite(incomplete.data(), 1, incomplete.size(), stderr);
    std::fprintf(stderr, "\nError ->  %s\n", expr);
    std::fputs(msg, stderr);
    std::fprintf(stderr, "%s: %s\n", "error", sys_error_text(saved_errno));
    if (tracked != nullptr) tracked->close_all();
    cursor_normal();
    static const char abnormal[] = "Abnormal program termination\r\n";
    if (write_to(STDERR_FILENO, abnormal, sizeof abnormal - 1) < 0) {
        // Nothing left to tell the user with.
    }
    _exit(3);
}

void check_failed(const char* expr, const char* msg) {
    const int saved_errno = errno;
    current_handler(expr, msg, saved_errno);
    std::abort();  // a handler that returns is a defect of the caller
}

void out_of_memory() { check_failed("new!=NULL", "Out of memory\n"); }

}  // namespace arcut
