#include "write/block_copy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/check.h"

namespace arcut {

namespace {

// A block shorter than the stream buffer stays in it with its neighbours: the
// flush that copying outside the streams needs first would cost more than
// the copy.
constexpr uint32_t KERNEL_MIN = OUTBUF_SIZE;

// Blocks go through this buffer where the kernel cannot copy them page for
// page. Static, since nothing is allocated while writing.
constexpr size_t DIRECT_SIZE = 256 * 1024;
alignas(4096) unsigned char direct_buffer[DIRECT_SIZE];
constexpr off_t PAGE = 4096;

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

bool regular_file(int fd, off_t& size) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    size = st.st_size;
    return true;
}

bool refused(int error) {
    return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP ||
           error == EBADF;
}

// Copies by pread and pwrite, in writes that end on multiples of DIRECT_SIZE
// in the subfile, which the page cache takes faster than writes that straddle
// its pages; stops at the first short or failed call.
uint32_t copy_direct(int in, off_t in_at, int out, off_t out_at, uint32_t count) {
    uint32_t done = 0;
    while (done < count) {
        const off_t to = out_at + done;
        const size_t room = DIRECT_SIZE - static_cast<size_t>(to % off_t{DIRECT_SIZE});
        const size_t want = std::min<size_t>(count - done, room);
        const ssize_t got = pread(in, direct_buffer, want, in_at + done);
        if (got <= 0) break;
        const ssize_t put = pwrite(out, direct_buffer, static_cast<size_t>(got), to);
        if (put > 0) done += static_cast<uint32_t>(put);
        if (put != got || static_cast<size_t>(got) != want) break;
    }
    return done;
}

// Copies in the kernel where source and subfile offsets lie alike within a
// page (the kernel then moves whole pages; otherwise it is slower than the
// direct copy), and directly elsewhere or where the host refuses; stops at
// the first short or failed call and returns the bytes copied.
uint32_t copy_files(int in, off_t in_at, int out, off_t out_at, uint32_t count) {
    if ((in_at - out_at) % PAGE != 0) return copy_direct(in, in_at, out, out_at, count);
    uint32_t done = 0;
    while (done < count) {
        loff_t from = in_at + done, to = out_at + done;
        const ssize_t n = copy_file_range(in, &from, out, &to, count - done, 0);
        if (n > 0) {
            done += static_cast<uint32_t>(n);
            continue;
        }
        if (n < 0 && done == 0 && refused(errno)) return copy_direct(in, in_at, out, out_at, count);
        break;
    }
    return done;
}

// The leading part of the block that could be copied outside the streams;
// both streams are left behind it. Takes nothing when the source does not
// hold the whole block or either file is not a regular file.
uint32_t copy_outside_streams(SourceReader& in, FILE* sfp, uint32_t bcount) {
    const int saved = errno;
    const off_t in_at = in.pos;
    off_t in_size = 0, out_size = 0;
    if (!regular_file(in.fd, in_size) || in_size - in_at < off_t{bcount} ||
        !regular_file(fileno(sfp), out_size)) {
        errno = saved;
        return 0;
    }
    // What the stream buffer holds goes first. Its write-out failing is the
    // failure that the next full piece would have met.
    CHECK(std::fflush(sfp) == 0, "fwrite(buffer,1,BUF_SIZ,sfp)==BUF_SIZ", "Write error\n");
    const off_t out_at = ftello(sfp);
    uint32_t done = 0;
    if (out_at >= 0) done = copy_files(in.fd, in_at, fileno(sfp), out_at, bcount);
    in.pos = in_at + done;
    // A stream left where the copy began would write the rest over it: the
    // subfile would come out short while its planned length is printed.
    if (out_at >= 0)
        CHECK(fseeko(sfp, out_at + done, SEEK_SET) == 0, "fwrite(buffer,1,BUF_SIZ,sfp)==BUF_SIZ",
              "Write error\n");
    errno = saved;
    return done;
}

}  // namespace

void copy_block(SourceReader& in, FILE* sfp, uint32_t bcount, WriteState& w, CopyPath path) {
    if (path == CopyPath::fast && bcount >= KERNEL_MIN)
        bcount -= copy_outside_streams(in, sfp, bcount);
    copy_pieces(in, sfp, bcount, w);
}

}  // namespace arcut
