#pragma once

#include <string>
#include <string_view>

namespace arcut {

// Before anything is opened: a closed descriptor 0, 1 or 2 is opened on
// /dev/null, so that the source or a subfile can never become one; the
// standard output gets its buffer now, so that the library's own terminal
// probe cannot leave an error number behind later. errno is 0 afterwards.
void prepare_std_streams();

// tell, flush_lines and break_open_line leave errno as it was.

// Writes a line of the program's own on the standard error: "arcut: ", what
// printf makes of format and its arguments, and a line end, after what the
// standard output still holds, so that the two stay in order where they go
// to one place. The unbuffered stream formats without the heap.
[[gnu::format(printf, 1, 2)]] void tell(const char* format, ...);
// The bytes that tell("%s", text) would write, for a line that must be ready
// before the moment it is written (in a signal handler, on the fatal path).
std::string told_line(std::string_view text);
// What printf makes of format and its arguments, for a piece of a line.
[[gnu::format(printf, 1, 2)]] std::string formatted(const char* format, ...);

// Lets the lines printed so far reach the standard output's file or pipe
// now, so that a log keeps them when a signal ends the run.
void flush_lines();
// Ends, on the standard error, a line that the standard output left open.
void break_open_line();

}  // namespace arcut
