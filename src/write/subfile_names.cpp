#include "write/subfile_names.h"

#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <string_view>
#include <utility>

#include "common/check.h"
#include "plan/planner.h"
#include "platform/dialogue.h"
#include "platform/dos_path.h"
#include "platform/file_io.h"
#include "platform/printable.h"
#include "platform/std_streams.h"
#include "write/own_lines.h"

namespace arcut {

namespace {

int number_width(unsigned maxsub) { return maxsub <= 9 ? 1 : maxsub <= 99 ? 2 : 3; }

// The prefix cut to what a DOS name leaves beside numbers of that width.
std::string prefix_at_width(const std::string& prefix, int width) {
    return prefix.substr(0, DOS_NAME_MAX - static_cast<size_t>(width));
}

// The TargetPrefix's name (the source's, for a folder), or without one the
// default, before it is cut.
std::string uncut_prefix(const Source& src) {
    if (!src.target_prefix) return default_prefix(src.parts);
    const DosPath target = split_path(*src.target_prefix);
    return target.name.empty() ? src.parts.name : target.name;
}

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
    return number <= MAX_SUBFILE ? number : 0;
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

void prepare_naming(WriteState& w, const Source& src, SubfileNumber maxsub) {
    w.dir = src.target_prefix ? split_path(*src.target_prefix).dir : src.parts.dir;
    w.width = number_width(maxsub);
    const std::string uncut = uncut_prefix(src);
    w.prefix = prefix_at_width(uncut, w.width);
    // The default prefix is cut without a word.
    if (src.target_prefix && w.prefix != uncut)
        std::printf("  **** Warning: Output filename prefix had to be truncated ****\n");
}

std::string subfile_path(const WriteState& w, const Source& src, SubfileNumber n) {
    return w.dir + w.prefix + formatted("%0*u", w.width, unsigned{n}) + src.parts.ext;
}

SourceClash subfile_that_is_source(const WriteState& w, const Source& src, SubfileNumber maxsub,
                                   const FileIdentity& source) {
    for (unsigned n = 1; n <= maxsub; ++n) {
        std::string path = subfile_path(w, src, static_cast<SubfileNumber>(n));
        const FileMatch match = match_file(path.c_str(), source);
        if (match.error != 0)
            return {SourceClash::Outcome::unknown_subfile, std::move(path), match.error};
        if (match.same) return {SourceClash::Outcome::clash, std::move(path), 0};
    }
    return {};
}

NameOutcome name_subfile(WriteState& w, const Source& src, SubfileNumber n,
                         const SourceFile& source) {
    w.temp = subfile_path(w, src, n);
    // Anything of that name counts as existing, not only what opens for
    // reading: a FIFO or an unreadable file must not be replaced unasked.
    struct stat st;
    if (!entry_status_of(w.temp.c_str(), st)) return NameOutcome::free;
    if (!w.overwrite_all) {
        const int key = ask_key(
            formatted("\nFile %s exists, overwrite(Y/N/G)?", printable_path(w.temp).c_str()),
            [](int k) {
                return k == 'Y' || k == 'y' || k == 'N' || k == 'n' || k == 'G' || k == 'g';
            });
        if (key == KEY_EOF) {
            std::printf("\n");
            tell_of(PathLine::no_answer, w.temp);
            return NameOutcome::no_answer;
        }
        show_dialogue("\n\n");
        if (key == 'N' || key == 'n') return NameOutcome::declined;
        if (key == 'G' || key == 'g') w.overwrite_all = true;
        // The question may have waited long: a source changed meanwhile ends
        // the run before anything is replaced.
        check_source_unchanged(source);
    }
    CHECK(!std::remove(w.temp.c_str()), "!remove(temp)", "Unable to overwrite file\n");
    return NameOutcome::free;
}

std::vector<std::string> earlier_subfiles(const WriteState& w, const Source& src,
                                          const FileIdentity& source, unsigned written) {
    std::vector<std::string> names;
    if (!directory_names(w.dir, names)) return {};
    const std::string whole = uncut_prefix(src);
    std::map<unsigned, std::string> found;
    for (const std::string& name : names) {
        const unsigned at = earlier_reading(name, whole, src.parts.ext, w, written);
        if (at == 0) continue;
        std::string path = w.dir + name;
        if (!match_file(path.c_str(), source).same) found.emplace(at, std::move(path));
    }
    std::vector<std::string> paths;
    for (auto& [at, path] : found) paths.push_back(std::move(path));
    return paths;
}

}  // namespace arcut
