#include "common/check.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "common/open_files.h"
#include "support/checks.h"
#include "support/temp_file.h"

namespace arcut {
namespace {

using testing::Eq;
using testing::ExitedWithCode;

constexpr const char* ABNORMAL = "Abnormal program termination\r\n";

// The child of a death test must see the parent's temporary paths.
class CheckDeathTest : public testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "fast"); }
};

void fail_with_errno(int number) {
    errno = number;
    CHECK(1 + 1 == 3, "fp!=NULL", "Could not open source file\n");
}

TEST_F(CheckDeathTest, ReportNamesTheSavedErrorNumber) {
    struct Case {
        int number;
        const char* text;
    };
    const Case cases[] = {
        {0, "Error 0"},
        {ENOENT, "No such file or directory"},
        {EISDIR, "Is a directory"},
        {4000, "Unknown error"},  // no text on this host
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string report =
            std::string("\nError ->  fp!=NULL\nCould not open source file\n") + "error: " + c.text +
            "\n" + ABNORMAL;
        EXPECT_EXIT(fail_with_errno(c.number), ExitedWithCode(3), Eq(report));
    }
}

TEST_F(CheckDeathTest, MessageAndExpressionAreWrittenUnformatted) {
    auto fail = [] {
        errno = 0;
        CHECK(false, "!strncmp(temp,\"-lh\",3)", "100% \"Unable\" %s\n");
    };
    EXPECT_EXIT(fail(), ExitedWithCode(3),
                Eq(std::string("\nError ->  !strncmp(temp,\"-lh\",3)\n100% \"Unable\" %s\n"
                               "error: Error 0\n") +
                   ABNORMAL));
}

// A line printed just before the check must not be lost in the buffer of a
// standard output that is a file or a pipe, and must come before the report.
TEST_F(CheckDeathTest, StandardOutputIsFlushedBeforeTheReport) {
    test::TempDir dir;
    const std::string path = dir.path() + "/screen";
    auto fail = [&path] {
        std::fflush(stdout);
        std::fflush(stderr);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, STDOUT_FILENO);
        dup2(fd, STDERR_FILENO);
        std::setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
        std::printf("Can't create more than 254 subfiles!\n");
        errno = 0;
        CHECK(false, "subfile<=254", "Target file size too small - Use a larger target size\n");
    };
    EXPECT_EXIT(fail(), ExitedWithCode(3), Eq(""));
    std::string screen = test::read_file(path);
    // When this test binary itself runs on a terminal, the cursor reset goes there too.
    for (size_t at; (at = screen.find("\x1b[?25h")) != std::string::npos;) screen.erase(at, 6);
    EXPECT_EQ(screen, std::string("Can't create more than 254 subfiles!\n"
                                  "\nError ->  subfile<=254\n"
                                  "Target file size too small - Use a larger target size\n"
                                  "error: Error 0\n") +
                          ABNORMAL);
}

// The owner of a subfile stream, as the writer's: it closes the stream with
// the buffer it gave it, and says whether the subfile is unfinished.
struct BufferedSubfile final : UnfinishedCloser {
    FILE* sfp = nullptr;
    char buf[32760];
    std::string_view line;
    void close_unfinished() override {
        if (sfp != nullptr) std::fclose(sfp);
        sfp = nullptr;
    }
    std::string_view incomplete_line() const override { return line; }
};

constexpr const char* WRITE_REPORT =
    "\nError ->  fwrite(buffer,1,BUF_SIZ,sfp)==BUF_SIZ\nWrite error\nerror: Error 0\n";

// An unfinished subfile keeps every byte handed to its stream, and its line
// comes just before the report; a subfile closed whole has none.
TEST_F(CheckDeathTest, TrackedStreamsReachTheDisk) {
    test::TempFile source("source bytes");
    const std::string sub = source.dir() + "/DAY2.LZH";
    for (const char* line : {"\narcut: \"DAY2.LZH\" is incomplete; remove it\n", ""}) {
        SCOPED_TRACE(line);
        auto fail = [&] {
            static OpenFiles s;
            static BufferedSubfile subfile;
            s.source.open_typed(source.path());
            subfile.sfp = std::fopen(sub.c_str(), "wb");
            std::setvbuf(subfile.sfp, subfile.buf, _IOFBF, sizeof subfile.buf);
            std::fputs("half a subfile", subfile.sfp);
            subfile.line = line;
            s.subfile = &subfile;
            const OpenFilesTracking tracking(&s);
            errno = 0;
            CHECK(false, "fwrite(buffer,1,BUF_SIZ,sfp)==BUF_SIZ", "Write error\n");
        };
        EXPECT_EXIT(fail(), ExitedWithCode(3), Eq(std::string(line) + WRITE_REPORT + ABNORMAL));
        EXPECT_EQ(test::read_file(sub), "half a subfile");
    }
}

// A handler of an in-process caller finds the same line while it runs.
TEST(Check, AnotherHandlerFindsTheUnfinishedSubfilesLine) {
    OpenFiles s;
    BufferedSubfile subfile;
    subfile.line = "\narcut: \"DAY2.LZH\" is incomplete; remove it\n";
    EXPECT_EQ(unfinished_subfile_line(), "");
    const OpenFilesTracking tracking(&s);
    EXPECT_EQ(unfinished_subfile_line(), "");
    s.subfile = &subfile;
    const std::optional<test::CheckFailure> failure =
        test::failed_check([] { CHECK(false, "!ferror(sfp)", "Write error\n"); });
    s.subfile = nullptr;
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->incomplete, "\narcut: \"DAY2.LZH\" is incomplete; remove it\n");
}

TEST(Check, HoldingConditionDoesNothing) {
    test::CheckCatcher catcher;
    int evaluated = 0;
    EXPECT_NO_THROW(CHECK(++evaluated == 1, "x", "y\n"));
    EXPECT_EQ(evaluated, 1);
}

}  // namespace
}  // namespace arcut
