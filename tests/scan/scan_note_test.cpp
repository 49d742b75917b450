#include "scan/scan_note.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>

#include "support/checks.h"
#include "support/working_folder.h"

namespace arcut {
namespace {

using test::WorkingFolder;

// How each kind is extracted into the folder ($1) and archived again from
// the source ($2) into the new archive ($3); the join goes on through the
// volumes after the first.
const std::string ARJ =
    R"(sh -c 'mkdir "$1" && cd "$1" && arj x -y "../$2" && arj a -r "../$3"' sh )";
const std::string LZH =
    R"(sh -c 'mkdir "$1" "$1/files" && cd "$1/files" && lhasa x "../../$2" && )"
    R"(find . -mindepth 1 -maxdepth 1 -exec jlha a1 ../new.lzh {} + && )"
    R"(mv ../new.lzh "../../$3"' sh )";
const std::string JOIN =
    R"(sh -c 'mkdir "$1" && cd "$1" && arj x -v -y "../$2" && arj a -r "../$3"' sh )";

void make_dirs(const std::string& path) {
    for (size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1))
        mkdir(path.substr(0, slash).c_str(), 0777);
}

// The command for source and its -fixed archive beside it, as the line
// tells it.
std::string rearchived(const std::string& source, ArchiveKind kind) {
    const NewPath fixed = new_archive_beside(source, "-fixed", path_words(source).ext);
    return rearchive_command(source, fixed, kind).told();
}

// Each word spelt for its use: the folder, which the script enters, with
// "./" before a name that cd would look up in CDPATH; the source and the new
// archive by their last components, named from the folder's parent, the
// source as a pattern to arj, which matches the name as one itself.
TEST(RearchiveCommand, SpellsEachWordForItsUse) {
    const struct {
        const char* what;
        std::string source;
        ArchiveKind kind;
        std::string folder, src, fixed;
    } cases[] = {
        {"plain", "SRC.ARJ", ArchiveKind::ARJ, "./SRC-files", "SRC.ARJ", "SRC-fixed.ARJ"},
        {"in a folder", "./sub/x.arj", ArchiveKind::ARJ, "./sub/x-files", "x.arj", "x-fixed.arj"},
        {"a leading dash", "-m.arj", ArchiveKind::ARJ, "./-m-files", "-m.arj", "-m-fixed.arj"},
        {"spaces, a quote and wildcards, to arj", "in box/Tom's [1]*.arj", ArchiveKind::ARJ,
         R"('./in box/Tom'\''s [1]*-files')", R"('Tom'\''s [[]1][*].arj')",
         R"('Tom'\''s [1]*-fixed.arj')"},
        {"the same to lhasa, which reads no pattern", "in box/Tom's [1]*.lzh", ArchiveKind::LZH,
         R"('./in box/Tom'\''s [1]*-files')", R"('Tom'\''s [1]*.lzh')",
         R"('Tom'\''s [1]*-fixed.lzh')"},
        {"a backslash", "b\\x.arj", ArchiveKind::ARJ, R"('./b'\\'x-files')",
         R"('b['\\\\']x.arj')", R"('b'\\'x-fixed.arj')"},
        {"UTF-8", "caf\xc3\xa9.arj", ArchiveKind::ARJ, "'./caf\xc3\xa9-files'",
         "'caf\xc3\xa9.arj'", "'caf\xc3\xa9-fixed.arj'"},
        {"a byte past 0x7F that is no UTF-8", "caf\xe9.lzh", ArchiveKind::LZH,
         R"-('./caf'"$(printf '\351')"'-files')-", R"-('caf'"$(printf '\351')"'.lzh')-",
         R"-('caf'"$(printf '\351')"'-fixed.lzh')-"},
        {"a newline inside", "x\n.arj", ArchiveKind::ARJ,
         R"-('./x'"$(printf '\012\055')"'files')-", R"-('x'"$(printf '\012\056')"'arj')-",
         R"-('x'"$(printf '\012\055')"'fixed.arj')-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const WorkingFolder folder;
        make_dirs(c.source);
        const std::string& script = c.kind == ArchiveKind::LZH ? LZH : ARJ;
        EXPECT_EQ(rearchived(c.source, c.kind),
                  script + c.folder + " " + c.src + " " + c.fixed);
    }
}

// The folder and the new archive are names that nothing has yet; when none
// of the 99 tried is free, or a name cannot be spelt, no command is given.
TEST(RearchiveCommand, NewNamesOrNoCommand) {
    {
        const WorkingFolder folder;
        ASSERT_EQ(mkdir("SRC-files", 0777), 0);
        ASSERT_EQ(symlink("nowhere", "SRC-fixed.ARJ"), 0);  // a dangling link is taken too
        EXPECT_EQ(rearchived("SRC.ARJ", ArchiveKind::ARJ),
                  ARJ + "./SRC-files2 SRC.ARJ SRC-fixed2.ARJ");
    }
    {
        const WorkingFolder folder;
        ASSERT_EQ(mkdir("in box", 0777), 0);
        for (int n = 1; n <= 99; ++n)
            WorkingFolder::make("in box/x-files" + (n > 1 ? std::to_string(n) : ""));
        EXPECT_EQ(rearchived("in box/x.arj", ArchiveKind::ARJ),
                  R"(no command is given: "in box/x-files" to "in box/x-files99" are all taken)");
    }
    const WorkingFolder folder;
    EXPECT_EQ(rearchive_command("x.arj", NewPath{std::nullopt, "in box/x-fixed", ".arj"},
                                ArchiveKind::ARJ)
                  .told(),
              R"(no command is given: "in box/x-fixed.arj" to "in box/x-fixed99.arj" are all )"
              "taken");
    EXPECT_EQ(rearchived("arch.arj\n", ArchiveKind::ARJ),
              "no command is given: a command cannot spell a name that ends in a newline");
}

// The new name is made of the last component's stem, never of a dot in a
// folder's name.
TEST(NewArchiveBeside, FromTheStemOfTheLastComponent) {
    const struct {
        const char* source;
        const char* what;
        const char* ext;
        std::optional<std::string> path;
    } cases[] = {
        {"in box/x.arj", "-fixed", ".arj", "in box/x-fixed.arj"},
        {"x.tar.zip", "-plain", ".zip", "x.tar-plain.zip"},
        {"dir.d/file", "-plain", ".zip", "dir.d/file-plain.zip"},
        {"noext", "-joined", "", "noext-joined"},
        {".arj", "-fixed", ".arj", "-fixed.arj"},
        {"taken.arj", "-fixed", ".arj", "taken-fixed2.arj"},
    };
    const WorkingFolder folder;
    WorkingFolder::make("taken-fixed.arj");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(new_archive_beside(c.source, c.what, c.ext).path, c.path);
    }
}

Source arj_source(const std::string& name) {
    Source src;
    src.openname = name;
    src.kind = ArchiveKind::ARJ;
    return src;
}

// Each cause of an ARJ gets its remedy, in the source's own names, when the
// source opens; a later volume has none, since which one came first arcut
// cannot know.
TEST(PrepareRemedies, EachArjCauseItsWayOut) {
    const WorkingFolder folder;
    ASSERT_EQ(mkdir("in box", 0777), 0);
    ScanNote note;
    prepare_remedies(note, arj_source("in box/Tom's.arj"));
    const auto remedy = [&](ScanCause cause) { return note.remedy[static_cast<size_t>(cause)]; };
    EXPECT_EQ(remedy(ScanCause::arj_extended),
              ARJ + R"('./in box/Tom'\''s-files' 'Tom'\''s.arj' 'Tom'\''s-fixed.arj')"
                    " makes one arcut can cut");
    EXPECT_EQ(remedy(ScanCause::arj_volume),
              JOIN + R"('./in box/Tom'\''s-files' 'Tom'\''s.arj' 'Tom'\''s-joined.arj')"
                     " joins the volumes into one arcut can cut");
    EXPECT_EQ(remedy(ScanCause::arj_later_volume), "");
}

std::string refusal_told(ScanCause refusal, const Source& src, bool* told) {
    ScanNote note;
    prepare_remedies(note, src);
    note.refusal = refusal;
    testing::internal::CaptureStderr();
    *told = tell_scan_refusal(note, src);
    return testing::internal::GetCapturedStderr();
}

TEST(TellScanRefusal, NamesTheSourceAsTypedWithItsWayOut) {
    const WorkingFolder folder;
    const Source src = arj_source("vol\x9b.arj");  // shown with '?', spelt with printf
    bool told = false;
    EXPECT_EQ(refusal_told(ScanCause::arj_volume, src, &told),
              "arcut: nothing written: \"vol?.arj\" is the first volume of a multi-volume ARJ "
              "archive, and a member can go on from one volume into the next; " +
                  JOIN + R"-('./vol'"$(printf '\233')"'-files' 'vol'"$(printf '\233')"'.arj' )-" +
                  R"-('vol'"$(printf '\233')"'-joined.arj' joins the volumes into one arcut can )-"
                  "cut\n");
    EXPECT_TRUE(told);
    EXPECT_EQ(refusal_told(ScanCause::arj_later_volume, src, &told),
              "arcut: nothing written: \"vol?.arj\" is a later volume of a multi-volume ARJ "
              "archive, and its first member begins in the volume before; the volumes join into "
              "one archive from the first, and arcut given the first prints the command\n");
    EXPECT_TRUE(told);
    EXPECT_EQ(refusal_told(ScanCause::none, src, &told), "");
    EXPECT_FALSE(told);
}

// The cause's line before the damage report is formed in the room made with
// the remedies, without the heap: whole, however long the names make it
// (here past 16 KiB), and the cause alone when nothing was prepared.
TEST(SourceDamaged, TellsTheCauseWithItsWholeRemedy) {
    const WorkingFolder folder;
    std::string deep;
    for (int i = 0; i < 20; ++i) deep += std::string(200, '\xe9') + "/";
    for (const std::string& name : {std::string("in box/Tom's.arj"), deep + "x.arj"}) {
        SCOPED_TRACE(name.substr(0, 20));
        const Source src = arj_source(name);
        ScanNote note;
        prepare_remedies(note, src);
        note.note(ScanCause::arj_extended);
        note.note(ScanCause::arj_volume);  // the first cause seen is told
        const auto [told, failure] =
            test::told_and_check([&] { source_damaged(note, "expr", "Some message\n"); });
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->expr, "expr");
        EXPECT_EQ(failure->msg, "Some message\n");
        EXPECT_EQ(told, "arcut: this ARJ has extended headers; " + rearchived(name, src.kind) +
                            " makes one arcut can cut\n");
        if (name.starts_with(deep)) {
            EXPECT_GT(told.size(), 16384u);
        }
    }
    ScanNote unprepared;
    unprepared.note(ScanCause::arj_extended);
    const auto [told, failure] =
        test::told_and_check([&] { source_damaged(unprepared, "expr", "Some message\n"); });
    EXPECT_TRUE(failure.has_value());
    EXPECT_EQ(told, "arcut: this ARJ has extended headers\n");
}

}  // namespace
}  // namespace arcut
