#pragma once

#include <string>
#include <string_view>

namespace arcut {

// A path's directory ("" or ending in '/'), its last component, and that
// component's stem and extension (from its last dot, "" without one).
struct PathWords {
    std::string dir, base, stem, ext;
};
PathWords path_words(std::string_view path);

// A path split the way DOS splits a file name, so that subfile names keep to
// the 8.3 names of the media they are written to. "." and ".." name a
// directory, not a file called "" with an extension.
struct DosPath {
    std::string dir;   // empty, or ends in '/'
    std::string name;  // at most 8 characters
    std::string ext;   // empty, or '.' and at most 3 characters
};
constexpr size_t DOS_NAME_MAX = 8;
DosPath split_path(std::string_view path);

// The path with the letters a to z of its last component made upper case;
// the directory part is left as typed, since case matters on this host.
std::string upper_last_component(std::string_view path);

}  // namespace arcut
