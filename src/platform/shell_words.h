#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace arcut {

// What a word of a command stands for, and so how it is spelt besides its
// quoting:
// - bytes: the text as it is;
// - path: "./" before a leading '-', which a program takes for an option;
// - folder: to cd into, "./" before a relative path that does not begin with
//   "./" or "../", since cd looks such a name up in CDPATH;
// - pattern: an archive's name (after "../") for unzip or arj, which match
//   the name as a pattern themselves, whatever the shell's quoting: '*', '?',
//   '[' and '\' as "[*]", "[?]", "[[]" and "[\\]", which both read as those
//   characters alone.
enum class WordAs : uint8_t { bytes, path, folder, pattern };

// The word that bash, zsh, ksh, mksh and fish all read back as text. Bare
// when it holds only letters, digits and ._-+,:=@%/ and begins with neither
// '=' nor '%' (zsh expands =word, fish %self); else single-quoted runs, with
// a quote and a backslash outside them as \' and \\ (fish reads both as
// escapes inside single quotes), and every byte that is no printable
// character of UTF-8 as "$(printf '\NNN')" in octal, which the five read
// alike and whose bytes all show on a terminal. A newline there joins the
// next character, since the substitution drops a newline at its end: a
// newline that ends the text cannot be spelt so, and there is no word.
std::optional<std::string> shell_word(std::string_view text, WordAs as);

}  // namespace arcut
