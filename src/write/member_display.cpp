#include "write/member_display.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/printable.h"
#include "platform/terminal.h"
#include "write/write_state.h"

namespace arcut {

namespace {

// The columns of "...writing file PATH - " before the name, at most: the path
// as shown has no more bytes than the path, and no character takes more
// columns than it has bytes.
size_t lead_columns(const WriteState& w) {
    return sizeof "...writing file " - 1 + w.temp.size() + sizeof " - " - 1;
}

void put_times(char c, size_t n) {
    for (size_t i = 0; i < n; ++i) std::fputc(c, stdout);
}

}  // namespace

void MemberDisplay::show(const char* name, size_t lead) {
    clear();
    std::string shown = printable(name);
    // A line that wraps cannot be backspaced over: the name keeps to the
    // last column but one.
    const int columns = terminal_columns();
    if (columns > 0) {
        const size_t room = static_cast<size_t>(columns) - 1;
        shown.resize(lead < room ? std::min(shown.size(), room - lead) : 0);
    }
    std::fputs(shown.c_str(), stdout);
    put_times('\b', shown.size());
    shown_ = shown.size();
    if (stdout_is_terminal()) std::fflush(stdout);
}

void MemberDisplay::clear() {
    if (sequences_wanted()) {
        clear_to_eol();
    } else if (stdout_is_terminal()) {
        put_times(' ', shown_);
        put_times('\b', shown_);
    }
    shown_ = 0;
}

void show_member(const char* name, WriteState& w) { w.display.show(name, lead_columns(w)); }

void clear_member(WriteState& w) { w.display.clear(); }

}  // namespace arcut
