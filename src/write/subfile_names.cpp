#include "write/subfile_names.h"

#include <sys/stat.h>

#include <cstdio>
#include <utility>

#include "common/check.h"
#include "platform/dialogue.h"
#include "platform/dos_path.h"
#include "platform/file_io.h"
#include "platform/printable.h"
#include "platform/std_streams.h"
#include "write/own_lines.h"
#include "write/subfile_prefix.h"

namespace arcut {

void prepare_naming(WriteState& w, const Source& src, SubfileNumber maxsub) {
    const DosPath where = src.target_prefix ? split_path(*src.target_prefix) : src.parts;
    w.width = number_width(maxsub);
    const std::string uncut = uncut_prefix(src);
    w.prefix = prefix_at_width(uncut, w.width);
    // The default prefix is cut without a word.
    if (src.target_prefix && w.prefix != uncut)
        std::printf("  **** Warning: Output filename prefix had to be truncated ****\n");
    w.base = where.dir + w.prefix;
}

std::string subfile_path(const WriteState& w, const Source& src, SubfileNumber n) {
    return w.base + formatted("%0*u", w.width, unsigned{n}) + src.parts.ext;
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

}  // namespace arcut
