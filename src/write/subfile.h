#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>

#include "common/check.h"
#include "write/source_reader.h"

namespace arcut {

constexpr size_t BUF_SIZ = 2048;
constexpr size_t OUTBUF_SIZE = 32760;
constexpr size_t GATHER_SIZE = 256 * 1024;

// How a block may travel. All give the same bytes; the pieces are the
// reference that the tests compare the others with.
enum class CopyPath {
    fast,    // gathered with its neighbours, or in the kernel where the host allows it
    pieces,  // always through buffer in pieces of BUF_SIZ and the stream
};

// The texts of a piece's read and write checks; "!ferror(sfp)" follows them.
struct PieceChecks {
    const char* read;
    const char* write;
};

// The subfile being written, with everything that holds its bytes on their
// way to the disk: the stream sfp and its buffer outbuf, the copy buffer,
// and the gathering buffer in which member blocks may wait in place of the
// stream's. Its bytes stand in the subfile in the order they were handed to
// it, and a failed check, which closes it unfinished, leaves every one of
// them on the disk. One subfile at a time is open in it; the run's Streams
// track it while it lives, for the fatal path.
class Subfile final : public UnfinishedCloser {
public:
    explicit Subfile(Streams& streams);
    ~Subfile();
    Subfile(const Subfile&) = delete;
    Subfile& operator=(const Subfile&) = delete;

    // Takes over a newly opened, empty subfile stream at path, which from now
    // on writes out of outbuf with full buffering, and publishes it to the
    // signal handlers. Until it is closed whole, the subfile is unfinished:
    // a signal that ends the run, or a failed check, says so in its line.
    void take(FILE* sfp, std::string_view path);
    int fd() const { return fileno(sfp_); }
    bool failed() const { return std::ferror(sfp_) != 0; }

    // Copies bcount bytes from the source's position behind what the subfile
    // holds, and leaves the source behind the block. On the fast path they
    // may stay gathered until a full buffer of them is written out, a failure
    // there being that of a full piece's write,
    // "fwrite(buffer,1,BUF_SIZ,sfp)==BUF_SIZ", "Write error\n". A block that
    // the source does not hold in full goes to the piece loop (BUF_SIZ
    // pieces and one short piece), whose checks report the failure.
    void copy_block(SourceReader& in, uint32_t bcount, CopyPath path = CopyPath::fast);

    // Reads n bytes (at most BUF_SIZ) from the source into buffer and writes
    // them: the read under checks.read with "Read error\n", the write under
    // checks.write and then "!ferror(sfp)", with "Write error\n".
    void copy_piece(SourceReader& in, size_t n, const PieceChecks& checks);

    // Writes framing bytes under the check of the amount written, when it
    // has one, and then "!ferror(sfp)", both with "Write error\n".
    void write_framing(const void* bytes, size_t n, const char* amount_expr);

    // Writes out what the stream holds: "!ferror(sfp)", "Write error\n".
    void flush();
    // Closes the subfile, once flush has tested it: "fclose(sfp)==0",
    // "Write error\n". Only then is it whole.
    void close();
    void close_unfinished() override;
    std::string_view incomplete_line() const override { return incomplete_; }

    // Lends the gathering buffer, with nothing gathered in it any more, until
    // the next copy_block.
    std::span<unsigned char> lend_idle_buffer();

    // The subfile offset where its next byte goes.
    off_t end() const;

private:
    struct AlignedDelete {
        void operator()(unsigned char* p) const;
    };

    void copy_pieces(SourceReader& in, uint32_t bcount);
    void gather(SourceReader& in, uint32_t bcount);
    [[noreturn]] void fail_gathered_read(uint32_t length, uint32_t done, size_t kept);
    uint32_t copy_lead_in_kernel(SourceReader& in, uint32_t bcount);
    bool start_gathering();
    void hand_back_stream();
    bool write_gathered();
    void write_out();

    Streams& streams_;
    FILE* sfp_ = nullptr;
    // Made when the stream is taken, for a fatal path that may find no
    // memory, and kept after a close that failed.
    std::string incomplete_;
    std::array<unsigned char, BUF_SIZ> buffer_{};
    std::unique_ptr<char[]> outbuf_;
    std::unique_ptr<unsigned char[], AlignedDelete> gather_;
    // While gathering, the gathered bytes end the subfile and the stream
    // holds none; it is put behind them when it takes over again.
    bool gathering_ = false;
    off_t gather_at_ = 0;  // subfile offset of the first gathered byte
    size_t gathered_ = 0;
};

}  // namespace arcut
