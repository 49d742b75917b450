#pragma once

namespace arcut {

// Whether the standard output is a terminal that takes control sequences:
// TERM set, not empty and not "dumb", the same rule by which the console
// sends its own. A terminal that does not is sent plain text only, so what
// would be cleared must be overwritten. Asked once, errno untouched.
bool terminal_takes_sequences();

}  // namespace arcut
