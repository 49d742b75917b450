#include "write/subfile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "platform/source_lease.h"
#include "support/checks.h"
#include "support/temp_file.h"
#include "write/subfile_probe.h"

namespace arcut {
namespace {

using test::CheckCatcher;
using test::CheckFailure;
using test::CopyPath;
using test::read_file;
using test::SubfileProbe;
using test::TempDir;
using test::TempFile;

constexpr long GATHER = GATHER_SIZE;
constexpr long PAGE = 4096;

std::string random_bytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng() & 0xFF);
    return s;
}

struct Block {
    long offset;
    uint32_t length;
    bool mark = false;  // a 4-byte marker through the stream behind it
};

// The source open as a run opens it, and a new subfile at out written from
// it; the OpenFiles close the source at the end.
struct Writing {
    static int opened(SourceFile& owner, const TempFile& source) {
        if (!owner.open_typed(source.path()))
            throw std::runtime_error("cannot open " + source.path());
        return owner.descriptor();
    }
    Writing(const TempFile& source, const std::string& out) : in(opened(s.source, source)) {
        sub.begin(out, 0);
    }
    void finish() { sub.finish(s.source); }
    OpenFiles s;
    ProgressLine line;
    Subfile sub{s, line};
    SourceReader in;
};

// Writes the blocks one after another into a new subfile, with a marker
// through the stream where asked (as the end markers and the ZIP directory
// go), and checks after every block that the source stands behind it and the
// subfile's end behind all written so far.
std::string cut(const TempFile& source, const std::vector<Block>& blocks, CopyPath path,
                const std::string& out) {
    Writing w(source, out);
    Subfile& sub = w.sub;
    SourceReader& in = w.in;
    off_t written = 0;
    for (const Block& b : blocks) {
        in.seek(static_cast<uint32_t>(b.offset));
        SubfileProbe::copy_block(sub, in, b.length, path);
        written += b.length;
        EXPECT_EQ(in.pos(), b.offset + off_t{b.length});
        EXPECT_EQ(SubfileProbe::end(sub), written);
        if (b.mark) {
            sub.write_framing("MARK", 4, "mark");
            written += 4;
            EXPECT_EQ(SubfileProbe::end(sub), written);
        }
    }
    EXPECT_FALSE(SubfileProbe::failed(sub));
    EXPECT_EQ(sub.outpos(), written);
    EXPECT_FALSE(test::failed_check([&] { w.finish(); }).has_value());
    return read_file(out);
}

// Blocks laid out so that they meet every edge of the gathering buffer at
// their subfile offsets: ending just before it, exactly at it and just past
// it, filling it exactly from its start, longer than it, behind a marker that
// the stream wrote; and around the other thresholds: the stream buffer's
// length, the pieces, a block in step with its source offset within a page
// (which the kernel copies), and one that ends at the source's end.
std::vector<Block> threshold_blocks(long source_size) {
    std::vector<Block> blocks;
    long at = 0;  // subfile offset of the next block
    auto add = [&](long offset, long length, bool mark = false) {
        blocks.push_back({offset, static_cast<uint32_t>(length), mark});
        at += length + (mark ? 4 : 0);
    };
    auto to_end = [&] { return GATHER - at % GATHER; };
    add(777, 200000);
    add(300001, to_end() - 1);  // one byte short of the end
    add(5, 1);                  // exactly to it
    add(1000, GATHER);          // one whole buffer from its start
    add(7, 100, true);
    add(9000, to_end() + 1, true);  // one byte past the end, then the stream
    add(123, 32759);
    add(40000, 32760);
    add(80000, 32761);
    add(at % PAGE + 50 * PAGE, 40000);  // in step: the kernel's copy
    add(at % PAGE + 60 * PAGE, 2048 * 40, true);
    add(3, 2049);
    add(1 << 20, 600000);  // across two ends
    add(11, to_end());     // exactly to the end from inside
    add(13, 0);
    add(source_size - 50000, 50000);
    return blocks;
}

