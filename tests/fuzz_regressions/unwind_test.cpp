// A run ended in-process by a failed CHECK (as the fuzz targets end it) must
// leave the unfinished subfile as the fatal path does: with every byte that
// was handed to it, written out while its stream buffer still lived.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "driver/run.h"
#include "support/checks.h"
#include "support/temp_file.h"

namespace arcut {
namespace {

namespace fs = std::filesystem;

std::string fixture(const char* kind, const char* name) {
    return test::read_file(
        (fs::path(__FILE__).parent_path().parent_path() / "fixtures" / kind / name).string());
}

class InDir {
public:
    explicit InDir(const std::string& dir) : previous_(fs::current_path()) {
        fs::current_path(dir);
    }
    ~InDir() { fs::current_path(previous_); }
    InDir(const InDir&) = delete;
    InDir& operator=(const InDir&) = delete;

private:
    fs::path previous_;
};

void write_file(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    ASSERT_EQ(std::fclose(f), 0);
}

// varied.lzh at a limit of 13000: SRC1.LZH holds 12912 bytes, SRC2.LZH is
// planned to hold 12970, and no file may grow past 12950, so the second
// subfile's write fails. (A source cut short, which once ended such a run in
// the copy's read check, is refused by the scan before any subfile: the
// bytes still waiting when the check fires now lie past what the disk takes;
// the next test fails a read of the source instead.)
TEST(UnwoundRun, UnfinishedSubfileKeepsTheBytesWrittenToIt) {
    const std::string source = fixture("lzh", "varied.lzh");
    test::TempDir dir;
    const InDir in(dir.path());
    write_file("SRC.LZH", source);
    const char* argv[] = {"arcut", "SRC.LZH", "13000", nullptr};
    {
        const test::FileSizeLimit limit(12950);
        test::CheckCatcher catcher;
        try {
            run(3, argv);
            FAIL() << "the run should end in a write CHECK";
        } catch (const test::CheckFailure& failure) {
            EXPECT_EQ(failure.msg, "Write error\n") << failure.expr;
            EXPECT_EQ(failure.incomplete, "\narcut: \"SRC2.LZH\" is incomplete; remove it\n");
        }
    }
    // SRC1: rand12k.bin, docs/readme.txt; SRC2 begins with text20k.txt.
    EXPECT_TRUE(test::read_file("SRC1.LZH") ==
                source.substr(5930, 12331) + source.substr(23840, 580) + '\0');
    const std::string unfinished = test::read_file("SRC2.LZH");
    EXPECT_EQ(unfinished.size(), 12950u);
    EXPECT_TRUE(unfinished.substr(0, 5579) == source.substr(18261, 5579))
        << "SRC2.LZH does not begin with text20k.txt; it begins "
        << testing::PrintToString(unfinished.substr(0, 16));
    EXPECT_EQ(test::read_file("SRC.LZH"), source);
}

// Where the central header of the member name starts in bytes, a ZIP
// archive's; npos where there is none.
size_t central_header(const std::string& bytes, const std::string& name) {
    for (size_t at = 0; (at = bytes.find("PK\x01\x02", at)) != std::string::npos; ++at) {
        const size_t length = static_cast<unsigned char>(bytes[at + 28]) |
                              static_cast<unsigned char>(bytes[at + 29]) << 8;
        if (bytes.compare(at + 46, length, name) == 0) return at;
    }
    return std::string::npos;
}

// varied.zip at a limit of 13000: SRC1.ZIP holds rand12k.bin, tiny.txt and
// docs/, their central headers in that order. The source's read fails at
// tiny.txt's central header, so that rand12k.bin's, copied through the
// stream, still waits in its buffer when the check fires: the unfinished
// subfile holds it behind the three members, as the same cut without the
// failure writes them.
TEST(UnwoundRun, UnfinishedSubfileKeepsTheBytesInItsStreamBuffer) {
#if !ARCUT_FAIL_READ_LINKED
    GTEST_SKIP() << "no failing reads linked in (support/fail_read.c)";
#endif
    const std::string source = fixture("zip", "varied.zip");
    const char* argv[] = {"arcut", "SRC.ZIP", "13000", nullptr};
    test::TempDir whole_dir;
    std::string whole;
    {
        const InDir in(whole_dir.path());
        write_file("SRC.ZIP", source);
        ASSERT_EQ(run(3, argv), 0);
        whole = test::read_file("SRC1.ZIP");
    }
    const size_t kept = central_header(whole, "tiny.txt");
    ASSERT_NE(kept, std::string::npos);
    ASSERT_LT(central_header(whole, "rand12k.bin"), kept);
    test::TempDir dir;
    const InDir in(dir.path());
    write_file("SRC.ZIP", source);
    setenv("FAIL_READ_PATH", "SRC.ZIP", 1);
    setenv("FAIL_READ_OFFSET", std::to_string(central_header(source, "tiny.txt")).c_str(), 1);
    const std::optional<test::CheckFailure> failure = test::failed_check([&] { run(3, argv); });
    unsetenv("FAIL_READ_PATH");
    unsetenv("FAIL_READ_OFFSET");
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->expr, "fread(buffer,1,42,fp)==42");
    EXPECT_EQ(failure->msg, "Read error\n");
    EXPECT_EQ(failure->incomplete, "\narcut: \"SRC1.ZIP\" is incomplete; remove it\n");
    const std::string unfinished = test::read_file("SRC1.ZIP");
    EXPECT_EQ(unfinished.size(), kept);
    EXPECT_TRUE(unfinished == whole.substr(0, kept));
    EXPECT_EQ(test::read_file("SRC.ZIP"), source);
}

}  // namespace
}  // namespace arcut
