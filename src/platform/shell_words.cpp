#include "platform/shell_words.h"

#include <algorithm>

#include "platform/printable.h"

namespace arcut {

namespace {

constexpr std::string_view BARE =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-+,:=@%/";

bool searched_by_cd(std::string_view folder) {
    return !folder.starts_with('/') && !folder.starts_with("./") && !folder.starts_with("../") &&
           folder != "." && folder != "..";
}

std::string spelt_as(std::string_view text, WordAs as) {
    std::string word;
    if ((as == WordAs::path && text.starts_with('-')) ||
        (as == WordAs::folder && searched_by_cd(text)))
        word = "./";
    for (const char c : text) {
        if (as != WordAs::pattern || std::string_view("*?[\\").find(c) == std::string_view::npos)
            word += c;
        else
            word += c == '\\' ? "[\\\\]" : std::string{'[', c, ']'};
    }
    return word;
}

// Characters that show as nothing, or change how the text around them
// shows: soft hyphen, format controls, separators, fillers, variation
// selectors and tags. A command holding one reads as another.
bool invisible(char32_t c) {
    constexpr char32_t RANGES[][2] = {
        {0x00AD, 0x00AD}, {0x034F, 0x034F}, {0x061C, 0x061C}, {0x115F, 0x1160}, {0x17B4, 0x17B5},
        {0x180B, 0x180F}, {0x200B, 0x200F}, {0x2028, 0x202F}, {0x205F, 0x206F}, {0x3164, 0x3164},
        {0xFE00, 0xFE0F}, {0xFEFF, 0xFEFF}, {0xFFA0, 0xFFA0}, {0xFFF0, 0xFFFB}, {0xE0000, 0xE0FFF},
    };
    return std::ranges::any_of(RANGES, [c](const auto& r) { return in_range(c, r[0], r[1]); });
}

// Whether a piece of text shows as itself in single quotes: printable
// ASCII, or a character of UTF-8 past the C1 controls that is not invisible.
bool shows(std::string_view piece) {
    const auto lead = static_cast<unsigned char>(piece[0]);
    if (piece.size() == 1) return is_printable_ascii(lead);
    char32_t c = lead & (0x7F >> piece.size());
    for (size_t i = 1; i < piece.size(); ++i)
        c = (c << 6) | (static_cast<unsigned char>(piece[i]) & 0x3F);
    return c >= 0xA0 && !invisible(c);
}

void append_printed(std::string& word, std::string_view bytes) {
    word += "\"$(printf '";
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        word += {'\\', char('0' + (b >> 6)), char('0' + (b >> 3 & 7)), char('0' + (b & 7))};
    }
    word += "')\"";
}

std::optional<std::string> quoted_word(std::string_view text) {
    std::string word;
    bool in_quotes = false;
    const auto quotes = [&](bool open) {
        if (in_quotes != open) word += '\'';
        in_quotes = open;
    };
    for (size_t at = 0; at < text.size();) {
        const std::string_view piece = utf8_piece(text, at);
        size_t end = at + piece.size();
        if (piece == "'" || piece == "\\") {
            quotes(false);
            word.append("\\").append(piece);
        } else if (shows(piece)) {
            quotes(true);
            word += piece;
        } else {
            // The bytes that do not show, and the character after each newline.
            while (end < text.size()) {
                const std::string_view next = utf8_piece(text, end);
                if (text[end - 1] != '\n' && shows(next)) break;
                end += next.size();
            }
            if (text[end - 1] == '\n') return std::nullopt;
            quotes(false);
            append_printed(word, text.substr(at, end - at));
        }
        at = end;
    }
    quotes(false);
    return word;
}

}  // namespace

std::optional<std::string> shell_word(std::string_view text, WordAs as) {
    const std::string word = spelt_as(text, as);
    if (word.empty()) return "''";
    if (!word.starts_with('=') && !word.starts_with('%') &&
        word.find_first_not_of(BARE) == std::string_view::npos)
        return word;
    return quoted_word(word);
}

}  // namespace arcut
