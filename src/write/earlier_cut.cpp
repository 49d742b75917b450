#include "write/earlier_cut.h"

#include <algorithm>

#include "plan/planner.h"
#include "platform/file_io.h"
#include "write/subfile_prefix.h"

namespace arcut {

namespace {

struct Found {
    std::string name;
    int width;
    unsigned number;
};

// Whether name is that of a subfile numbered at width, with the prefix cut
// for that width; its number if so.
bool named_as_subfile(const std::string& name, const std::string& whole, const std::string& ext,
                      int width, unsigned& number) {
    const std::string prefix = prefix_at_width(whole, width);
    if (name.size() != prefix.size() + static_cast<size_t>(width) + ext.size()) return false;
    if (!name.starts_with(prefix) || !name.ends_with(ext)) return false;
    number = 0;
    for (size_t i = prefix.size(); i < prefix.size() + static_cast<size_t>(width); ++i) {
        if (name[i] < '0' || name[i] > '9') return false;
        number = number * 10 + static_cast<unsigned>(name[i] - '0');
    }
    return number >= 1 && number <= MAX_SUBFILE && number_width(number) <= width;
}

// How name reads as a subfile of an earlier cut, this run's width first;
// false if it is no subfile's or one this run wrote. A prefix that ends in a
// digit lets one name read at two widths: ABCDEF12 is ABCDEF1 with 2 and
// ABCDEF with 12, and subfile 2 of this run is never another cut's 12.
bool earlier_reading(const std::string& name, const std::string& whole, const std::string& ext,
                     const WriteState& w, unsigned written, Found& f) {
    unsigned number = 0;
    if (named_as_subfile(name, whole, ext, w.width, number)) {
        f = {{}, w.width, number};
        return number > written;
    }
    for (int width = 1; width <= 3; ++width) {
        if (width == w.width || !named_as_subfile(name, whole, ext, width, number)) continue;
        f = {{}, width, number};
        return true;
    }
    return false;
}

}  // namespace

std::vector<std::string> earlier_subfiles(const WriteState& w, const Source& src,
                                          const FileIdentity& source, unsigned written) {
    const std::string dir = w.base.substr(0, w.base.size() - w.prefix.size());
    std::vector<std::string> names;
    std::vector<Found> found;
    if (!directory_names(dir, names)) return {};
    const std::string whole = uncut_prefix(src);
    for (std::string& name : names) {
        Found f{};
        if (!earlier_reading(name, whole, src.parts.ext, w, written, f)) continue;
        f.name = dir + name;
        if (match_file(f.name.c_str(), source).same) continue;
        found.push_back(std::move(f));
    }
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        return a.width != b.width ? a.width < b.width : a.number < b.number;
    });
    std::vector<std::string> paths;
    for (Found& f : found) paths.push_back(std::move(f.name));
    return paths;
}

}  // namespace arcut
