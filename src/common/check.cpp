#include "common/check.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/file_io.h"
#include "platform/signals.h"
#include "platform/source_lease.h"
#include "platform/sys_error.h"
#include "platform/terminal.h"

namespace arcut {

namespace {

UnfinishedCloser* tracked = nullptr;

void default_fatal_handler(const char* expr, const char* msg, int saved_errno) {
    // Blocked to the end: a signal while the report waits on a full pipe would
    // run the ending handler, which writes the subfile's line again and ends
    // the run by the signal with the report cut short.
    sigset_t before;
    block_guarded_signals(before);
    // Before any write: a report held by a full pipe must not hold a
    // writer of the source for the lease-break time.
    release_source_lease();
    // A line printed just before, such as the planner's last word, must not
    // stay in the buffer of a piped standard output.
    std::fflush(stdout);
    const std::string_view incomplete = unfinished_subfile_line();
    if (!incomplete.empty()) std::fwrite(incomplete.data(), 1, incomplete.size(), stderr);
    std::fprintf(stderr, "\nError ->  %s\n", expr);
    std::fputs(msg, stderr);
    std::fprintf(stderr, "%s: %s\n", "error", sys_error_text(saved_errno));
    if (tracked != nullptr) tracked->close_unfinished();
    show_cursor();
    static const char abnormal[] = "Abnormal program termination\r\n";
    write_all(STDERR_FILENO, abnormal, sizeof abnormal - 1);
    _exit(3);
}

FatalHandler current_handler = default_fatal_handler;

}  // namespace

FatalHandler set_fatal_handler(FatalHandler handler) {
    return std::exchange(current_handler, handler != nullptr ? handler : default_fatal_handler);
}

OpenFilesTracking::OpenFilesTracking(UnfinishedCloser* files) { tracked = files; }
OpenFilesTracking::~OpenFilesTracking() { tracked = nullptr; }

std::string_view unfinished_subfile_line() {
    return tracked != nullptr ? tracked->incomplete_line() : std::string_view{};
}

void check_failed(const char* expr, const char* msg) {
    current_handler(expr, msg, errno);
    std::abort();  // a handler that returns is a defect of the caller
}

void out_of_memory() { check_failed("new!=NULL", "Out of memory\n"); }

}  // namespace arcut
