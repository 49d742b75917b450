#include "write/earlier_cut.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "plan/planner.h"
#include "platform/dos_path.h"
#include "platform/errno_restorer.h"
#include "platform/file_io.h"
#include "platform/shell_words.h"
#include "platform/std_streams.h"
#include "write/subfile_names.h"

namespace arcut {

namespace {

constexpr size_t NAMES_SHOWN = 10;

struct Found {
    std::string name;
    int width;
    unsigned number;
};

// Whether name is that of a subfile numbered at width, with the prefix cut
// for that width; its number if so.
bool named_as_subfile(const std::string& name, const std::string& whole, const std::string& ext,
                      int width, unsigned& number) {
    const std::string prefix = whole.substr(0, DOS_NAME_MAX - static_cast<size_t>(width));
    if (name.size() != prefix.size() + static_cast<size_t>(width) + ext.size()) return false;
    if (!name.starts_with(prefix) || !name.ends_with(ext)) return false;
    number = 0;
    for (size_t i = prefix.size(); i < prefix.size() + static_cast<size_t>(width); ++i) {
        if (name[i] < '0' || name[i] > '9') return false;
        number = number * 10 + static_cast<unsigned>(name[i] - '0');
    }
    const unsigned most = width == 1 ? 9 : width == 2 ? 99 : MAX_SUBFILE;
    return number >= 1 && number <= most;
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

bool is_source(const std::string& path, const Source& src) {
    struct stat st;
    return status_of(path.c_str(), st) && st.st_dev == src.identity.dev &&
           st.st_ino == src.identity.ino;
}

std::vector<Found> earlier_subfiles(const WriteState& w, const Source& src, unsigned written,
                                    const std::string& dir) {
    std::vector<std::string> names;
    std::vector<Found> found;
    if (!directory_names(dir, names)) return found;
    const std::string whole = uncut_prefix(src);
    for (std::string& name : names) {
        Found f{};
        if (!earlier_reading(name, whole, src.srcext, w, written, f)) continue;
        if (is_source(dir + name, src)) continue;
        f.name = std::move(name);
        found.push_back(std::move(f));
    }
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        return a.width != b.width ? a.width < b.width : a.number < b.number;
    });
    return found;
}

}  // namespace

void tell_earlier_cut(const WriteState& w, const Source& src, unsigned written) {
    const ErrnoRestorer keep;
    const std::string dir = w.base.substr(0, w.base.size() - w.prefix.size());
    const std::vector<Found> found = earlier_subfiles(w, src, written, dir);
    if (found.empty()) return;
    std::string line = std::to_string(found.size());
    line += found.size() == 1 ? " file of an earlier cut is no part of this one:"
                              : " files of an earlier cut are no part of this one:";
    for (size_t i = 0; i < found.size() && i < NAMES_SHOWN; ++i) {
        line += ' ';
        line += quoted_path(dir + found[i].name);
    }
    if (found.size() > NAMES_SHOWN) {
        // Formatted whole: appended in pieces, the optimizer stores " mor"
        // as an immediate, which a package's spelling check reads as a word.
        char rest[40];
        std::snprintf(rest, sizeof rest, " and %zu more", found.size() - NAMES_SHOWN);
        line += rest;
    }
    tell(line);
}

void tell_stopped_at(const WriteState& w, const Source& src, SubfileNumber n) {
    const ErrnoRestorer keep;
    std::string line = "stopped at ";
    line += quoted_path(subfile_path(w, src, n));
    if (n == 1) {
        line += "; nothing of this cut was written";
    } else {
        line += "; ";
        line += quoted_path(subfile_path(w, src, 1));
        if (n > 2) {
            line += " to ";
            line += quoted_path(subfile_path(w, src, static_cast<SubfileNumber>(n - 1)));
        }
        line += n > 2 ? " are of this cut" : " is of this cut";
    }
    tell(line);
    tell_earlier_cut(w, src, n - 1u);
}

}  // namespace arcut
