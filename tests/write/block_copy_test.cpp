#include "write/block_copy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "support/temp_file.h"

namespace arcut {
namespace {

using test::CheckCatcher;
using test::CheckFailure;
using test::read_file;
using test::TempDir;
using test::TempFile;

std::string random_bytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng() & 0xFF);
    return s;
}

struct Block {
    long offset;
    uint32_t length;
};

// Writes the blocks one after another into a new subfile, a 4-byte marker
// through the stream after each (as the end markers and the ZIP directory
// go), and checks after every block that both streams stand behind it.
std::string cut(const TempFile& source, const std::vector<Block>& blocks, CopyPath path,
                const std::string& out) {
    WriteState w;
    FILE* fp = source.open();
    SourceReader in(fileno(fp));
    FILE* sfp = std::fopen(out.c_str(), "wbx");
    std::setvbuf(sfp, w.outbuf.get(), _IOFBF, OUTBUF_SIZE);
    long written = 0;
    for (const Block& b : blocks) {
        seek_source(in, static_cast<uint32_t>(b.offset));
        copy_block(in, sfp, b.length, w, path);
        EXPECT_EQ(in.pos, b.offset + long{b.length});
        std::fwrite("MARK", 1, 4, sfp);
        written += b.length + 4;
        EXPECT_EQ(std::ftell(sfp), written);
    }
    EXPECT_FALSE(std::ferror(sfp));
    EXPECT_EQ(std::fclose(sfp), 0);
    std::fclose(fp);
    return read_file(out);
}

// The subfile offsets of these blocks fall both in step with their source
// offsets within a page (copied by the kernel) and out of step (copied
// directly, across several buffer lengths); small ones stay in the stream.
TEST(CopyBlock, FastPathWritesWhatThePiecesWrite) {
    const std::string bytes = random_bytes(3 << 20, 7);
    const TempFile source(bytes);
    const std::vector<Block> blocks = {
        {0, 40000},                     // subfile 0, source 0: in step
        {123, 300000},                  // out of step, longer than the direct buffer
        {777, 2049},                    // small: a full and a short piece
        {4096 * 90 + 2093, 2048 * 40},  // in step again, behind bytes the stream held
        {1 << 20, 1100000},             // long, out of step
        {5, 32759},                     // just below the stream buffer
        {9, 32760},                     // just at it
        {static_cast<long>(bytes.size()) - 50000, 50000},  // to the source's end
    };
    const TempDir dir;
    const std::string fast = cut(source, blocks, CopyPath::fast, dir.path() + "/fast");
    const std::string pieces = cut(source, blocks, CopyPath::pieces, dir.path() + "/pieces");
    std::string expected;
    for (const Block& b : blocks) expected += bytes.substr(b.offset, b.length) + "MARK";
    EXPECT_EQ(pieces, expected);
    EXPECT_TRUE(fast == expected);  // not EXPECT_EQ: a mismatch would print megabytes
}

// A source that no longer holds the whole block fails where the piece loop
// fails, with the bytes before that piece written, on either path.
TEST(CopyBlock, ShortSourceFailsAsThePiecesDo) {
    struct Case {
        size_t source_size;
        long offset;
        uint32_t length;
        const char* expr;
        size_t written;  // bytes of the block in the subfile at the failure
    };
    const Case cases[] = {
        {10000, 0, 40000, "fread(buffer,1,BUF_SIZ,fp)==BUF_SIZ", 4 * 2048},
        {39500, 0, 40000, "fread(buffer,1,bcount,fp)==bcount", 19 * 2048},
        {70000, 1000, 69001, "fread(buffer,1,bcount,fp)==bcount", 33 * 2048},
        {50000, 60000, 40000, "fread(buffer,1,BUF_SIZ,fp)==BUF_SIZ", 0},
    };
    for (const Case& c : cases) {
        const std::string bytes = random_bytes(c.source_size, 3);
        const TempFile source(bytes);
        for (CopyPath path : {CopyPath::fast, CopyPath::pieces}) {
            SCOPED_TRACE(testing::Message()
                         << c.source_size << " " << c.length << " path " << static_cast<int>(path));
            const TempDir dir;
            const std::string out = dir.path() + "/sub";
            WriteState w;
            FILE* fp = source.open();
            SourceReader in(fileno(fp));
            FILE* sfp = std::fopen(out.c_str(), "wbx");
            std::setvbuf(sfp, w.outbuf.get(), _IOFBF, OUTBUF_SIZE);
            seek_source(in, static_cast<uint32_t>(c.offset));
            std::string expr, msg;
            try {
                CheckCatcher catcher;
                copy_block(in, sfp, c.length, w, path);
            } catch (const CheckFailure& failure) {
                expr = failure.expr;
                msg = failure.msg;
            }
            std::fclose(sfp);
            std::fclose(fp);
            EXPECT_EQ(expr, c.expr);
            EXPECT_EQ(msg, "Read error\n");
            const std::string before = c.written == 0 ? "" : bytes.substr(c.offset, c.written);
            EXPECT_TRUE(read_file(out) == before);
        }
    }
}

// A subfile that may not grow past a limit (as a full disk) ends the run
// with the piece loop's write check and the host's reason, on either path.
TEST(CopyBlockDeathTest, WriteFailureEndsWithThePieceCheck) {
    GTEST_FLAG_SET(death_test_style, "fast");
    const std::string bytes = random_bytes(200000, 5);
    const TempFile source(bytes);
    for (CopyPath path : {CopyPath::fast, CopyPath::pieces}) {
        const TempDir dir;
        const std::string out = dir.path() + "/sub";
        auto run = [&] {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{20000, 20000};
            setrlimit(RLIMIT_FSIZE, &limit);
            WriteState w;
            FILE* fp = source.open();
            SourceReader in(fileno(fp));
            FILE* sfp = std::fopen(out.c_str(), "wbx");
            std::setvbuf(sfp, w.outbuf.get(), _IOFBF, OUTBUF_SIZE);
            copy_block(in, sfp, 100000, w, path);
            std::_Exit(0);
        };
        EXPECT_EXIT(run(), testing::ExitedWithCode(3),
                    testing::HasSubstr("fwrite(buffer,1,BUF_SIZ,sfp)==BUF_SIZ\nWrite error\n"
                                       "error: File too large\n"));
        EXPECT_TRUE(read_file(out) == bytes.substr(0, 20000));
    }
}

}  // namespace
}  // namespace arcut
