/*
 * Checks how planned subfile names are built from the source's name, an optional target prefix and
 * the highest subfile number, and whether one of those names turns out to be the source itself.
 * The tests share one path: an empty temp file gives the source a name and an identity, source_at
 * turns its path into a Source, and prepare_naming sets up the WriteState that the later calls
 * read. The clash tests also open the source, because the guard compares against the identity of
 * the open file and not against its name.
 */
#include "write/subfile_names.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "scan/archive_format.h"
#include "support/checks.h"
#include "support/temp_file.h"

namespace arcut {
namespace {

using test::TempFile;

const std::string WARNING = "  **** Warning: Output filename prefix had to be truncated ****\n";

// The source as the command line leaves it: the path as it opened, its
// last component upper-cased.
Source source_at(const std::string& path, std::optional<std::string> target = std::nullopt) {
    Source src;
    name_source(src, path);
    // Left empty when no target is given, so that the subfiles take their folder and prefix from
    // the source.
    src.target_prefix = std::move(target);
    return src;
}

// Fills in the temp folder, which is known only once the test runs. Only the first {dir} is
// replaced, 5 being its length; text without one comes back as it was.
std::string replace_dir(std::string text, const std::string& dir) {
    const size_t at = text.find("{dir}");
    if (at != std::string::npos) text.replace(at, 5, dir);
    return text;
}

struct NameCase {
    const char* file;                   // the source file's name on disk
    std::optional<std::string> target;  // TargetPrefix; {dir} is the source's folder
    // Must fit in a uint8_t, as the tests narrow it for prepare_naming.
    unsigned maxsub;
    const char* first;  // {dir} is the source's folder
    const char* last;
    // Expected only where a target was given: MONTHLY cut to MONTHL is silent, yet "out/", which
    // borrows the name ACCOUNTS, warns.
    bool warning;
};

// The highest number sets the digits of every name, and prefix and digits together keep to 8
// characters. So longname with 120 subfiles needs 3 digits, keeps 5 letters and starts at
// longn001. The extension comes from the source, upper-cased, even when the target has its own.
TEST(SubfileNames, PrefixWidthAndTruncation) {
    const std::vector<NameCase> cases = {
        {"month.lzh", {}, 9, "{dir}/MONTH1.LZH", "{dir}/MONTH9.LZH", false},
        {"MONTH.LZH", {}, 10, "{dir}/MONTH01.LZH", "{dir}/MONTH10.LZH", false},
        {"MONTH.LZH", {}, 12, "{dir}/MONTH01.LZH", "{dir}/MONTH12.LZH", false},
        {"MONTH.LZH", {}, 100, "{dir}/MONTH001.LZH", "{dir}/MONTH100.LZH", false},
        {"MONTH.LZH", {}, 254, "{dir}/MONTH001.LZH", "{dir}/MONTH254.LZH", false},
        {"MONTHLY.LZH", {}, 12, "{dir}/MONTHL01.LZH", "{dir}/MONTHL12.LZH", false},
        {"ACCOUNTS.ZIP", {}, 2, "{dir}/ACCOUNT1.ZIP", "{dir}/ACCOUNT2.ZIP", false},
        {"MONTH.LZH", "day", 3, "day1.LZH", "day3.LZH", false},
        {"MONTH.LZH", "longname", 5, "longnam1.LZH", "longnam5.LZH", true},
        {"MONTH.LZH", "longname", 120, "longn001.LZH", "longn120.LZH", true},
        {"MONTH.LZH", "LongName", 9, "LongNam1.LZH", "LongNam9.LZH", true},
        {"ACCOUNTS.ZIP", "out/", 5, "out/ACCOUNT1.ZIP", "out/ACCOUNT5.ZIP", true},
        {"MONTH.ZIP", "out.txt", 2, "out1.ZIP", "out2.ZIP", false},
        {"MONTH.LZH", "{dir}/sub/day", 2, "{dir}/sub/day1.LZH", "{dir}/sub/day2.LZH", false},
        {"MONTH.LZH", "sub/verylongprefix", 2, "sub/verylon1.LZH", "sub/verylon2.LZH", true},
        {"month.arj", "../x", 99, "../x01.ARJ", "../x99.ARJ", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.target.value_or("(none)") + " " +
                     std::to_string(c.maxsub));
        const TempFile file("", c.file);
        std::optional<std::string> target = c.target;
        if (target) target = replace_dir(*target, file.dir());
        const Source src = source_at(file.path(), target);
        WriteState w;
        // The capture ends before the expectations, so that their failure messages still reach the
        // terminal.
        testing::internal::CaptureStdout();
        prepare_naming(w, src, static_cast<uint8_t>(c.maxsub));
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(subfile_path(w, src, 1), replace_dir(c.first, file.dir()));
        EXPECT_EQ(subfile_path(w, src, c.maxsub), replace_dir(c.last, file.dir()));
        // Compares the whole output, so a case without a warning must print nothing at all.
        EXPECT_EQ(out, c.warning ? WARNING : "");
    }
}

TEST(SubfileNames, PlannedSubfileThatIsTheSourceIsFound) {
    struct Clash {
        const char* file;
        std::optional<std::string> target;
        unsigned maxsub;
        std::optional<std::string> clash;  // {dir} is the source's folder
    };
    // The width decides the first pair: 5 subfiles leave room for MONTHLY and 1, which is the
    // source, while 10 shorten the prefix to MONTHL. The DAY3 pair shows that the highest number
    // itself is checked and nothing beyond it.
    const std::vector<Clash> cases = {
        {"MONTHLY1.LZH", {}, 5, "{dir}/MONTHLY1.LZH"},
        {"MONTHLY1.LZH", {}, 10, {}},  // MONTHL01.LZH and on
        {"DAY1.LZH", "{dir}/DAY", 3, "{dir}/DAY1.LZH"},
        {"DAY3.LZH", "{dir}/DAY", 3, "{dir}/DAY3.LZH"},
        {"DAY3.LZH", "{dir}/DAY", 2, {}},
        {"day1.lzh", "{dir}/day", 2, {}},  // the subfile is day1.LZH, another file
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.maxsub));
        const TempFile file("", c.file);
        std::optional<std::string> target = c.target;
        if (target) target = replace_dir(*target, file.dir());
        const Source src = source_at(file.path(), target);
        WriteState w;
        prepare_naming(w, src, static_cast<uint8_t>(c.maxsub));
        SourceFile source;
        ASSERT_TRUE(source.open_typed(file.path()));
        // A marker value: if the guard's lookups leaked their own errno, the check after the call
        // would see it.
        errno = EXDEV;
        const SourceClash guard =
            subfile_that_is_source(w, src, static_cast<uint8_t>(c.maxsub), source.identity());
        EXPECT_EQ(errno, EXDEV);
        if (c.clash) {
            EXPECT_EQ(guard.outcome, SourceClash::Outcome::clash);
            EXPECT_EQ(guard.path, replace_dir(*c.clash, file.dir()));
        } else {
            EXPECT_EQ(guard.outcome, SourceClash::Outcome::clear) << guard.path;
        }
    }
}

// A guard that cannot tell must not let the run replace the source unasked.
TEST(SubfileNames, GuardThatCannotTellRefuses) {
    const TempFile file("", "DAY1.LZH");
    const std::string loop = file.dir() + "/loop";
    // The link's target is relative to its own folder, so it points at itself and any path through
    // it fails with ELOOP.
    ASSERT_EQ(symlink("loop", loop.c_str()), 0);
    const Source src = source_at(file.path(), loop + "/DAY");
    WriteState w;
    prepare_naming(w, src, 3);
    SourceFile source;
    ASSERT_TRUE(source.open_typed(file.path()));
    errno = EXDEV;
    const SourceClash guard = subfile_that_is_source(w, src, 3, source.identity());
    EXPECT_EQ(errno, EXDEV);
    EXPECT_EQ(guard.outcome, SourceClash::Outcome::unknown_subfile);
    EXPECT_EQ(guard.path, loop + "/DAY1.LZH");
    // The reason has to travel in the result, since errno is back at its earlier value by now.
    EXPECT_EQ(guard.error, ELOOP);
}

}  // namespace
}  // namespace arcut
