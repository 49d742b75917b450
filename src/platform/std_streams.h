#pragma once

#include <string>
#include <string_view>

namespace arcut {

// Makes the standard streams safe before anything is opened: a closed
// descriptor 0, 1 or 2 is opened on /dev/null, so that the source or a
// subfile can never become one of them; the standard output gets its buffer
// now, so that the library's own terminal probe cannot leave an error number
// behind later. errno is 0 afterwards.
void prepare_std_streams();

// Writes a line of the program's own, "arcut: " and text, on the standard
// error, after what the standard output still holds, so that the two stay in
// order where they go to one place. Needs no memory; errno is unchanged.
void tell(std::string_view text);

// The bytes tell() writes for text, for a line that must be ready before
// the moment it is written (in a signal handler, on the fatal path).
std::string told_line(std::string_view text);

// Lets the lines printed so far reach the standard output's file or pipe
// now, so that a log keeps them when a signal ends the run. A terminal's
// stream is line-buffered already. errno is unchanged.
void flush_lines();

// A path in double quotes, shown as paths are, for such a line.
std::string quoted_path(std::string_view path);

// tell() of text and then the path, quoted and shown as paths are.
void tell_path(std::string_view text, std::string_view path);

}  // namespace arcut
