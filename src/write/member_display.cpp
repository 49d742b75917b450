#include "write/member_display.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/console.h"
#include "platform/terminal.h"

namespace arcut {

namespace {

// The columns of "...writing file PATH - " before the name: one for each
// byte of the path, as it is shown.
size_t lead_columns(const WriteState& w) {
    return sizeof "...writing file " - 1 + w.temp.size() + sizeof " - " - 1;
}

}  // namespace

void show_member(const char* name, const WriteState& w) {
    clear_to_eol();
    std::string shown = printable(name);
    // A line that wraps cannot be backspaced over: the name keeps to the
    // last column but one.
    const int columns = terminal_columns();
    if (columns > 0) {
        const size_t room = static_cast<size_t>(columns) - 1;
        const size_t lead = lead_columns(w);
        shown.resize(lead < room ? std::min(shown.size(), room - lead) : 0);
    }
    std::fputs(shown.c_str(), stdout);
    for (size_t i = 0; i < shown.size(); ++i) std::fputc('\b', stdout);
    if (stdout_is_terminal()) std::fflush(stdout);
}

}  // namespace arcut
