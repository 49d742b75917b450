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

namespace {

bool is_answer(int key) {
    switch (key) {
        case 'Y':
        case 'y':
        case 'N':
        case 'n':
        case 'G':
        case 'g': return true;
        default: return false;
    }
}

// Asks until one of Y, N or G is typed; KEY_EOF when nobody can answer.
int ask_overwrite(const std::string& path) {
    const std::string question =
        formatted("\nFile %s exists, overwrite(Y/N/G)?", printable_path(path).c_str());
    return ask_key(question, is_answer);
}

}  // namespace

void prepare_naming(WriteState& w, const Source& src, SubfileNumber maxsub) {
    std::string drive, dir;
    if (src.target_prefix) {
        const DosPath target = split_path(*src.target_prefix);
        drive = target.drive;
        dir = target.dir;
    } else {
        w.warned = true;
        drive = src.parts.drive;
        dir = src.parts.dir;
    }
    w.width = number_width(maxsub);
    const std::string uncut = uncut_prefix(src);
    w.prefix = prefix_at_width(uncut, w.width);
    if (w.prefix != uncut && !w.warned) {
        std::printf("  **** Warning: Output filename prefix had to be truncated ****\n");
        w.warned = true;
    }
    w.base = merge_path(drive, dir, w.prefix, "");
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

namespace {

// What the answer at subfile path's question lets the run do with it.
NameOutcome answered(WriteState& w, const std::string& path, int key) {
    if (key == KEY_EOF) {
        std::printf("\n");
        tell_of(PathLine::no_answer, path);
        return NameOutcome::no_answer;
    }
    show_dialogue("\n\n");
    if (key == 'G' || key == 'g') w.overwrite_all = true;
    return key == 'N' || key == 'n' ? NameOutcome::declined : NameOutcome::free;
}

}  // namespace

NameOutcome name_subfile(WriteState& w, const Source& src, SubfileNumber n,
                         const SourceFile& source) {
    w.temp = subfile_path(w, src, n);
    // Anything of that name counts as existing, not only what opens for
    // reading: a FIFO or an unreadable file must not be replaced unasked.
    struct stat st;
    if (!entry_status_of(w.temp.c_str(), st)) return NameOutcome::free;
    if (!w.overwrite_all) {
        const NameOutcome outcome = answered(w, w.temp, ask_overwrite(w.temp));
        if (outcome != NameOutcome::free) return outcome;
        // The question may have waited long: a source changed meanwhile ends
        // the run before anything is replaced.
        check_source_unchanged(source);
    }
    CHECK(!std::remove(w.temp.c_str()), "!remove(temp)", "Unable to overwrite file\n");
    return NameOutcome::free;
}

}  // namespace arcut
