/*
 * Passes the reason on only when standard output is no terminal.
 */
#include "platform/refusal_line.h"

#include "platform/std_streams.h"
#include "platform/terminal.h"

namespace arcut {

void tell_refusal(std::string_view reason) {
    if (!stdout_is_terminal()) tell(reason);
}

}  // namespace arcut
