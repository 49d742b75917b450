#pragma once

#include <string>

namespace arcut {

// The host's text for a system error number, with the program's own texts for
// number 0 ("Error 0") and for numbers the host has no text for ("Unknown error").
std::string sys_error_text(int number);

}  // namespace arcut
