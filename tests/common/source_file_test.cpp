#include "common/source_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "common/check.h"
#include "platform/source_lease.h"
#include "support/checks.h"
#include "support/temp_file.h"

namespace arcut {
namespace {

using test::TempDir;
using test::TempFile;

// A name without extension takes the first completion under which a regular
// file opens; where none does, the last resort .ZIP, with the error of its
// open. A name with an extension is taken as it is.
TEST(SourceFile, CompletesANameWithoutExtension) {
    struct Case {
        std::vector<std::string> files;  // made in a fresh folder; a trailing / a directory
        const char* typed;
        const char* opened;  // nullptr: none
        bool none_opened;
    };
    const std::vector<Case> cases = {
        {{"a.zip", "a.lzh"}, "a", "a.lzh", false},
        {{"a.zip", "a.arj"}, "a", "a.arj", false},
        {{"a.LZH/", "a.zip"}, "a", "a.zip", false},
        {{"a.lzh"}, "a.lzh", "a.lzh", false},
        {{"a"}, "a", nullptr, true},
        {{"a.lzh"}, "b.lzh", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed + std::string(" among ") + c.files.front());
        const TempDir dir;
        for (const std::string& name : c.files) {
            const std::string path = dir.path() + "/" + name;
            if (name.back() == '/') {
                ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
            } else {
                std::FILE* f = std::fopen(path.c_str(), "wb");
                ASSERT_NE(f, nullptr);
                std::fclose(f);
            }
        }
        SourceFile source;
        errno = 0;
        const bool opened = source.open_typed(dir.path() + "/" + c.typed);
        EXPECT_EQ(opened, c.opened != nullptr);
        EXPECT_EQ(source.none_opened(), c.none_opened);
        if (c.opened != nullptr) {
            EXPECT_EQ(source.name(), dir.path() + "/" + c.opened);
            EXPECT_NE(source.stream(), nullptr);
        } else {
            EXPECT_EQ(errno, ENOENT);
            EXPECT_EQ(source.name(), dir.path() + "/" + c.typed + (c.none_opened ? ".ZIP" : ""));
        }
    }
}

TEST(SourceFile, ReopenedAsItWasForTheCopy) {
    const TempFile file("first state", "MONTH.LZH");
    SourceFile source;
    ASSERT_TRUE(source.open_typed(file.path()));
    source.close_after_scan();
    EXPECT_EQ(source.stream(), nullptr);
    EXPECT_EQ(source.descriptor(), -1);  // no stream to ask between the scan and the copy
    source.reopen();
    char bytes[6] = {};
    EXPECT_EQ(pread(source.descriptor(), bytes, 5, 0), 5);
    EXPECT_STREQ(bytes, "first");
    source.check_unchanged();
    EXPECT_EQ(source.close(), 0);
}

TEST(SourceFile, AReopenThatFindsItGoneOrChangedIsACheck) {
    for (const bool gone : {true, false}) {
        SCOPED_TRACE(gone ? "gone" : "changed");
        const TempFile file("first state", "MONTH.LZH");
        SourceFile source;
        ASSERT_TRUE(source.open_typed(file.path()));
        source.close_after_scan();
        if (gone) {
            ASSERT_EQ(unlink(file.path().c_str()), 0);
            test::expect_check([&] { source.reopen(); }, "fp!=NULL",
                               "\"Unable to open source file\"\n");
            continue;
        }
        end_source_lease();  // the appending open is no writer to tell of here
        std::FILE* f = std::fopen(file.path().c_str(), "ab");
        ASSERT_NE(f, nullptr);
        std::fputs(" and more", f);
        std::fclose(f);
        const auto [told, failure] = test::told_and_check([&] { source.reopen(); });
        EXPECT_EQ(told, "");
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->expr, "source unchanged");
    }
}

int errno_told = -1;

[[noreturn]] void note_errno(const char*, const char*, int saved_errno) {
    errno_told = saved_errno;
    throw saved_errno;
}

// The check of a changed source is the program's own, after no failed call:
// its report says "Error 0", not what the trial opens of a name without its
// extension left. The reopen's own check keeps the error as it stands.
TEST(SourceFile, TheChangeReportNamesNoErrorOfAnEarlierCall) {
    const TempDir dir;
    const std::string path = dir.path() + "/MONTH.ZIP";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("first state", f);
    std::fclose(f);
    for (const bool gone : {false, true}) {
        SCOPED_TRACE(gone ? "gone" : "changed");
        SourceFile source;
        errno = 0;
        ASSERT_TRUE(source.open_typed(dir.path() + "/MONTH"));
        ASSERT_EQ(errno, ENOENT);  // MONTH.LZH and the others before MONTH.ZIP
        source.close_after_scan();
        end_source_lease();  // the change below is the times' to tell
        if (gone) {
            ASSERT_EQ(rename(path.c_str(), (path + ".away").c_str()), 0);
        } else {
            f = std::fopen(path.c_str(), "ab");
            ASSERT_NE(f, nullptr);
            std::fputs(" and more", f);
            std::fclose(f);
        }
        errno = ENOENT;
        errno_told = -1;
        const FatalHandler before = set_fatal_handler(note_errno);
        EXPECT_THROW(source.reopen(), int);
        set_fatal_handler(before);
        EXPECT_EQ(errno_told, gone ? ENOENT : 0);
    }
}

// Under a lease, an open for writing alone ends the run at the next check,
// with its line first, though it changed nothing that the times show.
TEST(SourceFile, AnOpenForWritingUnderTheLeaseIsAChange) {
    const TempFile file("first state", "MONTH.ZIP");
    {
        const int probe = open(file.path().c_str(), O_RDONLY);
        const LeaseTaken taken = take_source_lease(probe);
        end_source_lease();
        close(probe);
        if (taken != LeaseTaken::held) GTEST_SKIP() << "no read leases here";
    }
    SourceFile source;
    ASSERT_TRUE(source.open_typed(file.path()));
    source.close_after_scan();
    const pid_t pid = fork();
    if (pid == 0) _exit(open(file.path().c_str(), O_WRONLY) >= 0 ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(status, 0);
    const auto [told, failure] = test::told_and_check([&] { source.reopen(); });
    EXPECT_EQ(told, "arcut: \"" + file.path() +
                        "\" was opened for writing by another process during the cut\n");
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->expr, "source unchanged");
    EXPECT_EQ(failure->msg, "Source file changed while it was being cut\n");
}

}  // namespace
}  // namespace arcut
