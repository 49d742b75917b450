#pragma once

#include <string_view>

namespace arcut {

// A refusal's reason in a few words, told on the standard error after the
// refusal's text, for a run whose standard output goes to a log: the
// terminal shows only the standard error then. When the standard output is
// a terminal, the text is already on the screen, and nothing is told.
void tell_refusal(std::string_view reason);

}  // namespace arcut
