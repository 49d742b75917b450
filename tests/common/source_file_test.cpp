#include "common/source_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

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
    const SourceFile::Changes seen = source.changes();
    EXPECT_TRUE(seen.same);
    EXPECT_FALSE(seen.written);
    EXPECT_FALSE(seen.writers);
    EXPECT_EQ(source.close(), 0);
}

TEST(SourceFile, AReopenFindsItGoneOrChanged) {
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
        source.reopen();
        const SourceFile::Changes seen = source.changes();
        EXPECT_FALSE(seen.same);
        EXPECT_FALSE(seen.written);
    }
}

}  // namespace
}  // namespace arcut
