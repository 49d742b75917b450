#include "write/subfile_writer.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "plan/planner.h"
#include "platform/cursor.h"
#include "platform/preallocate.h"
#include "platform/printable.h"
#include "platform/read_ahead.h"
#include "platform/signals.h"
#include "platform/sys_error.h"
#include "write/member_display.h"
#include "write/source_reader.h"
#include "write/subfile.h"
#include "write/subfile_names.h"
#include "write/write_state.h"
#include "write/zip_directory.h"

namespace arcut {

namespace {

constexpr unsigned char LZH_END[] = {0x00};
constexpr unsigned char ARJ_END[] = {0x60, 0xEA, 0x00, 0x00};

// The subfile's length as the planner counted it: the kind's framing and
// the blocks (for ZIP with their central headers) of its members.
uint64_t planned_length(const FileTable& table, const Source& src, SubfileNumber n) {
    uint64_t length = framing_reserve(table, src.kind);
    for (int k = first_member(src.kind); k < table.count; ++k) {
        if (table[k].subfile == n) length += table[k].size;
    }
    return length;
}

// Asks for the blocks of the subfiles ahead to be read in the background,
// once the source has shown not to be all in the page cache: for one that
// is, the requests would cost more than the whole copy gains.
class ReadAheadPlan {
public:
    ReadAheadPlan(const FileTable& table, const Source& src, const SourceReader& in)
        : table_(table), src_(src), in_(in) {
        ranges_.reserve(static_cast<size_t>(table.count));
    }

    // At subfile n's start: the next one's blocks, for a source known cold.
    void subfile_starts(SubfileNumber n) {
        advised_ = in_.cold;
        if (advised_) advise(static_cast<SubfileNumber>(n + 1), 0);
    }

    // Behind the block at index k: where it showed the source cold, the rest
    // of this subfile's blocks and the next one's.
    void block_copied(SubfileNumber n, int k) {
        if (advised_ || !in_.cold) return;
        advise(n, k + 1);
        advise(static_cast<SubfileNumber>(n + 1), 0);
        advised_ = true;
    }

private:
    // A run of the source that a subfile reads.
    struct SourceRange {
        uint32_t at;
        uint32_t end;
    };

    // Blocks closer than this in the source are asked for in one request:
    // each request costs about as much as the read of a small block.
    static constexpr uint32_t ADVICE_GAP = 64 * 1024;

    // The blocks of subfile n from table index from on, sorted by offset,
    // those close together in one request.
    void advise(SubfileNumber n, int from) {
        ranges_.clear();
        for (int k = from; k < table_.count; ++k) {
            const FileEntry& entry = table_[k];
            if (entry.subfile == n)
                ranges_.push_back(
                    {entry.position, entry.position + block_length(entry, src_.kind)});
        }
        std::sort(ranges_.begin(), ranges_.end(),
                  [](const SourceRange& a, const SourceRange& b) { return a.at < b.at; });
        for (size_t i = 0; i < ranges_.size();) {
            SourceRange run = ranges_[i++];
            while (i < ranges_.size() && ranges_[i].at <= run.end + uint64_t{ADVICE_GAP})
                run.end = std::max(run.end, ranges_[i++].end);
            advise_read_ahead(in_.fd, run.at, run.end - run.at);
        }
    }

