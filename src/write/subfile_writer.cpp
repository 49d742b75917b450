#include "write/subfile_writer.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "plan/planner.h"
#include "platform/file_io.h"
#include "platform/printable.h"
#include "platform/sys_error.h"
#include "scan/archive_format.h"
#include "write/own_lines.h"
#include "write/progress_line.h"
#include "write/source_reader.h"
#include "write/subfile.h"
#include "write/subfile_names.h"
#include "write/zip_directory.h"

namespace arcut {

namespace {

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
        advised_ = in_.cold();
        if (advised_) advise(static_cast<SubfileNumber>(n + 1), 0);
    }

    // Behind the block at index k: where it showed the source cold, the rest
    // of this subfile's blocks and the next one's.
    void block_copied(SubfileNumber n, int k) {
        if (advised_ || !in_.cold()) return;
        advise(n, k + 1);
        advise(static_cast<SubfileNumber>(n + 1), 0);
        advised_ = true;
    }

private:
    // Blocks closer than this in the source are asked for in one request:
    // each request costs about as much as the read of a small block.
    static constexpr uint32_t ADVICE_GAP = 64 * 1024;

    // The blocks of subfile n from table index from on, in source order,
    // those close together in one request.
    void advise(SubfileNumber n, int from) {
        ranges_.clear();
        for (int k = from; k < table_.count; ++k) {
            const FileEntry& entry = table_[k];
            if (entry.subfile == n)
                ranges_.emplace_back(entry.position,
                                     entry.position + block_length(entry, src_.kind));
        }
        std::sort(ranges_.begin(), ranges_.end());
        for (size_t i = 0; i < ranges_.size();) {
            auto [at, end] = ranges_[i++];
            while (i < ranges_.size() && ranges_[i].first <= end + uint64_t{ADVICE_GAP})
                end = std::max(end, ranges_[i++].second);
            advise_read_ahead(in_.fd(), at, end - at);
        }
    }

    const FileTable& table_;
    const Source& src_;
    const SourceReader& in_;
    // Each block's run of the source, [at, end); room for every entry, reserved once.
    std::vector<std::pair<uint32_t, uint32_t>> ranges_;
    bool advised_ = false;
};

// The run goes on only where no subfile can be the source itself.
bool clear_of_source(const WriteState& w, const Source& src, SubfileNumber maxsub,
                     const SourceFile& source) {
    const SourceClash clash = subfile_that_is_source(w, src, maxsub, source.identity());
    switch (clash.outcome) {
        case SourceClash::Outcome::clear: return true;
        case SourceClash::Outcome::clash:
            std::printf("Error: Subfile %s would be the source file itself.\n",
                        printable_path(clash.path).c_str());
            std::printf("Use a TargetPrefix that names another file\n");
            tell_of(PathLine::subfile_is_source, clash.path);
            break;
        case SourceClash::Outcome::unknown_subfile:
            std::printf("Error: Cannot tell whether subfile %s would be the source file: %s\n",
                        printable_path(clash.path).c_str(), sys_error_text(clash.error));
            tell_of(PathLine::cannot_tell_subfile, clash.path);
            break;
    }
    return false;
}

}  // namespace

WriteOutcome write_subfiles(FileTable& table, const Source& src, SubfileNumber maxsub,
                            OpenFiles& s) {
    WriteState w;
    ProgressLine line;
    Subfile sub(s, line);
    prepare_naming(w, src, maxsub);
    s.source.reopen();
    check_source_unchanged(s.source);
    if (!clear_of_source(w, src, maxsub, s.source)) return WriteOutcome::source_clash;
    SourceReader in(s.source.descriptor());
    ReadAheadPlan ahead(table, src, in);
    const ArchiveFormat& format = format_of(src.kind);
    // A counter of 8 bits would never pass a maxsub of 255.
    for (unsigned i = 1; i <= maxsub; ++i) {
        const auto n = static_cast<SubfileNumber>(i);
        switch (name_subfile(w, src, n, s.source)) {
            case NameOutcome::free: break;
            case NameOutcome::declined:  // where the cut stopped, and what else is there
                tell_stopped_at(subfile_path(w, src, n), n, subfile_path(w, src, 1),
                                subfile_path(w, src, static_cast<SubfileNumber>(n - 1)));
                tell_earlier_cut(earlier_subfiles(w, src, s.source.identity(), n - 1u));
                return WriteOutcome::declined;
            case NameOutcome::no_answer: return WriteOutcome::no_answer;
        }
        sub.begin(w.temp, planned_length(table, src, n));
        ahead.subfile_starts(n);
        for (int k = 0; k < table.count; ++k) {
            FileEntry& entry = table[k];
            if (entry.subfile != n) continue;
            // The main header goes into every subfile, always as the first block.
            if (k < first_member(src.kind)) ++entry.subfile;
            line.show_member(entry.name.get());
            in.seek(entry.position);
            CHECK(!in.failed(), "!ferror(fp)", "Read error\n");
            // The ZIP member's position becomes its offset in the subfile.
            if (format.central_directory) entry.position = sub.outpos();
            sub.copy_block(in, block_length(entry, src.kind));
            ahead.block_copied(n, k);
        }
        if (!format.end.empty()) sub.write_framing(format.end.data(), format.end.size(), nullptr);
        if (format.central_directory) write_zip_directory(table, n, in, sub);
        sub.finish(s.source);
    }
    tell_earlier_cut(earlier_subfiles(w, src, s.source.identity(), maxsub));
    return WriteOutcome::done;
}

}  // namespace arcut
