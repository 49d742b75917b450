/*
 * Writes one subfile's progress line in place: begin() prints the head, show_member() may then run
 * for each member, and count() ends the line, with the cursor left at the end of the head between
 * calls.
 */
#include "write/progress_line.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/printable.h"
#include "platform/std_streams.h"
#include "platform/terminal.h"

namespace arcut {

namespace {

void put_times(char c, size_t n) {
    for (size_t i = 0; i < n; ++i) std::fputc(c, stdout);
}

}  // namespace

void ProgressLine::begin(std::string_view path) {
    hide_cursor();
    const std::string head = "...writing file " + printable_path(path) + " - ";
    std::fputs(head.c_str(), stdout);
    head_ = head.size();
}

void ProgressLine::show_member(const char* name) {
    clear_member();
    std::string shown = printable(name);
    // A line that wraps cannot be backspaced over: the name keeps to the
    // last column but one.
    const int columns = terminal_columns();
    if (columns > 0) {
        const size_t room = static_cast<size_t>(columns) - 1;
        // At 80 columns room is 79, so a 30-byte head leaves 49 for the name; a head of 79 or more
        // leaves none.
        shown.resize(head_ < room ? std::min(shown.size(), room - head_) : 0);
    }
    std::fputs(shown.c_str(), stdout);
    put_times('\b', shown.size());
    shown_ = shown.size();
    if (stdout_is_terminal()) std::fflush(stdout);
}

void ProgressLine::count(uint32_t bytes) {
    // The count may be shorter than the name, whose tail would otherwise remain.
    clear_member();
    std::printf("%7lu bytes\n", static_cast<unsigned long>(bytes));
    flush_lines();
    show_cursor();
}

void ProgressLine::clear_member() {
    if (sequences_wanted()) {
        clear_to_eol();
    } else if (stdout_is_terminal()) {
        // Relies on the cursor standing at the name's start, where show_member left it.
        put_times(' ', shown_);
        put_times('\b', shown_);
    }
    shown_ = 0;
}

}  // namespace arcut