    const FileTable& table_;
    const Source& src_;
    const SourceReader& in_;
    std::vector<SourceRange> ranges_;  // room for every entry, reserved once
    bool advised_ = false;
};

// One member's block: positions the source at it and copies it behind what
// the subfile holds, the ZIP member's position becoming its offset there.
void write_member(FileEntry& entry, const Source& src, SourceReader& in, Subfile& sub,
                  WriteState& w) {
    show_member(entry.name.get(), w);
    seek_source(in, entry.position);
    CHECK(!in.error, "!ferror(fp)", "Read error\n");
    const uint32_t bcount = block_length(entry, src.kind);
    if (src.kind == ArchiveKind::ZIP) entry.position = w.outpos;
    w.outpos += bcount;
    sub.copy_block(in, bcount);
}

void close_archive(const FileTable& table, const Source& src, SubfileNumber n, SourceReader& in,
                   Subfile& sub, WriteState& w) {
    switch (src.kind) {
        case ArchiveKind::LZH:
            sub.write_framing(LZH_END, sizeof LZH_END, nullptr);
            w.outpos += sizeof LZH_END;
            break;
        case ArchiveKind::ARJ:
            sub.write_framing(ARJ_END, sizeof ARJ_END, nullptr);
            w.outpos += sizeof ARJ_END;
            break;
        case ArchiveKind::ZIP: write_zip_directory(table, n, in, sub, w); break;
        case ArchiveKind::other: break;
    }
}

void write_subfile(FileTable& table, const Source& src, SubfileNumber n, Streams& s,
                   SourceReader& in, Subfile& sub, WriteState& w, ReadAheadPlan& ahead) {
    std::printf("...writing file %s - ", printable_path(w.temp).c_str());
    preallocate(sub.fd(), planned_length(table, src, n));
    ahead.subfile_starts(n);
    for (int k = 0; k < table.count; ++k) {
        FileEntry& entry = table[k];
        if (entry.subfile != n) continue;
        // The main header goes into every subfile, always as the first block.
        if (is_main_header(src.kind, k)) ++entry.subfile;
        write_member(entry, src, in, sub, w);
        ahead.block_copied(n, k);
    }
    close_archive(table, src, n, in, sub, w);
    sub.flush();
    sub.close();
    // Before the count that tells the subfile is whole: a source changed
    // while it was copied may have given it bytes of two different files.
    s.source.check_unchanged();
    clear_member(w);
    std::printf("%7lu bytes\n", static_cast<unsigned long>(w.outpos));
    cursor_normal();
    unguard_writing();
    w.outpos = 0;
}

}  // namespace

WriteOutcome write_subfiles(FileTable& table, const Source& src, SubfileNumber maxsub, Streams& s) {
    WriteState w;
    Subfile sub(s);
    // Declared after the subfile, so that the handlers go first.
    WritingGuardEnder guard_ender;
    prepare_naming(w, src, maxsub);
    s.source.reopen();
    const SourceGuard guard = subfile_that_is_source(w, src, maxsub, s.source.descriptor());
    switch (guard.outcome) {
        case SourceGuard::Outcome::clear: break;
        case SourceGuard::Outcome::clash:
            std::printf("Error: Subfile %s would be the source file itself.\n",
                        printable_path(guard.path).c_str());
            std::printf("Use a TargetPrefix that names another file\n");
            return WriteOutcome::source_clash;
        case SourceGuard::Outcome::unknown_source:
            std::printf("Error: Cannot tell which file the source %s is: %s\n",
                        printable_path(guard.path).c_str(), sys_error_text(guard.error));
            return WriteOutcome::source_clash;
        case SourceGuard::Outcome::unknown_subfile:
            std::printf("Error: Cannot tell whether subfile %s would be the source file: %s\n",
                        printable_path(guard.path).c_str(), sys_error_text(guard.error));
            return WriteOutcome::source_clash;
    }
    SourceReader in(s.source.descriptor());
    ReadAheadPlan ahead(table, src, in);
    // A counter of 8 bits would never pass a maxsub of 255.
    for (unsigned i = 1; i <= maxsub; ++i) {
        const auto n = static_cast<SubfileNumber>(i);
        switch (open_subfile(w, src, n, sub)) {
            case OpenOutcome::opened: break;
            case OpenOutcome::declined: return WriteOutcome::declined;
            case OpenOutcome::no_answer: return WriteOutcome::no_answer;
        }
        write_subfile(table, src, n, s, in, sub, w, ahead);
    }
    return WriteOutcome::done;
}

}  // namespace arcut
