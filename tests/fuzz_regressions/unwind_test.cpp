// A run ended in-process by a failed CHECK (as the fuzz targets end it) must
// leave the unfinished subfile as the fatal path does: with every byte that
// was handed to it, written out while its stream buffer still lived.
#include <gtest/gtest.h>
#include <malloc.h>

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

// varied.lzh cut 4000 bytes into text20k.txt (header at 18261): at a limit of
// 13000 the second subfile gets one full piece of it, then the read fails.
TEST(UnwoundRun, UnfinishedSubfileKeepsTheBytesWrittenToIt) {
    const std::string source = fixture("lzh", "varied.lzh").substr(0, 22261);
    test::TempDir dir;
    const InDir in(dir.path());
    write_file("SRC.LZH", source);
    const char* argv[] = {"arcut", "SRC.LZH", "13000", nullptr};
    // Freed memory is overwritten at once (glibc's allocator; the sanitizers'
    // ignore this), so bytes flushed from a released buffer show as 0x5A ('Z').
    mallopt(M_PERTURB, 0x5A);
    {
        test::CheckCatcher catcher;
        try {
            run(3, argv);
            FAIL() << "the run should end in a read CHECK";
        } catch (const test::CheckFailure& failure) {
            EXPECT_EQ(failure.expr, "fread(buffer,1,BUF_SIZ,fp)==BUF_SIZ");
            EXPECT_EQ(failure.msg, "Read error\n");
            EXPECT_EQ(failure.incomplete, "\narcut: \"SRC2.LZH\" is incomplete; remove it\n");
        }
    }
    mallopt(M_PERTURB, 0);
    EXPECT_EQ(test::read_file("SRC1.LZH").size(), 12449u);
    const std::string unfinished = test::read_file("SRC2.LZH");
    EXPECT_EQ(unfinished.size(), 2048u);
    EXPECT_TRUE(unfinished == source.substr(18261, 2048))
        << "SRC2.LZH does not hold the first 2048 bytes of text20k.txt; it begins "
        << testing::PrintToString(unfinished.substr(0, 16));
    EXPECT_EQ(test::read_file("SRC.LZH"), source);
}

}  // namespace
}  // namespace arcut
