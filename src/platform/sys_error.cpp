#include "platform/sys_error.h"

#include <cstring>

#include "platform/errno_restorer.h"

namespace arcut {

#if ARCUT_HAVE_STRERRORDESC_NP
const char* sys_error_text(int number) {
    if (number == 0) return "Error 0";
    const ErrnoRestorer guard;
    // strerrordesc_np gives NULL for numbers glibc has no text for, where
    // strerror would invent "Unknown error N".
    const char* text = strerrordesc_np(number);
    return text != nullptr ? text : "Unknown error";
}
#else
namespace {

// Whether strerror invented the text for a number it has none for: "Unknown
// error N" (glibc), "Unknown error: N" (the BSDs, macOS), or the one text of
// every such number, that of 0 too (musl).
bool invented(const char* text, const char* text_of_0) {
    constexpr char UNKNOWN[] = "Unknown error";
    return std::strncmp(text, UNKNOWN, sizeof UNKNOWN - 1) == 0 ||
           std::strcmp(text, text_of_0) == 0;
}

}  // namespace

const char* sys_error_text(int number) {
    if (number == 0) return "Error 0";
    const ErrnoRestorer guard;
    char text_of_0[128];
    std::strncpy(text_of_0, std::strerror(0), sizeof text_of_0 - 1);
    text_of_0[sizeof text_of_0 - 1] = '\0';
    const char* text = std::strerror(number);
    return invented(text, text_of_0) ? "Unknown error" : text;
}
#endif

}  // namespace arcut
