#include "write/block_copy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/check.h"

namespace arcut {

namespace {

// A block at least as long as the stream buffer whose source and subfile
// offsets lie alike within a page goes in the kernel, page for page. Out of
// step, the kernel is slower than gathering.
constexpr uint32_t KERNEL_MIN = OUTBUF_SIZE;
constexpr off_t PAGE = 4096;

// Blocks gather here. Each byte stands at its subfile offset modulo the
// buffer's length, so that every write but a subfile's last ends on a
// multiple of it, which the page cache takes faster than writes that
// straddle its pages. Static, since nothing is allocated while writing.
constexpr size_t GATHER_SIZE = 256 * 1024;
alignas(4096) unsigned char gather_buffer[GATHER_SIZE];

// Gathered bytes take the place of the stream's buffer, so failing to write
// them is the failure that writing a full piece through the stream meets.
constexpr const char* WRITE_EXPR = "fwrite(buffer,1,BUF_SIZ,sfp)==BUF_SIZ";

void copy_pieces(SourceReader& in, FILE* sfp, uint32_t bcount, WriteState& w) {
    unsigned char* buffer = w.buffer.data();
    prefetch_source(in, bcount);
    while (bcount != 0) {
        if (bcount >= BUF_SIZ) {
            CHECK(read_source(in, buffer, BUF_SIZ) == BUF_SIZ,
                  "fread(buffer,1,BUF_SIZ,fp)==BUF_SIZ", "Read error\n");
            CHECK(std::fwrite(buffer, 1, BUF_SIZ, sfp) == BUF_SIZ,
                  "fwrite(buffer,1,BUF_SIZ,sfp)==BUF_SIZ", "Write error\n");
            CHECK(!std::ferror(sfp), "!ferror(sfp)", "Write error\n");
            bcount -= BUF_SIZ;
        } else {
            CHECK(read_source(in, buffer, bcount) == bcount, "fread(buffer,1,bcount,fp)==bcount",
                  "Read error\n");
            CHECK(std::fwrite(buffer, 1, bcount, sfp) == bcount,
                  "fwrite(buffer,1,bcount,sfp)==bcount", "Write error\n");
            CHECK(!std::ferror(sfp), "!ferror(sfp)", "Write error\n");
            bcount = 0;
        }
    }
}

size_t slot_of(off_t at) { return static_cast<size_t>(at % static_cast<off_t>(GATHER_SIZE)); }

// Whether the source, a regular file, holds bcount bytes from its position.
bool source_holds(const SourceReader& in, uint32_t bcount) {
    const int saved = errno;
    struct stat st;
    const bool holds = fstat(in.fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= in.pos &&
                       st.st_size - in.pos >= off_t{bcount};
    errno = saved;
    return holds;
}

// Writes the gathered bytes at their offset; a short write goes on until the
// host names its reason.
void write_out(FILE* sfp, WriteState& w) {
    const int fd = fileno(sfp);
    const unsigned char* from = gather_buffer + slot_of(w.gather_at);
    size_t done = 0;
    while (done < w.gathered) {
        const ssize_t put =
            pwrite(fd, from + done, w.gathered - done, w.gather_at + static_cast<off_t>(done));
        if (put < 0 && errno == EINTR) continue;
        CHECK(put > 0, WRITE_EXPR, "Write error\n");
        done += static_cast<size_t>(put);
    }
    w.gather_at += static_cast<off_t>(w.gathered);
    w.gathered = 0;
}

// Lets the gathered bytes end the subfile, once what the stream holds is
// written; false where the stream's position is unknown: it then writes on.
bool start_gathering(FILE* sfp, WriteState& w) {
    if (w.gathering) return true;
    CHECK(std::fflush(sfp) == 0, WRITE_EXPR, "Write error\n");
    const int saved = errno;
    const off_t at = ftello(sfp);
    errno = saved;
    if (at < 0) return false;
    w.gathering = true;
    w.gather_at = at;
    w.gathered = 0;
    return true;
}

void copy_in_pieces(SourceReader& in, FILE* sfp, uint32_t bcount, WriteState& w) {
    hand_back_stream(sfp, w);
    copy_pieces(in, sfp, bcount, w);
}

// A read failed done bytes into a block of length bytes, of which kept were
// not yet gathered. The run ends as the piece loop would have ended it: with
// the check of the piece that holds the failing byte, after the full pieces
// before it (and what a full gathering buffer put on the disk already). It is
// not tried again in pieces: a second read that succeeded would hide the
// failure until the next member, or for the last one for good.
[[noreturn]] void fail_gathered_read(FILE* sfp, uint32_t length, uint32_t done, size_t kept,
                                     WriteState& w) {
    const int failure = errno;
    const uint32_t pieces = done / BUF_SIZ * BUF_SIZ;
    if (pieces + kept > done) w.gathered += pieces + kept - done;
    hand_back_stream(sfp, w);
    errno = failure;
    check_failed(length - pieces >= BUF_SIZ ? "fread(buffer,1,BUF_SIZ,fp)==BUF_SIZ"
                                            : "fread(buffer,1,bcount,fp)==bcount",
                 "Read error\n");
}

// Reads the block into the buffer behind what it holds, one read for each
// buffer it reaches into, and writes out every buffer it fills. A block that
// would be partly written out before it is read whole must lie in the source
// in full; one that does not, or whose read meets the source's end, goes (the
// rest of it) to the piece loop. A read that fails ends the run there.
void gather(SourceReader& in, FILE* sfp, uint32_t bcount, WriteState& w) {
    if (slot_of(w.gather_at) + w.gathered + bcount >= GATHER_SIZE && !source_holds(in, bcount)) {
        copy_in_pieces(in, sfp, bcount, w);
        return;
    }
    const uint32_t length = bcount;
    while (bcount != 0) {
        const size_t slot = slot_of(w.gather_at) + w.gathered;
        const size_t want = std::min<size_t>(bcount, GATHER_SIZE - slot);
        const size_t got = read_source_direct(in, gather_buffer + slot, want);
        if (got != want && in.error)
            fail_gathered_read(sfp, length, length - bcount + static_cast<uint32_t>(got), got, w);
        if (got != want) {
            in.pos -= static_cast<off_t>(got);
            copy_in_pieces(in, sfp, bcount, w);
            return;
        }
        w.gathered += got;
        bcount -= static_cast<uint32_t>(got);
        if (slot + got == GATHER_SIZE) write_out(sfp, w);
    }
}

// The leading part of the block that the kernel copied, page for page, where
// it is long, the source holds it and its offsets are in step; stops at the
// first short or failed call, leaving the rest to be gathered.
uint32_t copy_in_kernel(SourceReader& in, FILE* sfp, uint32_t bcount, WriteState& w) {
    const off_t out_at = w.gather_at + static_cast<off_t>(w.gathered);
    if (bcount < KERNEL_MIN || (in.pos - out_at) % PAGE != 0 || !source_holds(in, bcount)) return 0;
    write_out(sfp, w);
    const int saved = errno;
    uint32_t done = 0;
    while (done < bcount) {
        loff_t from = in.pos + done, to = out_at + done;
        const ssize_t n = copy_file_range(in.fd, &from, fileno(sfp), &to, bcount - done, 0);
        if (n <= 0) break;
        done += static_cast<uint32_t>(n);
    }
    errno = saved;
    in.pos += done;
    w.gather_at += done;
    return done;
}

}  // namespace

void copy_block(SourceReader& in, FILE* sfp, uint32_t bcount, WriteState& w, CopyPath path) {
    if (path == CopyPath::fast && start_gathering(sfp, w)) {
        bcount -= copy_in_kernel(in, sfp, bcount, w);
        gather(in, sfp, bcount, w);
        return;
    }
    copy_in_pieces(in, sfp, bcount, w);
}

void hand_back_stream(FILE* sfp, WriteState& w) {
    if (!w.gathering) return;
    write_out(sfp, w);
    w.gathering = false;
    // A stream left where the gathering began would write the rest over the
    // gathered bytes: the subfile would come out short while its planned
    // length is printed.
    CHECK(fseeko(sfp, w.gather_at, SEEK_SET) == 0, WRITE_EXPR, "Write error\n");
}

std::span<unsigned char> idle_gather_buffer(const WriteState& w) {
    if (w.gathering) return {};
    return {gather_buffer, GATHER_SIZE};
}

off_t subfile_end(FILE* sfp, const WriteState& w) {
    return w.gathering ? w.gather_at + static_cast<off_t>(w.gathered) : ftello(sfp);
}

}  // namespace arcut
