#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "scan/archive_format.h"
#include "support/working_folder.h"
#include "write/own_lines.h"
#include "write/subfile_names.h"

namespace arcut {
namespace {

using test::WorkingFolder;

// The source as the command line leaves it, and the subfiles' names fixed
// for maxsub of them.
struct Cut {
    Source src;
    FileIdentity identity;
    WriteState w;
};

Cut cut_of(const std::string& path, std::optional<std::string> target, unsigned maxsub) {
    Cut cut;
    Source& src = cut.src;
    name_source(src, path);
    src.target_prefix = std::move(target);
    if (FILE* fp = open_source_file(path.c_str(), &cut.identity)) std::fclose(fp);
    testing::internal::CaptureStdout();  // a truncated prefix's warning
    prepare_naming(cut.w, src, static_cast<SubfileNumber>(maxsub));
    testing::internal::GetCapturedStdout();
    return cut;
}

std::string told_earlier(const Cut& cut, unsigned written) {
    testing::internal::CaptureStderr();
    tell_earlier_cut(earlier_subfiles(cut.w, cut.src, cut.identity, written));
    return testing::internal::GetCapturedStderr();
}

struct ListingCase {
    const char* what;
    const char* source;
    std::optional<std::string> target;
    unsigned maxsub, written;
    std::vector<std::string> files;  // made beside the source; "sub/" is made
    std::string line;                // "" for none
};

const std::string ONE = "arcut: 1 file of an earlier cut is no part of this one: ";
const std::string MANY = " files of an earlier cut are no part of this one: ";

const ListingCase LISTINGS[] = {
    {"nothing but the source", "MONTH.LZH", {}, 9, 3, {}, ""},
    {"this run's subfiles are not listed, a later number is",
     "MONTH.LZH",
     {},
     9,
     2,
     {"MONTH1.LZH", "MONTH2.LZH", "MONTH3.LZH"},
     ONE + "\"MONTH3.LZH\"\n"},
    {"every width, in order of width and number",
     "MONTH.LZH",
     {},
     9,
     9,
     {"MONTH9.LZH", "MONTH100.LZH", "MONTH12.LZH", "MONTH001.LZH", "MONTH01.LZH"},
     "arcut: 4" + MANY + "\"MONTH01.LZH\" \"MONTH12.LZH\" \"MONTH001.LZH\" \"MONTH100.LZH\"\n"},
    {"another width is another cut's, whatever its number",
     "MONTH.LZH",
     {},
     12,
     12,
     {"MONTH1.LZH", "MONTH12.LZH", "MONTH13.LZH"},
     "arcut: 2" + MANY + "\"MONTH1.LZH\" \"MONTH13.LZH\"\n"},
    {"no subfile's number, extension or prefix",
     "MONTH.LZH",
     {},
     9,
     0,
     {"MONTH0.LZH", "MONTH00.LZH", "MONTH000.LZH", "MONTH255.LZH", "MONTH999.LZH", "MONTH1234.LZH",
      "MONTHa.LZH", "MONTH-1.LZH", "MONTH 1.LZH", "MONTH1.ARJ", "MONTH1.LZH.bak", "XMONTH1.LZH",
      "MONTH1LZH", "MONTH254.LZH"},
     ONE + "\"MONTH254.LZH\"\n"},
    {"case counts: the subfiles' names are upper case",
     "month.lzh",
     {},
     9,
     0,
     {"month1.lzh", "MONTH2.lzh", "Month3.LZH", "MONTH4.LZH"},
     ONE + "\"MONTH4.LZH\"\n"},
    {"the prefix as cut for each width",
     "MONTHLY.LZH",
     {},
     9,
     1,
     {"MONTHLY2.LZH", "MONTHL02.LZH", "MONTH002.LZH", "MONTHLY02.LZH", "MONTHL002.LZH"},
     "arcut: 3" + MANY + "\"MONTHLY2.LZH\" \"MONTHL02.LZH\" \"MONTH002.LZH\"\n"},
    // ABCDEF12 is ABCDEF1 with 2 and ABCDEF with 12: this run's 2 is no other cut's 12.
    {"a prefix that ends in a digit",
     "ABCDEF1.ZIP",
     {},
     9,
     2,
     {"ABCDEF12.ZIP", "ABCDEF13.ZIP"},
     ONE + "\"ABCDEF13.ZIP\"\n"},
    {"the TargetPrefix's folder, not the source's",
     "MONTH.LZH",
     "sub/DAY",
     9,
     0,
     {"sub/DAY1.LZH", "DAY2.LZH", "sub/DAY3.ARJ"},
     ONE + "\"sub/DAY1.LZH\"\n"},
    // Bytes past 0x7F stay as they are; only a-z are upper-cased, so É is
    // not é; at width 3 the prefix is cut inside a character, and a raw C1
    // control is shown as '?'.
    {"names past 0x7F",
     "d\xc3\xa9j\xc3\xa0.lzh",
     {},
     9,
     1,
     {"D\xc3\xa9J\xc3\xa0"
      "2.LZH",
      "D\xc3\x89J\xc3\xa0"
      "3.LZH",
      "D\xc3\xa9J\xc3"
      "001.LZH",
      "D\xc3\xa9J\xc3\xa0"
      "\x85"
      "4.LZH"},
     "arcut: 2" + MANY +
         "\"D\xc3\xa9J\xc3\xa0"
         "2.LZH\" \"D\xc3\xa9J\xc3"
         "001.LZH\"\n"},
    {"a raw C1 control in the prefix is shown as '?'",
     "x\x85y.lzh",
     {},
     9,
     0,
     {"X\x85Y1.LZH"},
     ONE + "\"X?Y1.LZH\"\n"},
};

TEST(EarlierCut, WhichFilesAreListed) {
    for (const ListingCase& c : LISTINGS) {
        SCOPED_TRACE(c.what);
        const WorkingFolder folder;
        ASSERT_EQ(mkdir("sub", 0777), 0);
        WorkingFolder::make(c.source, "source");
        for (const std::string& name : c.files) WorkingFolder::make(name, "old");
        EXPECT_EQ(told_earlier(cut_of(c.source, c.target, c.maxsub), c.written), c.line);
    }
}

// Under its own name, a hard link or a symbolic link, the source is never
// one of an earlier cut's subfiles; a copy of it is.
TEST(EarlierCut, TheSourceIsNeverListed) {
    const WorkingFolder folder;
    WorkingFolder::make("DAY3.LZH", "source");
    ASSERT_EQ(link("DAY3.LZH", "DAY4.LZH"), 0);
    ASSERT_EQ(symlink("DAY3.LZH", "DAY5.LZH"), 0);
    WorkingFolder::make("DAY6.LZH", "source");
    EXPECT_EQ(told_earlier(cut_of("DAY3.LZH", "DAY", 9), 1), ONE + "\"DAY6.LZH\"\n");
}

// Ten names at most, then how many more; one file or several.
TEST(EarlierCut, TenNamesThenHowManyMore) {
    const struct {
        int files;
        const char* rest;
    } cases[] = {{1, ""}, {2, ""}, {10, ""}, {11, " and 1 more"}, {13, " and 3 more"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.files);
        const WorkingFolder folder;
        WorkingFolder::make("MONTH.ZIP", "source");
        std::string names;
        for (int n = 1; n <= c.files; ++n) {
            const std::string name = (n < 10 ? "MONTH0" : "MONTH") + std::to_string(n) + ".ZIP";
            WorkingFolder::make(name, "old");
            if (n <= 10) names += " \"" + name + '"';
        }
        const std::string head =
            c.files == 1 ? ONE.substr(0, ONE.size() - 1)
                         : "arcut: " + std::to_string(c.files) + MANY.substr(0, MANY.size() - 1);
        EXPECT_EQ(told_earlier(cut_of("MONTH.ZIP", {}, 99), 0), head + names + c.rest + "\n");
    }
}

TEST(EarlierCut, LeavesErrnoAsItWas) {
    const WorkingFolder folder;
    WorkingFolder::make("MONTH.LZH", "source");
    WorkingFolder::make("MONTH5.LZH", "old");
    for (const char* target : {"DAY", "nowhere/DAY"}) {  // a folder that is, one that is not
        SCOPED_TRACE(target);
        const Cut cut = cut_of("MONTH.LZH", target, 9);
        errno = EDOM;
        told_earlier(cut, 0);
        EXPECT_EQ(errno, EDOM);
    }
}

// Where a stop at the question left the cut: the subfile asked about, those
// of this cut, then the files beside them of an earlier one, the subfile
// asked about and those after it among them.
TEST(EarlierCut, StoppedAt) {
    const struct {
        unsigned n;
        std::string line;
    } cases[] = {
        {1,
         "arcut: stopped at \"MONTH01.LZH\"; nothing of this cut was written\n"
         "arcut: 3" +
             MANY + "\"MONTH01.LZH\" \"MONTH02.LZH\" \"MONTH03.LZH\"\n"},
        {2,
         "arcut: stopped at \"MONTH02.LZH\"; \"MONTH01.LZH\" is of this cut\n"
         "arcut: 2" +
             MANY + "\"MONTH02.LZH\" \"MONTH03.LZH\"\n"},
        {3,
         "arcut: stopped at \"MONTH03.LZH\"; \"MONTH01.LZH\" to \"MONTH02.LZH\" are of this "
         "cut\n" +
             ONE + "\"MONTH03.LZH\"\n"},
        {4,
         "arcut: stopped at \"MONTH04.LZH\"; \"MONTH01.LZH\" to \"MONTH03.LZH\" are of this "
         "cut\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        const WorkingFolder folder;
        WorkingFolder::make("month.lzh", "source");
        for (const char* name : {"MONTH01.LZH", "MONTH02.LZH", "MONTH03.LZH"})
            WorkingFolder::make(name, "old");
        const Cut cut = cut_of("month.lzh", {}, 12);
        testing::internal::CaptureStderr();
        const auto n = static_cast<SubfileNumber>(c.n);
        tell_stopped_at(subfile_path(cut.w, cut.src, n), n, subfile_path(cut.w, cut.src, 1),
                        subfile_path(cut.w, cut.src, static_cast<SubfileNumber>(n - 1)));
        tell_earlier_cut(earlier_subfiles(cut.w, cut.src, cut.identity, n - 1u));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    }
}

}  // namespace
}  // namespace arcut