TEST(CopyBlock, GatheringWritesWhatThePiecesWrite) {
    const std::string bytes = random_bytes(3 << 20, 7);
    const TempFile source(bytes);
    const std::vector<Block> blocks = threshold_blocks(static_cast<long>(bytes.size()));
    const TempDir dir;
    const std::string fast = cut(source, blocks, CopyPath::fast, dir.path() + "/fast");
    const std::string pieces = cut(source, blocks, CopyPath::pieces, dir.path() + "/pieces");
    std::string expected;
    for (const Block& b : blocks)
        expected += bytes.substr(b.offset, b.length) + (b.mark ? "MARK" : "");
    EXPECT_EQ(pieces.size(), expected.size());
    EXPECT_TRUE(pieces == expected);  // not EXPECT_EQ: a mismatch would print megabytes
    EXPECT_EQ(fast.size(), expected.size());
    EXPECT_TRUE(fast == expected);
}

// Pieces and gathering take turns in one subfile: each leaves the other the
// subfile's end where it should be.
TEST(CopyBlock, PathsTakeTurns) {
    const std::string bytes = random_bytes(1 << 20, 9);
    const TempFile source(bytes);
    const TempDir dir;
    const std::string out = dir.path() + "/sub";
    Writing w(source, out);
    const Block blocks[] = {{10, 5000}, {20000, 300000}, {0, 3000}, {400000, 1000}, {77, 70000}};
    std::string expected;
    int turn = 0;
    for (const Block& b : blocks) {
        w.in.seek(static_cast<uint32_t>(b.offset));
        SubfileProbe::copy_block(w.sub, w.in, b.length,
                                 turn++ % 2 == 0 ? CopyPath::fast : CopyPath::pieces);
        expected += bytes.substr(b.offset, b.length);
        EXPECT_EQ(SubfileProbe::end(w.sub), static_cast<off_t>(expected.size()));
    }
    w.finish();
    EXPECT_TRUE(read_file(out) == expected);
}

// A source that no longer holds the whole block fails where the piece loop
// fails, under its check, with what was gathered before written out and the
// block's full pieces before the failing one.
TEST(CopyBlock, ShortSourceFailsAsThePiecesDo) {
    struct Case {
        const char* what;
        size_t source_size;
        uint32_t lead;  // bytes gathered from offset 0 before the block
        long offset;
        uint32_t length;
        const char* expr;
    };
    const Case cases[] = {
        {"within the buffer, early", 15000, 1000, 10000, 10000,
         "fread(buffer,1,BUF_SIZ,fp)==BUF_SIZ"},
        {"within the buffer, in the last piece", 19000, 1000, 10000, 10000,
         "fread(buffer,1,bcount,fp)==bcount"},
        {"past the end", 50000, 1000, 60000, 40000, "fread(buffer,1,BUF_SIZ,fp)==BUF_SIZ"},
        {"across the buffer's end", 400000, 200000, 300000, 100000 + 2048 * 20,
         "fread(buffer,1,BUF_SIZ,fp)==BUF_SIZ"},
        {"longer than the buffer", 390000, 0, 1000, 389001, "fread(buffer,1,bcount,fp)==bcount"},
        {"in step, long", 10000, 0, 0, 40000, "fread(buffer,1,BUF_SIZ,fp)==BUF_SIZ"},
        {"nothing gathered before", 39500, 0, 0, 40000, "fread(buffer,1,bcount,fp)==bcount"},
    };
    for (const Case& c : cases) {
        const std::string bytes = random_bytes(c.source_size, 3);
        const TempFile source(bytes);
        const size_t held = c.source_size > size_t(c.offset) ? c.source_size - c.offset : 0;
        const size_t pieces = std::min<size_t>(held, c.length) / BUF_SIZ * BUF_SIZ;
        const std::string kept =
            bytes.substr(0, c.lead) + (pieces == 0 ? "" : bytes.substr(c.offset, pieces));
        for (CopyPath path : {CopyPath::fast, CopyPath::pieces}) {
            SCOPED_TRACE(testing::Message() << c.what << ", path " << static_cast<int>(path));
            const TempDir dir;
            const std::string out = dir.path() + "/sub";
            Writing w(source, out);
            std::string expr, msg;
            try {
                CheckCatcher catcher;
                SubfileProbe::copy_block(w.sub, w.in, c.lead, path);
                w.in.seek(static_cast<uint32_t>(c.offset));
                SubfileProbe::copy_block(w.sub, w.in, c.length, path);
            } catch (const CheckFailure& failure) {
                expr = failure.expr;
                msg = failure.msg;
            }
            w.sub.close_unfinished();  // as the fatal path closes it
            EXPECT_EQ(expr, c.expr);
            EXPECT_EQ(msg, "Read error\n");
            const std::string got = read_file(out);
            EXPECT_EQ(got.size(), kept.size());
            EXPECT_TRUE(got == kept);
        }
    }
}

