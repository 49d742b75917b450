#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "common/open_files.h"
#include "write/progress_line.h"
#include "write/source_reader.h"

namespace arcut {

namespace test {
struct SubfileProbe;
}

constexpr size_t BUF_SIZ = 2048;
constexpr size_t GATHER_SIZE = 256 * 1024;

// The texts of a piece's read and write checks; "!ferror(sfp)" follows them.
struct PieceChecks {
    const char* read;
    const char* write;
};

// The subfile being written, with everything that holds its bytes on their
// way to the disk: the stream sfp and its buffer, the copy buffer, and the
// gathering buffer in which member blocks may wait in place of the stream's.
// Its bytes stand in the subfile in the order they were handed to it, and a
// failed check, which closes it unfinished, leaves every one of them on the
// disk. One subfile at a time is open in it, from begin to finish, with its
// progress line; it enters itself in the run's OpenFiles while it lives, for
// the fatal path. Its end is the unwind of an open subfile: closed
// unfinished, the writing guard ended.
class Subfile final : public UnfinishedCloser {
public:
    Subfile(OpenFiles& files, ProgressLine& line);
    ~Subfile();

    // Creates the subfile at path, exclusively: no symbolic link is
    // followed, and nothing that appeared since the test is truncated
    // ("sfp!=NULL", "Unable to open output file\n", after a line that names
    // it). Then the progress line begins and planned bytes are reserved.
    // Until it is finished, the subfile is unfinished: a signal that ends the
    // run gives back the blocks reserved past its end and says so in its
    // line, as a failed check does.
    void begin(const std::string& path, uint64_t planned);

    // Writes out and closes the subfile ("!ferror(sfp)", "fclose(sfp)==0",
    // both "Write error\n"), checks that the source is as it was (a source
    // changed while it was copied may have given it bytes of two files), its
    // line still told by a check that fails, prints its byte count, and ends
    // the writing guard. Only then is it whole.
    void finish(const SourceFile& source);

    // Copies bcount bytes from the source's position behind what the subfile
    // holds, and leaves the source behind the block. They may stay gathered
    // until a full buffer of them is written out, a failure there being that
    // of a full piece's write, "fwrite(buffer,1,BUF_SIZ,sfp)==BUF_SIZ",
    // "Write error\n". A block that the source does not hold in full goes to
    // the piece loop (BUF_SIZ pieces and one short piece), whose checks
    // report the failure.
    void copy_block(SourceReader& in, uint32_t bcount);

    // Reads n bytes (at most BUF_SIZ) from the source into buffer and writes
    // them: the read under checks.read with "Read error\n", the write under
    // checks.write and then "!ferror(sfp)", with "Write error\n".
    void copy_piece(SourceReader& in, size_t n, const PieceChecks& checks);

    // Writes framing bytes under the check of the amount written, when it
    // has one, and then "!ferror(sfp)", both with "Write error\n".
    void write_framing(const void* bytes, size_t n, const char* amount_expr);

    void close_unfinished() override;
    std::string_view incomplete_line() const override { return incomplete_; }

    // Lends the gathering buffer, with nothing gathered in it any more, until
    // the next copy_block.
    std::span<unsigned char> lend_idle_buffer();

    // The bytes handed to the subfile since it was opened: the offset of the
    // next one, and its length once the last is handed.
    uint32_t outpos() const { return outpos_; }

private:
    friend struct test::SubfileProbe;

    void put_piece(SourceReader& in, size_t n, const PieceChecks& checks);
    void copy_pieces(SourceReader& in, uint32_t bcount);
    void end_guard();
    void gather(SourceReader& in, uint32_t bcount);
    [[noreturn]] void fail_gathered_read(uint32_t length, uint32_t done, size_t kept);
    uint32_t copy_lead_in_kernel(SourceReader& in, uint32_t bcount);
    bool start_gathering();
    void stop_gathering();
    bool write_gathered();
    void write_out();

    OpenFiles& files_;
    ProgressLine& line_;
    FILE* sfp_ = nullptr;
    // Made before the subfile is created, for a fatal path and a handler that
    // may find no memory; kept until the guard ends.
    std::string incomplete_;
    uint32_t outpos_ = 0;
    std::array<unsigned char, BUF_SIZ> buffer_{};
    std::unique_ptr<char[]> outbuf_;
    std::unique_ptr<unsigned char[], void (*)(unsigned char*)> gather_;
    // While gathering, the gathered bytes end the subfile and the stream
    // holds none; it is put behind them when it takes over again.
    bool gathering_ = false;
    off_t gather_at_ = 0;  // subfile offset of the first gathered byte
    size_t gathered_ = 0;
};

}  // namespace arcut
