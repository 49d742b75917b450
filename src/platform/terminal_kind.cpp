/*
 * Settles at the first call, from the standard output and TERM, whether sequences are taken; later
 * changes to TERM go unnoticed.
 */
#include "platform/terminal_kind.h"

#include <cstdlib>
#include <cstring>

#include "platform/console.h"

namespace arcut {

bool terminal_takes_sequences() {
    static const bool answer = [] {
        if (!stdout_is_terminal()) return false;
        const char* term = std::getenv("TERM");
        return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
    }();
    return answer;
}

}  // namespace arcut