// The line that names the subfile at path as cut short.
std::string incomplete(const std::string& shown) {
    return "\narcut: \"" + shown + "\" is incomplete; remove it\n";
}

// From its creation to a finish that succeeds, the subfile is unfinished and
// has its line, its path quoted and shown as paths are; a write-out that fails,
// or a source found changed after the close, leaves it unfinished, its line
// kept for the fatal path. Finished, it holds every byte, counted.
// A byte more on the source, as a writer that the lease does not see would
// add it.
void grow(const TempFile& source) {
    end_source_lease();
    std::FILE* f = std::fopen(source.path().c_str(), "ab");
    ASSERT_NE(f, nullptr);
    std::fputc('+', f);
    std::fclose(f);
}

TEST(Subfile, UnfinishedUntilFinishedWhole) {
    struct Case {
        const char* name;
        const char* shown;
        const char* expr;  // the check that fails in the finish, if any
    };
    const Case cases[] = {{"DAY1.LZH", "DAY1.LZH", nullptr},
                          {"D\x1b[2J\xc2\x9b"
                           "1.LZH",
                           "D?[2J?1.LZH", nullptr},
                          {"FULL.LZH", "FULL.LZH", "!ferror(sfp)"},
                          {"MOVED.LZH", "MOVED.LZH", "source unchanged"}};
    const TempFile source("source bytes");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        const TempDir dir;
        const std::string path = dir.path() + "/" + c.name;
        const std::string line = incomplete(dir.path() + "/" + c.shown);
        Writing w(source, path);
        const OpenFilesTracking tracking(&w.s);
        EXPECT_EQ(w.sub.incomplete_line(), line);
        w.sub.write_framing("MARK", 4, "mark");
        EXPECT_EQ(w.sub.outpos(), 4u);
        std::optional<test::FileSizeLimit> full;
        if (c.name == std::string("FULL.LZH")) full.emplace(0);
        if (c.name == std::string("MOVED.LZH")) grow(source);
        const std::optional<CheckFailure> failure = test::failed_check([&] { w.finish(); });
        full.reset();
        if (c.expr == nullptr) {
            EXPECT_FALSE(failure.has_value());
            EXPECT_EQ(w.sub.incomplete_line(), "");
            EXPECT_EQ(read_file(path), "MARK");
        } else {
            ASSERT_TRUE(failure.has_value());
            EXPECT_EQ(failure->expr, c.expr);
            EXPECT_EQ(failure->incomplete, line);
            EXPECT_EQ(w.sub.incomplete_line(), line);
        }
    }
}

