// A run ended in-process by a failed CHECK (as the fuzz targets end it) must
// leave the unfinished subfile as the fatal path does: with every byte that
// was handed to it, written out while its stream buffer still lived.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "driver/run.h"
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
// bytes still waiting when the check fires now lie past what the disk takes.)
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

}  // namespace
}  // namespace arcut
