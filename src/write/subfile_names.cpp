#include "write/subfile_names.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "platform/cursor.h"
#include "platform/dialogue.h"
#include "platform/dos_path.h"
#include "platform/errno_guard.h"
#include "platform/file_io.h"
#include "platform/printable.h"
#include "platform/signals.h"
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
    const std::string question = "\nFile " + printable_path(path) + " exists, overwrite(Y/N/G)?";
    for (;;) {
        show_question(question);
        const int key = read_key_with_echo();
        if (key == KEY_EOF || is_answer(key)) return key;
    }
}

}  // namespace

void prepare_naming(WriteState& w, const Source& src, SubfileNumber maxsub) {
    std::string drive, dir;
    if (src.target_prefix) {
        const DosPath target = split_path(*src.target_prefix);
        drive = target.drive;
        dir = target.dir;
        w.prefix = target.has_name() ? target.name : src.parts.name;
    } else {
        w.warned = true;
        drive = src.parts.drive;
        dir = src.parts.dir;
        w.prefix = src.parts.name.substr(0, DEFAULT_PREFIX_MAX);
    }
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

SourceGuard guard_source(const WriteState& w, const Source& src, SubfileNumber maxsub,
                         int source_fd) {
    struct stat source {
    }, other{};
    if (!status_of(source_fd, source))
        return {SourceGuard::Outcome::unknown_source, src.srcname, errno};
    for (unsigned n = 1; n <= maxsub; ++n) {
        std::string path = subfile_path(w, src, static_cast<SubfileNumber>(n));
        if (!status_of(path.c_str(), other)) {
            // Nothing of that name, or no such directory: it cannot be the source.
            if (errno == ENOENT || errno == ENOTDIR) continue;
            return {SourceGuard::Outcome::unknown_subfile, std::move(path), errno};
        }
        if (other.st_dev == source.st_dev && other.st_ino == source.st_ino)
            return {SourceGuard::Outcome::clash, std::move(path), 0};
    }
    return {};
}

}  // namespace

SourceGuard subfile_that_is_source(const WriteState& w, const Source& src, SubfileNumber maxsub,
                                   int source_fd) {
    const ErrnoGuard guard;
    return guard_source(w, src, maxsub, source_fd);
}

OpenOutcome open_subfile(WriteState& w, const Source& src, SubfileNumber n, Subfile& sub) {
    w.temp = subfile_path(w, src, n);
    // Anything of that name counts as existing, not only what opens for
    // reading: a FIFO or an unreadable file must not be replaced unasked.
    struct stat st;
    if (entry_status_of(w.temp.c_str(), st)) {
        if (!w.overwrite_all) {
            const int key = ask_overwrite(w.temp);
            if (key == KEY_EOF) {
                std::printf("\n");
                std::fflush(stdout);
                std::fprintf(stderr, "arcut: no answer to the question; %s left as it is\n",
                             printable_path(w.temp).c_str());
                return OpenOutcome::no_answer;
            }
            show_dialogue("\n\n");
            if (key == 'G' || key == 'g') w.overwrite_all = true;
            if (key == 'N' || key == 'n') return OpenOutcome::declined;
        }
        CHECK(!std::remove(w.temp.c_str()), "!remove(temp)", "Unable to overwrite file\n");
    }
    // Created exclusively: no symbolic link is followed, and nothing that
    // appeared since the test is truncated. From here to its byte count a
    // signal that ends the run leaves the cursor and the disk in order.
    guard_writing();
    FILE* sfp = std::fopen(w.temp.c_str(), "wbx");
    if (sfp == nullptr) tell_path("cannot create ", w.temp);
    CHECK(sfp != nullptr, "sfp!=NULL", "Unable to open output file\n");
    sub.take(sfp, w.temp);
    CHECK(!sub.failed(), "!ferror(sfp)", "Write error\n");
    cursor_hidden();
    return OpenOutcome::opened;
}

}  // namespace arcut
