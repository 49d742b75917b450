#include "write/subfile.h"

#include <unistd.h>

#include <algorithm>
#include <new>
#include <utility>

#include "platform/errno_restorer.h"
#include "platform/file_io.h"
#include "platform/signals.h"
#include "write/own_lines.h"

namespace arcut {

namespace {

constexpr size_t OUTBUF_SIZE = 32760;
constexpr off_t PAGE = 4096;
constexpr std::align_val_t GATHER_ALIGN{PAGE};

// The checks of the piece loop's full pieces and of its last, short one.
constexpr PieceChecks FULL = {"fread(buffer,1,BUF_SIZ,fp)==BUF_SIZ",
                              "fwrite(buffer,1,BUF_SIZ,sfp)==BUF_SIZ"};
constexpr PieceChecks SHORT = {"fread(buffer,1,bcount,fp)==bcount",
                               "fwrite(buffer,1,bcount,sfp)==bcount"};
// Gathered bytes take the place of the stream's buffer, so failing to write
// them is the failure that writing a full piece through the stream meets.
constexpr const char* WRITE_EXPR = FULL.write;

// Each gathered byte stands at its subfile offset modulo the buffer's length,
// so every write but the last ends on a multiple of it: the page cache takes
// those faster than writes that straddle its pages.
size_t slot_of(off_t at) { return static_cast<size_t>(at % static_cast<off_t>(GATHER_SIZE)); }

// The subfile being written, published for the ending handler with the
// handled signals blocked, except for the descriptor's withdrawal: a single
// store, seen before or after.
struct AtSignal {
    volatile sig_atomic_t fd = -1;
    const char* volatile line = nullptr;
    volatile sig_atomic_t length = 0;
};
AtSignal at_signal;

void end_at_signal() {
    if (at_signal.fd >= 0) release_preallocation(at_signal.fd);
    write_all(STDERR_FILENO, at_signal.line, static_cast<size_t>(at_signal.length));
}

constexpr SignalSteps WRITING_STEPS = {end_at_signal, nullptr, nullptr};

// Whether the source, a regular file, holds bcount bytes from its position.
bool source_holds(const SourceReader& in, uint32_t bcount) {
    const off_t length = regular_length(in.fd());
    return length >= in.pos() && int64_t{length} - int64_t{in.pos()} >= int64_t{bcount};
}

}  // namespace

Subfile::Subfile(OpenFiles& files, ProgressLine& line)
    : files_(files),
      line_(line),
      outbuf_(std::make_unique<char[]>(OUTBUF_SIZE)),
      gather_(new (GATHER_ALIGN) unsigned char[GATHER_SIZE],
              [](unsigned char* p) { ::operator delete[](p, GATHER_ALIGN); }) {
    files_.subfile = this;
}

Subfile::~Subfile() {
    close_unfinished();
    end_guard();
    files_.subfile = nullptr;
}

void Subfile::begin(const std::string& path, uint64_t planned) {
    // Made while nothing is open: an allocation that fails finds no subfile.
    // Its leading line end ends the progress line that it may interrupt.
    std::string incomplete = incomplete_line_of(path);
    {
        // The creation, the publication of the subfile's descriptor and line
        // and the writing guard, with no signal handled in between: a signal
        // finds either no file or one that its line names.
        const HandledSignalsBlocked blocked;
        sfp_ = std::fopen(path.c_str(), "wbx");
        if (sfp_ != nullptr) {
            incomplete_ = std::move(incomplete);
            at_signal.fd = fileno(sfp_);
            at_signal.line = incomplete_.data();
            at_signal.length = static_cast<sig_atomic_t>(incomplete_.size());
            begin_signal_guard(SignalGuard::writing, &WRITING_STEPS);
        }
    }
    if (sfp_ == nullptr) tell_of(PathLine::cannot_create, path);
    CHECK(sfp_ != nullptr, "sfp!=NULL", "Unable to open output file\n");
    outpos_ = 0;
    std::setvbuf(sfp_, outbuf_.get(), _IOFBF, OUTBUF_SIZE);
    CHECK(!std::ferror(sfp_), "!ferror(sfp)", "Write error\n");
    line_.begin(path);
    preallocate(fileno(sfp_), planned);
}

void Subfile::finish(const SourceFile& source) {
    stop_gathering();
    std::fflush(sfp_);
    CHECK(!std::ferror(sfp_), "!ferror(sfp)", "Write error\n");
    FILE* sfp = std::exchange(sfp_, nullptr);
    at_signal.fd = -1;  // its descriptor is about to go
    CHECK(std::fclose(sfp) == 0, "fclose(sfp)==0", "Write error\n");
    // The incomplete line stays published: a source found changed here
    // names the subfile as well.
    check_source_unchanged(source, true);
    line_.count(outpos_);
    end_guard();
}

void Subfile::copy_block(SourceReader& in, uint32_t bcount) {
    // The gathered bytes end the subfile once what the stream holds is
    // written; where the stream's position is unknown, it writes on.
    if (!gathering_) {
        CHECK(std::fflush(sfp_) == 0, WRITE_EXPR, "Write error\n");
        const off_t at = [this] {
            const ErrnoRestorer guard;
            return ftello(sfp_);
        }();
        if (at < 0) return copy_pieces(in, bcount);
        gathering_ = true;
        gather_at_ = at;
        gathered_ = 0;
    }
    gather(in, bcount - copy_lead_in_kernel(in, bcount));
}

void Subfile::write_framing(const void* bytes, size_t n, const char* amount_expr) {
    outpos_ += static_cast<uint32_t>(n);
    stop_gathering();
    const size_t put = std::fwrite(bytes, 1, n, sfp_);
    if (amount_expr != nullptr) CHECK(put == n, amount_expr, "Write error\n");
    CHECK(!std::ferror(sfp_), "!ferror(sfp)", "Write error\n");
}

void Subfile::close_unfinished() {
    if (sfp_ == nullptr) return;
    const ErrnoRestorer guard;
    // What the disk takes of the gathered bytes stays; where it takes no
    // more, the rest is lost as a stream's buffer would be.
    if (gathering_) write_gathered();
    gathering_ = false;
    std::fflush(sfp_);
    release_preallocation(fileno(sfp_));
    at_signal.fd = -1;
    std::fclose(sfp_);
    sfp_ = nullptr;
}

std::span<unsigned char> Subfile::lend_idle_buffer() {
    stop_gathering();
    return {gather_.get(), GATHER_SIZE};
}

void Subfile::copy_piece(SourceReader& in, size_t n, const PieceChecks& checks) {
    stop_gathering();
    CHECK(in.read_next(buffer_.data(), n) == n, checks.read, "Read error\n");
    write_framing(buffer_.data(), n, checks.write);
}

void Subfile::end_guard() {
    if (active_signal_guard() != SignalGuard::writing) return;
    end_signal_guard(SignalGuard::writing);
    incomplete_.clear();
}

void Subfile::copy_pieces(SourceReader& in, uint32_t bcount) {
    in.prefetch(bcount);
    for (; bcount >= BUF_SIZ; bcount -= BUF_SIZ) copy_piece(in, BUF_SIZ, FULL);
    if (bcount != 0) copy_piece(in, bcount, SHORT);
}

// One read for each buffer the block reaches into, every full buffer written
// out. A block partly written out before it is read whole must lie in the
// source in full; one that does not, or whose read meets the source's end,
// goes (the rest of it) to the piece loop. A read that fails ends the run.
void Subfile::gather(SourceReader& in, uint32_t bcount) {
    if (slot_of(gather_at_) + gathered_ + bcount >= GATHER_SIZE && !source_holds(in, bcount))
        return copy_pieces(in, bcount);
    const uint32_t length = bcount;
    while (bcount != 0) {
        const size_t slot = slot_of(gather_at_) + gathered_;
        const size_t want = std::min<size_t>(bcount, GATHER_SIZE - slot);
        const size_t got = in.read_direct(gather_.get() + slot, want);
        if (got != want) {
            if (in.failed())
                fail_gathered_read(length, length - bcount + static_cast<uint32_t>(got), got);
            in.skip(-static_cast<off_t>(got));  // read again, in pieces
            return copy_pieces(in, bcount);
        }
        gathered_ += got;
        outpos_ += static_cast<uint32_t>(got);
        bcount -= static_cast<uint32_t>(got);
        if (slot + got == GATHER_SIZE) CHECK(write_gathered(), WRITE_EXPR, "Write error\n");
    }
}

// A read failed done bytes into a block of length bytes, kept of them not yet
// gathered. The run ends as the piece loop would: with the check of the piece
// that holds the failing byte, after the full pieces before it (or more, where
// a full buffer went out). It is not tried again in pieces: a second read
// that succeeded would hide the failure until the next member, or the last's
// for good.
void Subfile::fail_gathered_read(uint32_t length, uint32_t done, size_t kept) {
    const uint32_t pieces = done / BUF_SIZ * BUF_SIZ;
    if (pieces + kept > done) gathered_ += pieces + kept - done;
    {
        const ErrnoRestorer keep;  // the report names the read's failure
        stop_gathering();
    }
    check_failed((length - pieces >= BUF_SIZ ? FULL : SHORT).read, "Read error\n");
}

// The leading part of the block that the kernel copied, where the block is
// at least as long as the stream buffer, the source holds it and its source
// and subfile offsets lie alike within a page (out of step, the kernel is
// slower than gathering); the rest, from a short or failed call on, is gathered.
uint32_t Subfile::copy_lead_in_kernel(SourceReader& in, uint32_t bcount) {
    const off_t out_at = gather_at_ + static_cast<off_t>(gathered_);
    if (!KERNEL_COPIES || bcount < OUTBUF_SIZE || (in.pos() - out_at) % PAGE != 0 ||
        !source_holds(in, bcount))
        return 0;
    CHECK(write_gathered(), WRITE_EXPR, "Write error\n");
    uint32_t done = 0;
    while (done < bcount) {
        const ssize_t n =
            copy_in_kernel(in.fd(), in.pos() + done, fileno(sfp_), out_at + done, bcount - done);
        if (n <= 0) break;
        done += static_cast<uint32_t>(n);
    }
    in.skip(done);
    gather_at_ += done;
    outpos_ += done;
    return done;
}

// Writes out what is gathered and puts the stream behind it: left where the
// gathering began, it would write the rest over the gathered bytes, and the
// subfile would come out short while its planned length is printed.
void Subfile::stop_gathering() {
    if (!gathering_) return;
    CHECK(write_gathered(), WRITE_EXPR, "Write error\n");
    gathering_ = false;
    CHECK(fseeko(sfp_, gather_at_, SEEK_SET) == 0, WRITE_EXPR, "Write error\n");
}

// A short write goes on until the host names its reason; what was written no
// longer counts as gathered, also when the rest fails.
bool Subfile::write_gathered() {
    const unsigned char* from = gather_.get() + slot_of(gather_at_);
    while (gathered_ > 0) {
        const ssize_t put = write_at(fileno(sfp_), from, gathered_, gather_at_);
        if (put <= 0) return false;
        from += put;
        gather_at_ += put;
        gathered_ -= static_cast<size_t>(put);
    }
    return true;
}

}  // namespace arcut
