#include "write/subfile_writer.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <span>

#include "plan/planner.h"
#include "platform/cursor.h"
#include "platform/preallocate.h"
#include "platform/printable.h"
#include "platform/read_ahead.h"
#include "platform/signals.h"
#include "platform/sys_error.h"
#include "platform/terminal.h"
#include "write/block_copy.h"
#include "write/member_display.h"
#include "write/source_reader.h"
#include "write/subfile_names.h"
#include "write/write_state.h"
#include "write/zip_directory.h"

namespace arcut {

namespace {

constexpr unsigned char LZH_END[] = {0x00};
constexpr unsigned char ARJ_END[] = {0x60, 0xEA, 0x00, 0x00};

// The subfile's length as the planner counted it: the kind's framing and
// the blocks (for ZIP with their central headers) of its members.
uint64_t planned_length(const FileTable& table, const Source& src, uint8_t n) {
    uint64_t length = framing_reserve(table, src.kind);
    const int first = src.kind == ArchiveKind::ARJ ? 1 : 0;  // the main header is in the framing
    for (int k = first; k < table.count; ++k) {
        if (table[k].subfile == n) length += table[k].size;
    }
    return length;
}

// A run of the source that a subfile reads.
struct SourceRange {
    uint32_t at;
    uint32_t end;
};

// Blocks closer than this in the source are asked for in one request: each
// request costs about as much as the read of a small block.
constexpr uint32_t ADVICE_GAP = 64 * 1024;

uint32_t block_length(const FileEntry& entry, const Source& src) {
    return src.kind == ArchiveKind::ZIP ? entry.size - entry.size2 : entry.size;
}

// Asks for the blocks of subfile n from table index from on to be read in the
// background, for a source that is not all in the page cache. As many as
// scratch has room for (the gathering buffer, free at a subfile's start) are
// sorted by offset, and those close together go in one request; the rest go
// one by one.
void advise_blocks(const FileTable& table, const Source& src, unsigned n, int from, int fd,
                   std::span<unsigned char> scratch) {
    const size_t room = scratch.size() / sizeof(SourceRange);
    SourceRange* ranges = reinterpret_cast<SourceRange*>(scratch.data());
    size_t used = 0;
    for (int k = from; k < table.count; ++k) {
        const FileEntry& entry = table[k];
        if (entry.subfile != n) continue;
        const SourceRange block{entry.position, entry.position + block_length(entry, src)};
        if (used < room) {
            new (&ranges[used++]) SourceRange{block};
        } else {
            advise_read_ahead(fd, block.at, block.end - block.at);
        }
    }
    std::sort(ranges, ranges + used,
              [](const SourceRange& a, const SourceRange& b) { return a.at < b.at; });
    for (size_t i = 0; i < used;) {
        SourceRange run = ranges[i++];
        while (i < used && ranges[i].at <= run.end + uint64_t{ADVICE_GAP})
            run.end = std::max(run.end, ranges[i++].end);
        advise_read_ahead(fd, run.at, run.end - run.at);
    }
}

void write_end(FILE* sfp, const unsigned char* bytes, size_t length, WriteState& w) {
    std::fwrite(bytes, 1, length, sfp);
    w.outpos += static_cast<uint32_t>(length);
    CHECK(!std::ferror(sfp), "!ferror(sfp)", "Write error\n");
}

void write_subfile(FileTable& table, const Source& src, uint8_t n, Streams& s, SourceReader& in,
                   WriteState& w) {
    std::printf("...writing file %s - ", printable_path(w.temp).c_str());
    preallocate(fileno(s.sfp), planned_length(table, src, n));
    // The next subfile's blocks are asked for ahead, once the source has
    // shown not to be all in the page cache: for one that is, the requests
    // would cost more than the whole copy gains.
    bool advised = in.cold;
    if (advised) advise_blocks(table, src, n + 1u, 0, in.fd, idle_gather_buffer(w));
    for (int k = 0; k < table.count; ++k) {
        FileEntry& entry = table[k];
        if (entry.subfile != n) continue;
        // The main header goes into every subfile, always as the first block.
        if (src.kind == ArchiveKind::ARJ && k == 0) ++entry.subfile;
        show_member(entry.name.get(), w);
        seek_source(in, entry.position);
        if (in.error) hand_back_stream(s.sfp, w);  // what is gathered goes first
        CHECK(!in.error, "!ferror(fp)", "Read error\n");
        uint32_t bcount = entry.size;
        if (src.kind == ArchiveKind::ZIP) {
            bcount -= entry.size2;
            entry.position = w.outpos;
        }
        w.outpos += bcount;
        copy_block(in, s.sfp, bcount, w);
        if (!advised && in.cold) {
            alignas(SourceRange) unsigned char scratch[BUF_SIZ];
            advise_blocks(table, src, n, k + 1, in.fd, scratch);  // the rest of this one too
            advise_blocks(table, src, n + 1u, 0, in.fd, scratch);
            advised = true;
        }
    }
    hand_back_stream(s.sfp, w);
    switch (src.kind) {
        case ArchiveKind::LZH: write_end(s.sfp, LZH_END, sizeof LZH_END, w); break;
        case ArchiveKind::ARJ: write_end(s.sfp, ARJ_END, sizeof ARJ_END, w); break;
        case ArchiveKind::ZIP: write_zip_directory(table, n, in, s.sfp, w); break;
        case ArchiveKind::other: break;
    }
    std::fflush(s.sfp);
    CHECK(!std::ferror(s.sfp), "!ferror(sfp)", "Write error\n");
    guard_writing_file(-1);  // its descriptor is about to go
    const int closed = std::fclose(s.sfp);
    s.sfp = nullptr;
    CHECK(closed == 0, "fclose(sfp)==0", "Write error\n");
    // Before the count that tells the subfile is whole: a source changed
    // while it was copied may have given it bytes of two different files.
    check_source_unchanged(src, s.fp);
    clear_member(w);
    std::printf("%7lu bytes\n", static_cast<unsigned long>(w.outpos));
    cursor_normal();
    unguard_writing();
    w.outpos = 0;
}

}  // namespace

WriteOutcome write_subfiles(FileTable& table, const Source& src, uint8_t maxsub, Streams& s) {
    WriteState w;
    // The subfile stream writes out of w.outbuf: when a failed check unwinds
    // an in-process run, it must be closed while that buffer still lives.
    struct SubfileCloser {
        Streams& s;
        ~SubfileCloser() {
            if (s.sfp != nullptr) close_unfinished(s.sfp);
            s.sfp = nullptr;
        }
    } closer{s};
    // Declared after the closer, so that the handlers go first.
    WritingGuardEnder guard_ender;
    prepare_naming(w, src, maxsub, s);
    const SourceGuard guard = subfile_that_is_source(w, src, maxsub, s.fp);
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
    SourceReader in(fileno(s.fp));
    for (unsigned n = 1; n <= maxsub; ++n) {
        switch (open_subfile(w, src, n, s)) {
            case OpenOutcome::opened: break;
            case OpenOutcome::declined: return WriteOutcome::declined;
            case OpenOutcome::no_answer: return WriteOutcome::no_answer;
        }
        write_subfile(table, src, static_cast<uint8_t>(n), s, in, w);
    }
    return WriteOutcome::done;
}

}  // namespace arcut