// A subfile that cannot be created is named in a line of its own; nothing
// is left to say it is incomplete.
TEST(Subfile, ACreationThatFailsSaysSo) {
    const TempFile source("source bytes");
    const TempDir dir;
    const std::string path = dir.path() + "/DAY1.LZH";
    std::fclose(std::fopen(path.c_str(), "wb"));  // in the way: "wbx" fails
    OpenFiles s;
    const OpenFilesTracking tracking(&s);
    ProgressLine line;
    Subfile sub(s, line);
    const auto [told, failure] = test::told_and_check([&] { sub.begin(path, 0); });
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->expr, "sfp!=NULL");
    EXPECT_EQ(failure->msg, "Unable to open output file\n");
    EXPECT_EQ(failure->incomplete, "");
    EXPECT_EQ(told, "arcut: cannot create \"" + path + "\"\n");
}

// What a subfile is handed before a check fails: blocks on either path, and
// framing through the stream.
struct Handed {
    const char* what;
    std::vector<Block> blocks;  // a mark goes through the stream behind its block
    CopyPath path = CopyPath::fast;
};

// The subfile's bytes once all of c is handed to it.
std::string handed_bytes(const Handed& c, const std::string& source) {
    std::string bytes;
    for (const Block& b : c.blocks)
        bytes += source.substr(b.offset, b.length) + (b.mark ? "MARK" : "");
    return bytes;
}

void hand_over(const Handed& c, Subfile& sub, SourceReader& in) {
    for (const Block& b : c.blocks) {
        in.seek(static_cast<uint32_t>(b.offset));
        SubfileProbe::copy_block(sub, in, b.length, c.path);
        if (b.mark) sub.write_framing("MARK", 4, "mark");
    }
}

// Whichever of the handed bytes still wait when a check fires (gathered, or
// in the stream's buffer) reach the disk, in order, whether the fatal path
// ends the process or an in-process handler unwinds the run; either tells
// the subfile's line first.
TEST(SubfileDeathTest, AFailedCheckLeavesEveryByteHandedToIt) {
    GTEST_FLAG_SET(death_test_style, "fast");
    const std::string bytes = random_bytes(1 << 20, 12);
    const TempFile source(bytes);
    const Handed cases[] = {
        {"one small block, gathered", {{5000, 1000}}},
        {"a full buffer written out, the rest gathered", {{0, 200000}, {300000, 100000}}},
        {"framing in the stream", {{0, 1000, true}}},
        {"framing, then a block gathered behind it", {{0, 1000, true}, {7, 5000}}},
        {"pieces in the stream", {{100, 5000}}, CopyPath::pieces},
    };
    for (const Handed& c : cases) {
        for (bool unwound : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.what << (unwound ? ", unwound" : ", fatal"));
            const TempDir dir;
            const std::string out = dir.path() + "/sub";
            const std::string line = incomplete(out);
            auto fail = [&] {
                Writing w(source, out);
                const OpenFilesTracking tracking(&w.s);
                hand_over(c, w.sub, w.in);
                CHECK(false, "!ferror(fp)", "Read error\n");
            };
            if (unwound) {
                const std::optional<CheckFailure> failure = test::failed_check(fail);
                ASSERT_TRUE(failure.has_value());
                EXPECT_EQ(failure->incomplete, line);
            } else {
                EXPECT_EXIT(fail(), testing::ExitedWithCode(3),
                            testing::StartsWith(line + "\nError ->  !ferror(fp)\nRead error\n"));
            }
            const std::string got = read_file(out);
            const std::string expected = handed_bytes(c, bytes);
            EXPECT_EQ(got.size(), expected.size());
            EXPECT_TRUE(got == expected);
        }
    }
}

