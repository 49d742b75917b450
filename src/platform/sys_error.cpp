#include "platform/sys_error.h"

#include <cstring>

#include "platform/errno_restorer.h"

namespace arcut {

const char* sys_error_text(int number) {
    if (number == 0) return "Error 0";
    const ErrnoRestorer keep;
#if ARCUT_HAVE_STRERRORDESC_NP
    // NULL for numbers glibc has no text for, where strerror would invent
    // "Unknown error N".
    const char* text = strerrordesc_np(number);
    const bool invented = text == nullptr;
#else
    // strerror invents a text for a number it has none for: "Unknown error N"
    // (glibc), "Unknown error: N" (the BSDs, macOS), or the one text of every
    // such number, that of 0 too (musl).
    char text_of_0[128];
    std::strncpy(text_of_0, std::strerror(0), sizeof text_of_0 - 1);
    text_of_0[sizeof text_of_0 - 1] = '\0';
    const char* text = std::strerror(number);
    constexpr char UNKNOWN[] = "Unknown error";
    const bool invented =
        std::strncmp(text, UNKNOWN, sizeof UNKNOWN - 1) == 0 || std::strcmp(text, text_of_0) == 0;
#endif
    return invented ? "Unknown error" : text;
}

}  // namespace arcut
