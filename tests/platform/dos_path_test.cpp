#include "platform/dos_path.h"

#include <gtest/gtest.h>

#include <string>

namespace arcut {
namespace {

struct SplitCase {
    const char* path;
    const char* dir;
    const char* name;
    const char* ext;
};

// The split decides whether a source name is completed, what the default
// prefix is, whether a TargetPrefix names a file, and the subfile extension.
TEST(DosPath, SplitSamples) {
    const SplitCase cases[] = {
        {"month", "", "month", ""},
        {"month.lzh", "", "month", ".lzh"},
        {"DATA.ZIPX", "", "DATA", ".ZIP"},              // extension cut to a dot and 3
        {"averylongname.arj", "", "averylon", ".arj"},  // name cut to 8
        {"exactly8.zip", "", "exactly8", ".zip"},
        {"a.b.c", "", "a.b", ".c"},                 // the last dot starts the extension
        {"archive.tar.gz", "", "archive.", ".gz"},  // name cut after the inner dot
        {"month.", "", "month", "."},               // a bare dot is an extension
        {"dir/", "dir/", "", ""},
        {"dir/month", "dir/", "month", ""},
        {"d.x/month", "d.x/", "month", ""},  // a dot in a directory is no extension
        {"/data/arc/month.lzh", "/data/arc/", "month", ".lzh"},
        {"/archive", "/", "archive", ""},
        {".", "./", "", ""},
        {"..", "../", "", ""},
        {"dir/..", "dir/../", "", ""},
        {".hidden", "", "", ".hid"},
        {"", "", "", ""},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.path);
        const DosPath parts = split_path(c.path);
        EXPECT_EQ(parts.drive, "");
        EXPECT_EQ(parts.dir, c.dir);
        EXPECT_EQ(parts.name, c.name);
        EXPECT_EQ(parts.ext, c.ext);
        EXPECT_EQ(parts.dir.empty(), *c.dir == '\0');
        EXPECT_EQ(parts.has_name(), *c.name != '\0');
        EXPECT_EQ(parts.has_ext(), *c.ext != '\0');
    }
}

TEST(DosPath, MergeAddsTheSlashOnlyWhereMissing) {
    struct MergeCase {
        const char* dir;
        const char* name;
        const char* ext;
        const char* path;
    };
    const MergeCase cases[] = {
        {"", "DAY", "", "DAY"},           {"", "day", ".LZH", "day.LZH"},
        {"out", "DAY", "", "out/DAY"},    {"out/", "DAY", "", "out/DAY"},
        {"/", "archive", "", "/archive"}, {"a/b", "MONTH", ".ZIP", "a/b/MONTH.ZIP"},
        {"./", "x", "", "./x"},
    };
    for (const MergeCase& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(merge_path("", c.dir, c.name, c.ext), c.path);
    }
}

TEST(DosPath, SplitThenMergeGivesTheShortName) {
    const DosPath parts = split_path("some/dir/averylongname.lzhx");
    EXPECT_EQ(merge_path(parts.drive, parts.dir, parts.name, parts.ext), "some/dir/averylon.lzh");
}

TEST(DosPath, UpperCasesOnlyTheLastComponent) {
    const std::pair<const char*, const char*> cases[] = {
        {"month.lzh", "MONTH.LZH"},
        {"dir/month.lzh", "dir/MONTH.LZH"},
        {"Mixed/Sub/MonTh.Zip", "Mixed/Sub/MONTH.ZIP"},
        {"dir/", "dir/"},
        {"a-z_09.~x", "A-Z_09.~X"},
        {"caf\xc3\xa9.arj", "CAF\xc3\xa9.ARJ"},  // only a to z change
    };
    for (const auto& [typed, upper] : cases) {
        SCOPED_TRACE(typed);
        EXPECT_EQ(upper_last_component(typed), upper);
    }
}

}  // namespace
}  // namespace arcut