// A signal that ends the run while a subfile is written gives back the
// blocks reserved past what reached the disk, says on the standard error
// that the subfile is cut short, and then ends the program as if nothing had
// caught it; once the subfile is whole, it says nothing of it.
TEST(SubfileDeathTest, AnEndingSignalGivesBackTheReservedBlocksAndSaysSo) {
    GTEST_FLAG_SET(death_test_style, "fast");
    const TempFile source("source bytes");
    std::vector<int> sigs = {SIGUSR1, SIGALRM, SIGXCPU};
#if ARCUT_HAVE_SIGRTMIN
    sigs.insert(sigs.end(), {SIGRTMIN, SIGRTMAX - 1});
#endif
    for (int sig : sigs) {
        SCOPED_TRACE(strsignal(sig));
        const TempDir dir;
        const std::string path = dir.path() + "/DAY1.LZH";
        EXPECT_EXIT(
            {
                OpenFiles s;
                ProgressLine line;
                Subfile sub(s, line);
                s.source.open_typed(source.path());
                sub.begin(path, 4 << 20);
                SubfileProbe::write_through(sub);
                sub.write_framing("written", 7, nullptr);
                raise(sig);
                _exit(0);
            },
            testing::KilledBySignal(sig), testing::Eq(incomplete(path)));
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_size, 7);
        EXPECT_LE(st.st_blocks * 512, st.st_blksize);
    }
    const TempDir dir;
    auto end_when_whole = [&] {
        Writing w(source, dir.path() + "/DAY1.LZH");
        w.sub.write_framing("MARK", 4, "mark");
        w.finish();
        raise(SIGTERM);
        _exit(0);
    };
    EXPECT_EXIT(end_when_whole(), testing::KilledBySignal(SIGTERM), testing::Eq(""));
}

// A small file system of its own, for a disk that fills up: tmpfs counts
// every page it gives, so the room left is exact. Needs the right to mount.
class SmallDisk {
public:
    explicit SmallDisk(long bytes) {
        const std::string options = "size=" + std::to_string(bytes);
        mounted_ = mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted_) umount2(dir_.path().c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return mounted_; }
    std::string path(const char* name) const { return dir_.path() + "/" + name; }

    // Fills all but room bytes (a multiple of the page).
    void leave(long room, long size) const {
        FILE* f = std::fopen(path("filler").c_str(), "wb");
        const std::string page(PAGE, 'f');
        for (long left = size - room; left > 0; left -= PAGE) std::fwrite(page.data(), 1, PAGE, f);
        std::fclose(f);
    }

private:
    TempDir dir_;
    bool mounted_ = false;
};

// A full disk met while gathered bytes are written out, at a full buffer or
// when the stream takes over, ends the run with the check of a full piece's
// write and the host's reason; the subfile holds every byte the disk took.
TEST(CopyBlockDeathTest, FullDiskEndsWithThePieceCheck) {
    GTEST_FLAG_SET(death_test_style, "fast");
    constexpr long DISK = 1 << 20;
    const std::string bytes = random_bytes(800000, 5);
    const TempFile source(bytes);
    struct Case {
        long room;
        bool hand_back;  // the stream takes over behind the blocks
    };
    // 50 pages: the first full buffer fails; 70: the write-out behind the blocks.
    for (const Case& c : {Case{50 * PAGE, false}, Case{70 * PAGE, true}}) {
        SCOPED_TRACE(c.room);
        const SmallDisk disk(DISK);
        if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
        disk.leave(c.room, DISK);
        const std::string out = disk.path("sub");
        auto run = [&] {
            Writing w(source, out);
            const Block blocks[] = {{0, 30000}, {500000, 200000}, {40000, 60000}, {300000, 3000}};
            for (const Block& b : blocks) {
                w.in.seek(static_cast<uint32_t>(b.offset));
                w.sub.copy_block(w.in, b.length);
            }
            if (c.hand_back) w.sub.write_framing("", 0, nullptr);
            std::_Exit(0);
        };
        EXPECT_EXIT(run(), testing::ExitedWithCode(3),
                    testing::HasSubstr("fwrite(buffer,1,BUF_SIZ,sfp)==BUF_SIZ\nWrite error\n"
                                       "error: No space left on device\n"));
        const std::string expected =
            bytes.substr(0, 30000) + bytes.substr(500000, 200000) + bytes.substr(40000, 60000);
        EXPECT_TRUE(read_file(out) == expected.substr(0, c.room));
    }
}

}  // namespace
}  // namespace arcut
