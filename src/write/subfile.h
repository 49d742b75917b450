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

// The subfile being written, one at a time from begin to finish, with what
// holds its bytes on the way to the disk: the stream sfp and its buffer, the
// copy buffer, and the gathering buffer in which member blocks may wait in
// place of the stream's. A failed check or the unwind closes it unfinished,
// every byte handed to it on the disk; it enters itself in the run's
// OpenFiles for the fatal path.
class Subfile final : public UnfinishedCloser {
public:
    Subfile(OpenFiles& files, ProgressLine& line);
    ~Subfile();

    // Creates the subfile exclusively (no symbolic link followed, nothing that
    // appeared since the test truncated) and reserves planned bytes. Until
    // finish, a signal that ends the run gives back the blocks reserved past
    // its end and says so in its line, as a failed check does.
    void begin(const std::string& path, uint64_t planned);

    // Writes out and closes the subfile, then checks that the source is as it
    // was (a source changed while it was copied may have given it bytes of
    // two files) and prints its byte count. Only then is it whole.
    void finish(const SourceFile& source);

    // Copies bcount bytes from the source's position, gathered or by the
    // kernel; a block the source does not hold in full goes to the piece loop
    // (BUF_SIZ pieces and one short piece), whose checks report it.
    void copy_block(SourceReader& in, uint32_t bcount);

    // n is at most BUF_SIZ, the copy buffer's length.
    void copy_piece(SourceReader& in, size_t n, const PieceChecks& checks);

    // Without amount_expr, the amount written is not checked.
    void write_framing(const void* bytes, size_t n, const char* amount_expr);

    void close_unfinished() override;
    std::string_view incomplete_line() const override { return incomplete_; }

    // The gathering buffer, emptied, lent until the next copy_block.
    std::span<unsigned char> lend_idle_buffer();

    // The bytes handed to the subfile so far: the next one's offset.
    uint32_t outpos() const { return outpos_; }

private:
    friend struct test::SubfileProbe;

    void copy_pieces(SourceReader& in, uint32_t bcount);
    void end_guard();
    void gather(SourceReader& in, uint32_t bcount);
    [[noreturn]] void fail_gathered_read(uint32_t length, uint32_t done, size_t kept);
    uint32_t copy_lead_in_kernel(SourceReader& in, uint32_t bcount);
    void stop_gathering();
    bool write_gathered();

    OpenFiles& files_;
    ProgressLine& line_;
    FILE* sfp_ = nullptr;
    // For a fatal path and a handler that may find no memory; kept until the guard ends.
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
