#include "write/earlier_cut.h"

#include <map>
#include <string_view>

#include "plan/planner.h"
#include "platform/file_io.h"
#include "write/subfile_prefix.h"

namespace arcut {

namespace {

// The number of name as a subfile numbered at width, with the prefix cut for
// that width; 0 if it is no such name.
unsigned number_at_width(const std::string& name, const std::string& whole, const std::string& ext,
                         int width) {
    const std::string prefix = prefix_at_width(whole, width);
    const size_t digits = static_cast<size_t>(width);
    if (name.size() != prefix.size() + digits + ext.size() || !name.starts_with(prefix) ||
        !name.ends_with(ext))
        return 0;
    unsigned number = 0;
    for (const char c : std::string_view(name).substr(prefix.size(), digits)) {
        if (c < '0' || c > '9') return 0;
        number = number * 10 + static_cast<unsigned>(c - '0');
    }
    return number <= MAX_SUBFILE && number_width(number) <= width ? number : 0;
}

// Where name sorts as a subfile of an earlier cut, by width and then number,
// this run's width read first; 0 if it is no subfile's or one this run
// wrote. A prefix that ends in a digit lets one name read at two widths:
// ABCDEF12 is ABCDEF1 with 2 and ABCDEF with 12, and subfile 2 of this run is
// never another cut's 12.
unsigned earlier_reading(const std::string& name, const std::string& whole, const std::string& ext,
                         const WriteState& w, unsigned written) {
    for (const int width : {w.width, 1, 2, 3}) {
        const unsigned n = number_at_width(name, whole, ext, width);
        if (n != 0) return width == w.width && n <= written ? 0 : width * 1000 + n;
    }
    return 0;
}

}  // namespace

std::vector<std::string> earlier_subfiles(const WriteState& w, const Source& src,
                                          const FileIdentity& source, unsigned written) {
    const std::string dir = w.base.substr(0, w.base.size() - w.prefix.size());
    std::vector<std::string> names;
    if (!directory_names(dir, names)) return {};
    const std::string whole = uncut_prefix(src);
    std::map<unsigned, std::string> found;
    for (const std::string& name : names) {
        const unsigned at = earlier_reading(name, whole, src.parts.ext, w, written);
        if (at == 0) continue;
        std::string path = dir + name;
        if (!match_file(path.c_str(), source).same) found.emplace(at, std::move(path));
    }
    std::vector<std::string> paths;
    for (auto& [at, path] : found) paths.push_back(std::move(path));
    return paths;
}

}  // namespace arcut
