#include "write/subfile_names.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "platform/dialogue.h"
#include "platform/dos_path.h"
#include "platform/errno_restorer.h"
#include "platform/file_io.h"
#include "platform/printable.h"
#include "platform/refusal_line.h"
#include "platform/std_streams.h"

namespace arcut {

namespace {

constexpr size_t DEFAULT_PREFIX_MAX = 7;

int number_width(SubfileNumber maxsub) { return maxsub <= 9 ? 1 : maxsub <= 99 ? 2 : 3; }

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
    // Built by appending: GCC 12 warns of a restrict overlap (a false one)
    // in a "..." + std::string expression in the release build.
    std::string question = "\nFile ";
    question += printable_path(path);
    question += " exists, overwrite(Y/N/G)?";
    return ask_key(question, is_answer);
}

}  // namespace

std::string default_prefix(const DosPath& parts) {
    return parts.name.substr(0, DEFAULT_PREFIX_MAX);
}

std::string uncut_prefix(const Source& src) {
    if (!src.target_prefix) return default_prefix(src.parts);
    const DosPath target = split_path(*src.target_prefix);
    return target.has_name() ? target.name : src.parts.name;
}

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
    w.prefix = uncut_prefix(src);
    w.width = number_width(maxsub);
    while (w.prefix.size() + static_cast<size_t>(w.width) > DOS_NAME_MAX) {
        if (!w.warned) {
            std::printf("  **** Warning: Output filename prefix had to be truncated ****\n");
            w.warned = true;
        }
        w.prefix.pop_back();
    }
    w.base = merge_path(drive, dir, w.prefix, "");
}

std::string subfile_path(const WriteState& w, const Source& src, SubfileNumber n) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%0*u", w.width, unsigned{n});
    return w.base + digits + src.srcext;
}

namespace {

SourceClash find_clash(const WriteState& w, const Source& src, SubfileNumber maxsub, FILE* fp) {
    struct stat source {
    }, other{};
    if (!status_of(fileno(fp), source))
        return {SourceClash::Outcome::unknown_source, src.srcname, errno};
    for (unsigned n = 1; n <= maxsub; ++n) {
        std::string path = subfile_path(w, src, static_cast<SubfileNumber>(n));
        if (!status_of(path.c_str(), other)) {
            // Nothing of that name, or no such directory: it cannot be the source.
            if (errno == ENOENT || errno == ENOTDIR) continue;
            return {SourceClash::Outcome::unknown_subfile, std::move(path), errno};
        }
        if (other.st_dev == source.st_dev && other.st_ino == source.st_ino)
            return {SourceClash::Outcome::clash, std::move(path), 0};
    }
    return {};
}

}  // namespace

SourceClash subfile_that_is_source(const WriteState& w, const Source& src, SubfileNumber maxsub,
                                   FILE* fp) {
    const ErrnoRestorer guard;
    return find_clash(w, src, maxsub, fp);
}

void tell_source_clash(const SourceClash& guard) {
    const char* head = "";
    const char* tail = "";
    switch (guard.outcome) {
        case SourceClash::Outcome::clash:
            head = "subfile ";
            tail = " would be the source itself";
            break;
        case SourceClash::Outcome::unknown_source:
            head = "cannot tell which file the source ";
            tail = " is";
            break;
        case SourceClash::Outcome::unknown_subfile:
            head = "cannot tell whether subfile ";
            tail = " would be the source";
            break;
        case SourceClash::Outcome::clear: return;
    }
    std::string line = "nothing written: ";
    line += head;
    line += quoted_path(guard.path);
    line += tail;
    tell_refusal(line);
}

namespace {

// What the answer at subfile path's question lets the run do with it.
NameOutcome answered(WriteState& w, const std::string& path, int key) {
    if (key == KEY_EOF) {
        std::printf("\n");
        std::string line = "no answer to the question; ";
        line += quoted_path(path);
        line += " left as it is";
        tell(line);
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
        source.check_unchanged();
    }
    CHECK(!std::remove(w.temp.c_str()), "!remove(temp)", "Unable to overwrite file\n");
    return NameOutcome::free;
}

}  // namespace arcut
