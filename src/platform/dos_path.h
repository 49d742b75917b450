#pragma once

#include <string>
#include <string_view>

namespace arcut {

// A path split the way DOS splits a file name, so that subfile names keep to
// the 8.3 names of the media they are written to. This host has no drive part;
// the field stays for the merge and is always empty.
struct DosPath {
    std::string drive;
    std::string dir;   // empty, or ends in '/'
    std::string name;  // at most 8 characters
    std::string ext;   // empty, or '.' and at most 3 characters

    bool has_name() const { return !name.empty(); }
    bool has_ext() const { return !ext.empty(); }
};

constexpr size_t DOS_NAME_MAX = 8;
constexpr size_t DOS_EXT_MAX = 4;  // the dot and three characters

DosPath split_path(std::string_view path);

// A directory without its final '/' gets one.
std::string merge_path(const std::string& drive, const std::string& dir, const std::string& name,
                       const std::string& ext);

// The path with the letters a to z of its last component made upper case;
// the directory part is left as typed, since case matters on this host.
std::string upper_last_component(std::string_view path);

}  // namespace arcut
