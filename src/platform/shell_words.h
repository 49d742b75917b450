#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace arcut {

// A path as a word a POSIX shell reads back as that path: bare when it holds
// only letters, digits and ._-+,:=@%/, else in single quotes, a quote inside
// as '\''. A relative path that begins with '-' gets "./", so that no
// program takes it for an option. A path that printable_path would change
// has those bytes as $'\n' and $'\xHH' between the quoted runs: a word
// for a shell that reads $'...' (POSIX.1-2024, bash, ksh, zsh), whose bytes
// all show on a terminal.
std::string shell_word(std::string_view path);

// A path's directory ("" or ending in '/'), its last component, and that
// component's stem and extension (from its last dot, "" without one).
struct PathWords {
    std::string dir, base, stem, ext;
};
PathWords path_words(std::string_view path);

// The first of base + ext, base + "2" + ext, ..., base + "99" + ext that
// names nothing yet (no entry, not even a dangling link); the last when all
// are taken. errno is unchanged.
std::string unused_path(std::string_view base, std::string_view ext);

// The names in a directory ("" for the current one), "." and ".." left out;
// false, with nothing listed, when it cannot be read. errno is unchanged.
bool directory_names(const std::string& dir, std::vector<std::string>& names);

}  // namespace arcut
