#pragma once

namespace arcut {

// The host's text for a system error number, with the program's own texts for
// number 0 ("Error 0") and for numbers the host has no text for ("Unknown error").
// Allocates nothing where the host has strerrordesc_np: the fatal path may
// call it when memory has run out.
const char* sys_error_text(int number);

}  // namespace arcut
