#include "platform/sys_error.h"

#include <cstring>

#include "platform/errno_guard.h"

namespace arcut {

const char* sys_error_text(int number) {
    if (number == 0) return "Error 0";
    const ErrnoGuard guard;
    // strerrordesc_np gives NULL for numbers glibc has no text for, where
    // strerror would invent "Unknown error N".
    const char* text = strerrordesc_np(number);
    return text != nullptr ? text : "Unknown error";
}

}  // namespace arcut
