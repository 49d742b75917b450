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
        EXPECT_EQ(parts.dir, c.dir);
        EXPECT_EQ(parts.name, c.name);
        EXPECT_EQ(parts.ext, c.ext);
        EXPECT_EQ(parts.dir.empty(), *c.dir == '\0');
    }
}

// The words of the remedies' paths: nothing is cut, and "." and ".." are
// components like any other.
TEST(PathWords, SplitSamples) {
    const std::pair<const char*, const char*> cases[] = {
        // path, then its dir|base|stem|ext
        {"averylongname.lzhx", "|averylongname.lzhx|averylongname|.lzhx"},
        {"in box/a.b.c", "in box/|a.b.c|a.b|.c"},
        {"/data/month", "/data/|month|month|"},
        {"dir/", "dir/|||"},
        {"d.x/.hidden", "d.x/|.hidden||.hidden"},
        {"dir/..", "dir/|..|.|."},
        {"", "|||"},
    };
    for (const auto& [path, words] : cases) {
        SCOPED_TRACE(path);
        const PathWords w = path_words(path);
        EXPECT_EQ(w.dir + '|' + w.base + '|' + w.stem + '|' + w.ext, words);
    }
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
