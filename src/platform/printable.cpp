#include "platform/printable.h"

#include <algorithm>

namespace arcut {

Utf8Lead utf8_lead(unsigned char lead) {
    if (in_range(lead, 0xC2, 0xDF)) return {2, 0x80, 0xBF};
    if (lead == 0xE0) return {3, 0xA0, 0xBF};
    if (lead == 0xED) return {3, 0x80, 0x9F};
    if (in_range(lead, 0xE1, 0xEF)) return {3, 0x80, 0xBF};
    if (lead == 0xF0) return {4, 0x90, 0xBF};
    if (lead == 0xF4) return {4, 0x80, 0x8F};
    if (in_range(lead, 0xF1, 0xF3)) return {4, 0x80, 0xBF};
    return {0, 0, 0};
}

std::string printable(const char* name) {
    std::string shown(name);
    std::ranges::replace_if(
        shown, [](unsigned char c) { return !is_printable_ascii(c); }, '?');
    return shown;
}

std::string_view utf8_piece(std::string_view text, size_t at) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data()) + at;
    const Utf8Lead lead = utf8_lead(bytes[0]);
    bool whole = lead.length > 0 && text.size() - at >= lead.length &&
                 in_range(bytes[1], lead.low, lead.high);
    for (size_t i = 2; whole && i < lead.length; ++i) whole = in_range(bytes[i], 0x80, 0xBF);
    return text.substr(at, whole ? lead.length : 1);
}

std::string printable_path(std::string_view path) {
    std::string shown;
    shown.reserve(path.size());
    for (size_t i = 0; i < path.size();) {
        const std::string_view piece = utf8_piece(path, i);
        const auto lead = static_cast<unsigned char>(piece[0]);
        const bool control = piece.size() == 1
                                 ? lead < 0x20 || in_range(lead, 0x7F, 0x9F)
                                 : lead == 0xC2 && static_cast<unsigned char>(piece[1]) <= 0x9F;
        shown += control ? "?" : piece;
        i += piece.size();
    }
    return shown;
}

std::string quoted_path(std::string_view path) { return '"' + printable_path(path) + '"'; }

}  // namespace arcut
