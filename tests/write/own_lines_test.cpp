/*
 * Pins the exact wording of arcut's own lines on the standard error, and the reports made when the
 * source changes between scan and copy. Most tests are tables: a case calls one tell function
 * through told_by, which captures the text and checks that errno survives, and the whole line is
 * compared. Remedy commands depend on which names exist, so those tests work inside a temporary
 * folder made current by InDir. The last two tests use real files, a swapped fatal handler and a
 * read lease, and follow the order the program needs: open, close after the scan, reopen, check.
 */
#include "write/own_lines.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/check.h"
#include "platform/source_lease.h"
#include "scan/archive_format.h"
#include "support/checks.h"
#include "support/temp_file.h"

namespace arcut {
namespace {

using test::TempDir;
using test::TempFile;

// What f told on the standard error; errno stays as it was.
std::string told_by(const std::function<void()>& f) {
    testing::internal::CaptureStderr();
    // Set after the capture has begun, since starting it opens files and may change errno itself.
    // EDOM is a mathematics error that file calls do not leave, so finding it afterwards means the
    // value was kept or put back.
    errno = EDOM;
    f();
    // Read before the captured text is fetched, which does file work of its own.
    const int after = errno;
    std::string told = testing::internal::GetCapturedStderr();
    EXPECT_EQ(after, EDOM) << told;
    return told;
}

// A refusal's reason goes to a log only, not beside its text on a terminal.
std::string for_a_log(const std::string& line) { return isatty(STDOUT_FILENO) ? "" : line; }

// The current directory, for names as a user types them.
class InDir {
public:
    // The old directory is saved before the change, as members are initialised before the body
    // runs. The current directory belongs to the whole process, so two of these must end in the
    // reverse order of their making.
    explicit InDir(const std::string& dir) : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    // The tests declare the TempDir first and this second, so the process has left the folder
    // before the TempDir's destructor runs.
    ~InDir() { std::filesystem::current_path(previous_); }
    // A copy would set the directory back a second time, possibly in the middle of another test.
    InDir(const InDir&) = delete;
    InDir& operator=(const InDir&) = delete;

private:
    std::filesystem::path previous_;
};

// An existing file is emptied. A failed ASSERT leaves just this helper, and the calling test goes
// on.
void make_file(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fclose(f);
}

// The call is kept as a function so that it runs inside told_by's capture and not while the table
// is built.
struct Line {
    const char* what;
    std::function<void()> tell;
    std::string told;
};

// Each line of the command line, the source, the refusals and the subfiles,
// with a name that shows as itself and one that does not.
TEST(OwnLines, EachLineInItsWords) {
    const std::string keywords = "only digits count, or one of 1.44M 1.4M 1.2M 720K 360K\n";
    // Two more than the ten names a line shows, so the end must read "and 2 more". The case that
    // uses it captures it by reference, so it has to outlive the table.
    const std::vector<std::string> twelve = {"A1", "A2", "A3", "A4",  "A5",  "A6",
                                             "A7", "A8", "A9", "A10", "A11", "A12"};
    // The sizes sit on both sides of the 32-bit limit: 4294967295 is the largest a field holds,
    // and 4294967296 must be printed without wrapping to 0. A valid UTF-8 character such as the é
    // in café shows as itself, while the lone byte 0x9B and the control characters become '?'. For
    // the first subfile the last name handed over, M0.LZH, must not appear, as nothing came before
    // it.
    const std::vector<Line> lines = {
        {"size read as 0", [] { tell_of(PathLine::size_read_as_zero, "abc"); },
         "arcut: size \"abc\" read as 0 bytes, which is no size: " + keywords},
        {"size cut", [] { tell_of(PathLine::size_cut, "99999999999"); },
         "arcut: size \"99999999999\" cut to 4294967295 bytes, the most the formats hold\n"},
        {"size with a unit of 1", [] { tell_of(PathLine::size_with_unit, "1 byte", 1); },
         "arcut: size \"1 byte\" read as 1 byte: " + keywords},
        {"size with a unit", [] { tell_of(PathLine::size_with_unit, "720KB", 720); },
         "arcut: size \"720KB\" read as 720 bytes: " + keywords},
        {"ignored arguments",
         [] {
             // Just the escape byte is replaced: "[2J" stays readable, but without the byte before
             // it a terminal no longer takes it as a command to clear the screen.
             tell_ignored({"day", "a\x1b[2J"});
         },
         "arcut: with four or more arguments no prefix is used; ignored: \"day\" \"a?[2J\"\n"},
        {"a prefix like an option", [] { tell_of(PathLine::prefix_is_no_option, "-v"); },
         "arcut: no options are taken: \"-v\" is the TargetPrefix, the start of the subfiles' "
         "names\n"},
        {"a folder as prefix", [] { tell_of(PathLine::prefix_is_a_folder, "out"); },
         "arcut: the TargetPrefix \"out\" is a folder, but without a final \"/\" the subfiles go "
         "beside it, not into it; \"out/\" puts them in the folder\n"},
        {"a writer", [] { tell_of(PathLine::open_for_writing, "caf\xc3\xa9\x9b.zip"); },
         "arcut: \"caf\xc3\xa9?.zip\" is open for writing by another process; a change it makes "
         "while arcut copies may go unseen\n"},
        {"a negative size", [] { tell_of(PathLine::negative_size, "-5"); },
         for_a_log("arcut: nothing written: the size \"-5\" is negative\n")},
        {"a source past 4 GiB", [] { tell_of(PathLine::too_large, "big.lzh", 4294967296); },
         for_a_log("arcut: nothing written: \"big.lzh\" has 4294967296 bytes, and the formats "
                   "count to 4294967295\n")},
        {"a member too large", [] { tell_of(PathLine::needs_at_least, "receipt1.jpg", 39989); },
         for_a_log("arcut: nothing written: \"receipt1.jpg\" needs subfiles of at least 39989 "
                   "bytes\n")},
        {"a member too large past 4 GiB",
         [] { tell_of(PathLine::needs_at_least, "m\n", 4294967296); },
         for_a_log("arcut: nothing written: \"m?\" needs subfiles of at least 4294967296 "
                   "bytes\n")},
        {"the subfile that is the source", [] { tell_of(PathLine::subfile_is_source, "DAY1.LZH"); },
         for_a_log("arcut: nothing written: subfile \"DAY1.LZH\" would be the source itself\n")},
        {"a subfile that cannot be told",
         [] { tell_of(PathLine::cannot_tell_subfile, "loop/DAY1.LZH"); },
         for_a_log("arcut: nothing written: cannot tell whether subfile \"loop/DAY1.LZH\" would "
                   "be the source\n")},
        {"a size that fits", [] { tell_size_that_fits(4294967295); },
         "arcut: a MaxSize of 4294967295 bytes fits in 254 subfiles\n"},
        {"a subfile not created", [] { tell_of(PathLine::cannot_create, "nodir/day1.LZH"); },
         "arcut: cannot create \"nodir/day1.LZH\"\n"},
        {"the incomplete line, made",
         [] { std::fputs(incomplete_line_of("D\x1b.LZH").c_str(), stderr); },
         "\narcut: \"D?.LZH\" is incomplete; remove it\n"},
        {"no answer", [] { tell_of(PathLine::no_answer, "day1.LZH"); },
         "arcut: no answer to the question; \"day1.LZH\" left as it is\n"},
        {"stopped at the first", [] { tell_stopped_at("M1.LZH", 1, "M1.LZH", "M0.LZH"); },
         "arcut: stopped at \"M1.LZH\"; nothing of this cut was written\n"},
        {"stopped at the second", [] { tell_stopped_at("M2.LZH", 2, "M1.LZH", "M1.LZH"); },
         "arcut: stopped at \"M2.LZH\"; \"M1.LZH\" is of this cut\n"},
        {"stopped further on", [] { tell_stopped_at("M9.LZH", 9, "M1.LZH", "M8.LZH"); },
         "arcut: stopped at \"M9.LZH\"; \"M1.LZH\" to \"M8.LZH\" are of this cut\n"},
        {"no earlier cut", [] { tell_earlier_cut({}); }, ""},
        {"one file of an earlier cut", [] { tell_earlier_cut({"out/D3.LZH"}); },
         "arcut: 1 file of an earlier cut is no part of this one: \"out/D3.LZH\"\n"},
        {"two files of an earlier cut",
         [] {
             tell_earlier_cut({"D3.LZH", "D4.LZH"});
         },
         "arcut: 2 files of an earlier cut are no part of this one: \"D3.LZH\" \"D4.LZH\"\n"},
        {"ten named and the rest counted", [&] { tell_earlier_cut(twelve); },
         "arcut: 12 files of an earlier cut are no part of this one: \"A1\" \"A2\" \"A3\" \"A4\" "
         "\"A5\" \"A6\" \"A7\" \"A8\" \"A9\" \"A10\" and 2 more\n"},
    };
    for (const Line& line : lines) {
        SCOPED_TRACE(line.what);
        EXPECT_EQ(told_by(line.tell), line.told);
    }
}

// A name typed without an extension is tried with six, and the line lists them in the order tried;
// a name with one is tried as it stands.
TEST(OwnLines, WhatDidNotOpen) {
    const TempDir dir;
    const InDir in(dir.path());
    SourceFile source;
    ASSERT_FALSE(source.open_typed("my month"));
    EXPECT_EQ(told_by([&] { tell_unopened("my month", source); }),
              "arcut: cannot open any of \"my month.LZH\" \"my month.lzh\" \"my month.ARJ\" "
              "\"my month.arj\" \"my month.ZIP\" \"my month.zip\"\n");
    // The same object is used again, so this also shows that the six names of the first attempt do
    // not linger in the second line.
    ASSERT_FALSE(source.open_typed("month.lzh"));
    EXPECT_EQ(told_by([&] { tell_unopened("month.lzh", source); }),
              "arcut: cannot open \"month.lzh\"\n");
}

// The fields of seen that a case leaves out keep their defaults: the first member cut short gives
// no offset and is told at offset 0.
struct DamageLine {
    const char* what;
    DamageSeen seen;
    std::string told;
};

// Every damage a scan reports, in the words of its line: an LZH member by
// number, offset and name (cut where a damaged header runs it far), a ZIP
// member by its whole name, the whole ZIP by nothing; bytes that would not
// show as '?'.
TEST(OwnLines, DamageInTheWordsOfItsLine) {
    // Shown as 60 characters and "...", 63 in all. That is why the name of 63 below is shown
    // whole: cutting it would save nothing.
    const std::string long_name(255, 'n');
    const std::string name_63(63, 'x');
    // Longer than the LZH limit and still expected uncut, since a ZIP member is found by its name
    // alone. Unlike in the lines above, both bytes of the é become '?' here.
    const std::string zip_name = std::string(300, 'z') + "\x1b]0;\xc3\xa9";
    // The value means what the damage makes of it: the level 4, the header size 25 or the extended
    // header's 2 bytes. An empty LZH name drops out of the parentheses and leaves the offset,
    // while an empty ZIP name is still shown, as member "".
    const std::vector<DamageLine> cases = {
        {"nothing seen", {}, ""},
        {"cut short, no name yet",
         {.what = Damage::cut_short, .number = 1},
         "arcut: member 1 (at offset 0) runs past the end of the source, which is cut short\n"},
        {"cut short in its name",
         {.what = Damage::cut_short, .number = 2, .offset = 132, .name = "a.t"},
         "arcut: member 2 (\"a.t\", at offset 132) runs past the end of the source, which is cut "
         "short\n"},
        {"a level past 3",
         {.what = Damage::lzh_level, .number = 2, .offset = 132, .value = 4},
         "arcut: member 2 (at offset 132) has a header of level 4; LZH headers are of level 0 to "
         "3\n"},
        {"a name past the header, cut to 60",
         {.what = Damage::name_past_header, .number = 2, .offset = 132, .name = long_name},
         "arcut: member 2 (\"" + std::string(60, 'n') +
             "...\", at offset 132) has a name that runs past its header\n"},
        {"a name of 63 shown whole",
         {.what = Damage::name_past_header, .number = 9, .offset = 7, .name = name_63},
         "arcut: member 9 (\"" + name_63 +
             "\", at offset 7) has a name that runs past its "
             "header\n"},
        {"a name that would not show",
         {.what = Damage::name_past_header,
          .number = 3,
          .offset = 4294967295,
          .name = "a\x1b[2J\xe9"},
         "arcut: member 3 (\"a?[2J?\", at offset 4294967295) has a name that runs past its "
         "header\n"},
        {"a header too small",
         {.what = Damage::header_too_small, .number = 2, .offset = 132, .value = 25},
         "arcut: member 2 (at offset 132) has a header size of 25 bytes, less than its level's "
         "fixed fields\n"},
        {"extended headers past C",
         {.what = Damage::ext_past_packed, .number = 2, .offset = 132, .name = "b"},
         "arcut: member 2 (\"b\", at offset 132) has extended headers that run past its packed "
         "size\n"},
        {"extended headers past H",
         {.what = Damage::ext_past_header, .number = 2, .offset = 132},
         "arcut: member 2 (at offset 132) has extended headers that run past its header size\n"},
        {"an extended header too short",
         {.what = Damage::ext_too_short, .number = 2, .offset = 132, .name = "b", .value = 2},
         "arcut: member 2 (\"b\", at offset 132) has an extended header of 2 bytes, too short "
         "for its type and the next one's size\n"},
        {"no end record",
         {.what = Damage::no_end_record},
         "arcut: this ZIP has no end of central directory record at its end\n"},
        {"no Zip64 end record",
         {.what = Damage::no_zip64_end},
         "arcut: this ZIP's end record has a field at its maximum, and no Zip64 end record "
         "stands before it\n"},
        {"the directory misplaced",
         {.what = Damage::directory_misplaced},
         "arcut: this ZIP's central directory does not end where its end records begin\n"},
        {"not central headers",
         {.what = Damage::not_central},
         "arcut: this ZIP's central directory holds more than whole central directory headers\n"},
        {"counts that differ",
         {.what = Damage::count_differs},
         "arcut: this ZIP's end record counts another number of central directory headers than "
         "its directory holds\n"},
        {"a central field at its maximum",
         {.what = Damage::central_zip64_missing, .name = "A"},
         "arcut: member \"A\": its central directory header has a field at its maximum that no "
         "Zip64 extra field holds\n"},
        {"two central headers, one local",
         {.what = Damage::offset_twice, .name = "B"},
         "arcut: member \"B\": another central directory header names the same local header\n"},
        {"the first local header astray",
         {.what = Damage::offset_astray, .name = "A"},
         "arcut: member \"A\": its central directory header puts the first local header "
         "elsewhere than at the archive's start\n"},
        {"no local header",
         {.what = Damage::no_local, .name = ""},
         "arcut: member \"\": no local header stands where its central directory header puts "
         "it\n"},
        {"local sizes at their maximum",
         {.what = Damage::local_zip64_missing, .name = "A"},
         "arcut: member \"A\": its local header's sizes are 0xFFFFFFFF, and no Zip64 extra field "
         "holds them\n"},
        {"local and central differ",
         {.what = Damage::local_differs, .name = "B"},
         "arcut: member \"B\": its local header and its central directory header differ in "
         "CRC-32 or sizes\n"},
        {"data astray",
         {.what = Damage::data_astray, .name = "B"},
         "arcut: member \"B\": its data does not end where the next record begins\n"},
        {"no descriptor",
         {.what = Damage::no_descriptor, .name = "A"},
         "arcut: member \"A\": no data descriptor lies between its data and the next record\n"},
        {"a descriptor that differs, a long name that would not show",
         {.what = Damage::descriptor_differs, .name = zip_name},
         "arcut: member \"" + std::string(300, 'z') +
             "?]0;??\": its data descriptor and its central directory header differ in CRC-32 "
             "or sizes\n"},
    };
    // One object serves the LZH and the ZIP cases alike, so the wording has to follow from the
    // damage and not from the kind given here.
    const ScanLines lines("x.lzh", ArchiveKind::LZH);
    // Holds no cause; with one, the cause's line would take the place of the damage's.
    const ScanNote note;
    for (const DamageLine& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(told_by([&] { lines.tell_damage(note, c.seen); }), c.told);
    }
}

// One cause and the way it reaches the user: put in the note as a refusal it goes through
// tell_refusal, otherwise through tell_damage.
struct CauseLine {
    const char* what;
    const char* source;  // in the current directory, as typed
    ArchiveKind kind;
    ScanCause cause;
    bool refusal;
    std::string told;
};

// Ends in "sh" without a space, so the expected lines add one before the arguments. These are the
// folder to make, then the source and the new archive as bare names, because the script has
// changed into the folder and reaches both through "../".
const char* const ARJ_SCRIPT =
    "sh -c 'mkdir \"$1\" && cd \"$1\" && arj x -y \"../$2\" && arj a -r \"../$3\"' sh";
// Differs from the script above by the -v of the extraction, which makes arj go on through the
// following volumes.
const char* const JOIN_SCRIPT =
    "sh -c 'mkdir \"$1\" && cd \"$1\" && arj x -v -y \"../$2\" && arj a -r \"../$3\"' sh";
// new.lzh is built beside the files folder and not in it, so find does not hand the growing
// archive to jlha; the last step moves it to its final name.
const char* const LZH_SCRIPT =
    "sh -c 'mkdir \"$1\" \"$1/files\" && cd \"$1/files\" && lhasa x \"../../$2\" && find . "
    "-mindepth 1 -maxdepth 1 -exec jlha a1 ../new.lzh {} + && mv ../new.lzh \"../../$3\"' sh";

// A cause told in place of the damage, and a refusal of the whole source,
// each with its way out in the source's own names: with spaces, quotes, a
// leading '-', bytes past 0x7F, a newline.
TEST(OwnLines, CausesAndRefusalsWithTheirRemedies) {
    const TempDir dir;
    const InDir in(dir.path());
    ASSERT_EQ(mkdir("in box", 0755), 0);
    // In the archive name that arj extracts from, '*' and '[' are put in brackets so that they
    // match themselves; the new names keep them plain. The newline is spelled together with the x
    // after it, as \012\170, because the shell strips newlines from the end of a command
    // substitution. The zip commands change no directory and so keep the whole path in both names.
    // A later volume gets no command, since joining has to begin at the first.
    const std::vector<CauseLine> cases = {
        {"extended headers", "in box/old one.arj", ArchiveKind::ARJ, ScanCause::arj_extended, false,
         std::string("arcut: this ARJ has extended headers; ") + ARJ_SCRIPT +
             " './in box/old one-files' 'old one.arj' 'old one-fixed.arj' makes one arcut can "
             "cut\n"},
        {"extended headers, a pattern's characters", "a*[b].arj", ArchiveKind::ARJ,
         ScanCause::arj_extended, false,
         std::string("arcut: this ARJ has extended headers; ") + ARJ_SCRIPT +
             " './a*[b]-files' 'a[*][[]b].arj' 'a*[b]-fixed.arj' makes one arcut can cut\n"},
        {"a split part", "in box/Tom's one.zip", ArchiveKind::ZIP, ScanCause::zip_split, false,
         "arcut: this ZIP is one part of a split archive; zip -s 0 'in box/Tom'\\''s one.zip' "
         "--out 'in box/Tom'\\''s one-whole.zip' makes one arcut can cut\n"},
        {"a split part named as an option, of bytes past 0x7F", "-caf\xe9.zip", ArchiveKind::ZIP,
         ScanCause::zip_split, false,
         "arcut: this ZIP is one part of a split archive; zip -s 0 './-caf'\"$(printf '\\351')\""
         "'.zip' --out './-caf'\"$(printf '\\351')\"'-whole.zip' makes one arcut can cut\n"},
        {"a first volume", "in box/vol.arj", ArchiveKind::ARJ, ScanCause::arj_volume, true,
         std::string("arcut: nothing written: \"in box/vol.arj\" is the first volume of a "
                     "multi-volume ARJ archive, and a member can go on from one volume into the "
                     "next; ") +
             JOIN_SCRIPT +
             " './in box/vol-files' vol.arj vol-joined.arj joins the volumes into "
             "one arcut can cut\n"},
        {"a later volume", "vol\x1b.a01", ArchiveKind::ARJ, ScanCause::arj_later_volume, true,
         "arcut: nothing written: \"vol?.a01\" is a later volume of a multi-volume ARJ archive, "
         "and its first member begins in the volume before; the volumes join into one archive "
         "from the first, and arcut given the first prints the command\n"},
        {"a newline in the name", "nl\nx.arj", ArchiveKind::ARJ, ScanCause::arj_extended, false,
         std::string("arcut: this ARJ has extended headers; ") + ARJ_SCRIPT +
             " './nl'\"$(printf '\\012\\170')\"'-files' 'nl'\"$(printf '\\012\\170')\"'.arj' "
             "'nl'\"$(printf '\\012\\170')\"'-fixed.arj' makes one arcut can cut\n"},
    };
    for (const CauseLine& c : cases) {
        SCOPED_TRACE(c.what);
        const ScanLines lines(c.source, c.kind);
        // Starts empty, and the next statement fills one of its two fields, so a case cannot pass
        // through the other one.
        ScanNote note;
        (c.refusal ? note.refusal : note.cause) = c.cause;
        // Stays false for a cause, which is told but does not refuse the source.
        bool refused = false;
        const std::string told = told_by([&] {
            // The damage given beside a cause is one of a ZIP, even for the ARJ cases: its words
            // must not show up, because the cause is told instead.
            if (c.refusal)
                refused = lines.tell_refusal(note);
            else
                lines.tell_damage(note, {.what = Damage::no_end_record});
        });
        EXPECT_EQ(told, c.told);
        EXPECT_EQ(refused, c.refusal);
    }
    // With an empty note there is nothing to refuse, and the false result is what lets a caller go
    // on.
    const ScanLines lines("in box/vol.arj", ArchiveKind::ARJ);
    EXPECT_FALSE(lines.tell_refusal(ScanNote{}));
}

// A cause's line is whole however long the names make it (here past 16 KiB,
// beyond any fixed buffer), and the first cause seen is the one told.
TEST(OwnLines, ACauseWithItsWholeRemedyHoweverLong) {
    const TempDir dir;
    const InDir in(dir.path());
    // Twenty folders of 200 bytes and a slash make 4020 bytes, which keeps the path below Linux's
    // limit of 4096. In the command each of the 4000 bytes 0xE9 takes four characters, as \351, so
    // they alone fill 16000; the quoting and the script bring the line past 16384. The folders are
    // not made.
    std::string deep;
    for (int i = 0; i < 20; ++i) deep += std::string(200, '\xe9') + "/";
    const ScanLines lines(deep + "x.arj", ArchiveKind::ARJ);
    ScanNote note;
    // The order matters: the second note must not replace the first, and the text expected below
    // is that of the extended headers.
    note.note(ScanCause::arj_extended);
    note.note(ScanCause::arj_volume);
    const std::string told =
        told_by([&] { lines.tell_damage(note, {.what = Damage::no_end_record}); });
    EXPECT_GT(told.size(), 16384u);
    // Head and tail are compared apart, so a line cut at either end fails without the whole of it
    // being spelled out here.
    const std::string head = std::string("arcut: this ARJ has extended headers; ") + ARJ_SCRIPT +
                             " './'\"$(printf '\\351\\351";
    const std::string tail = "/x-files' x.arj x-fixed.arj makes one arcut can cut\n";
    EXPECT_EQ(told.substr(0, head.size()), head);
    // Must stop the test on failure: the sizes are unsigned, so with a shorter text the
    // subtraction below would wrap and substr would throw.
    ASSERT_GE(told.size(), tail.size());
    EXPECT_EQ(told.substr(told.size() - tail.size()), tail);
}

// A new name is one that names nothing, not even a dangling link; past 99
// names there is none, and no command, where an existing name would have
// been overwritten.
TEST(OwnLines, RemediesNameNothingThatExists) {
    const TempDir dir;
    const InDir in(dir.path());
    // Builds the note and the lines anew at each call, so the folder is looked at again after
    // every change made below. The damage is left empty: a cause is told even so.
    const auto told = [] {
        return told_by([] {
            ScanNote note;
            note.cause = ScanCause::arj_extended;
            ScanLines("p.arj", ArchiveKind::ARJ).tell_damage(note, {});
        });
    };
    // Just the new archive's name varies, as nothing in this test takes p-files.
    const auto remedy = [](const char* fixed) {
        return std::string("arcut: this ARJ has extended headers; ") + ARJ_SCRIPT +
               " ./p-files p.arj " + fixed + " makes one arcut can cut\n";
    };
    // The link leads nowhere, so a test that follows links would call the name free, and writing
    // to it would create the file "nowhere".
    ASSERT_EQ(symlink("nowhere", "p-fixed.arj"), 0);
    EXPECT_EQ(told(), remedy("p-fixed2.arj"));
    // With the link these make 99 taken names: the one without a number and those from 2 to 99.
    for (int n = 2; n <= 99; ++n) make_file("p-fixed" + std::to_string(n) + ".arj");
    EXPECT_EQ(told(),
              "arcut: this ARJ has extended headers; no command is given: "
              "\"p-fixed.arj\" to \"p-fixed99.arj\" are all taken\n");
    // A gap in the middle is found again, so the search runs from the lowest number and does not
    // count on from the highest one taken.
    ASSERT_EQ(std::remove("p-fixed57.arj"), 0);
    EXPECT_EQ(told(), remedy("p-fixed57.arj"));
}

// An empty prefix means that no TargetPrefix was typed. The size is empty where the expected line
// does not repeat it.
struct FormLine {
    const char* what;
    const char* name;  // in the current directory, as typed
    SourceForm form;
    std::optional<std::string> prefix;
    const char* size;
    std::string told;
};

// What a source's first bytes show, told with the command that makes it an
// archive arcut can cut, or cuts it under a name of its form.
TEST(OwnLines, FormsWithTheirCommands) {
    const TempDir dir;
    const InDir in(dir.path());
    ASSERT_EQ(mkdir("in box", 0755), 0);
    make_file("docs.lzh");  // the link's first name is taken
    using Shows = SourceForm::Shows;
    // As docs.lzh is taken, the link becomes docs2.lzh, whose own prefix would be DOCS2; the
    // command therefore gives DOCS, so that the subfiles keep their names. The link in "in box/"
    // points to the bare x.bin, because a link's target is read from the link's folder. The new
    // archive's extension follows the case typed: dots.EXE leads to dots-plain.LZH. For notes.txt
    // the default form shows nothing known, and the line names the extension in upper case.
    const std::vector<FormLine> cases = {
        {"a program with no archive",
         "tool.exe",
         {Shows::program, ArchiveKind::other},
         {},
         "",
         "arcut: \"tool.exe\" is a program and holds no LZH, ARJ or ZIP archive in its first 128 "
         "KiB; if it extracts itself, extract its files and archive them again\n"},
        {"a program with a ZIP",
         "in box/sfx one.exe",
         {Shows::program, ArchiveKind::ZIP},
         {},
         "",
         "arcut: \"in box/sfx one.exe\" is a self-extracting program with a ZIP archive in it; cp "
         "'in box/sfx one.exe' 'in box/sfx one-plain.zip' && zip -J 'in box/sfx one-plain.zip' "
         "makes a plain archive arcut can cut\n"},
        {"a program with an LZH",
         "in box/dots.EXE",
         {Shows::program, ArchiveKind::LZH},
         {},
         "",
         std::string("arcut: \"in box/dots.EXE\" is a self-extracting program with an LZH "
                     "archive in it; ") +
             LZH_SCRIPT +
             " './in box/dots-files' dots.EXE dots-plain.LZH makes a plain archive arcut can "
             "cut\n"},
        {"a program that a command cannot name",
         "setup\n",
         {Shows::program, ArchiveKind::ARJ},
         {},
         "",
         "arcut: \"setup?\" is a self-extracting program with an ARJ archive in it; no command is "
         "given: a command cannot spell a name that ends in a newline\n"},
        {"an archive by another name",
         "docs.lha",
         {Shows::archive, ArchiveKind::LZH},
         {},
         "720K",
         "arcut: \"docs.lha\" is an LZH archive, and arcut knows the form by the name: ln -s "
         "docs.lha docs2.lzh && arcut docs2.lzh DOCS 720K\n"},
        {"an archive under a prefix given",
         "-m.dat",
         {Shows::archive, ArchiveKind::ZIP},
         "out/day",
         "1.44M",
         "arcut: \"-m.dat\" is a ZIP archive, and arcut knows the form by the name: ln -s "
         "./-m.dat ./-m.zip && arcut ./-m.zip out/day 1.44M\n"},
        {"an archive in a folder, its size a word to quote",
         "in box/x.bin",
         {Shows::archive, ArchiveKind::ARJ},
         {},
         "720 K",
         "arcut: \"in box/x.bin\" is an ARJ archive, and arcut knows the form by the name: ln -s "
         "x.bin 'in box/x.arj' && arcut 'in box/x.arj' '720 K'\n"},
        {"nothing known",
         "notes.txt",
         {},
         {},
         "",
         "arcut: the name ends in \".TXT\", none of .LZH "
         ".ARJ .ZIP\n"},
    };
    for (const FormLine& c : cases) {
        SCOPED_TRACE(c.what);
        // New for each case, so a prefix given in one does not reach the next.
        Source src;
        name_source(src, c.name);
        src.target_prefix = c.prefix;
        EXPECT_EQ(told_by([&] { tell_few_members(c.form, src, c.name, std::string(c.size), 0); }),
                  c.told);
    }
}

// A source by the name of one of the three with fewer than two entries:
// the refusal's reason, for a log.
TEST(OwnLines, FewMembersOfAnArchiveByItsName) {
    // Just the kind is set, as the name to show is passed on its own.
    Source src;
    src.kind = ArchiveKind::ARJ;
    // The form agrees with the kind the name gave, so there is no wrong name to remedy and the
    // number of members becomes the reason.
    const SourceForm form{SourceForm::Shows::archive, ArchiveKind::ARJ};
    // The count is one more than the members told: 2 stands for one member, and 1 below for none.
    EXPECT_EQ(told_by([&] { tell_few_members(form, src, "one.arj", "720K", 2); }),
              for_a_log("arcut: nothing written: \"one.arj\" has one member, and a subfile holds "
                        "whole members\n"));
    EXPECT_EQ(told_by([&] { tell_few_members(form, src, "none.arj", "720K", 1); }),
              for_a_log("arcut: nothing written: \"none.arj\" has no member\n"));
}

// Where the handler leaves the error it was given. As -1 is no errno value, it shows that the
// handler has not run.
int errno_told = -1;

// Takes the place of the handler that ends the process. It must not return, so it throws, and the
// int tells the test that a check failed.
[[noreturn]] void note_errno(const char*, const char*, int saved_errno) {
    errno_told = saved_errno;
    throw saved_errno;
}

// The reopen for the copy, and the check that the writer makes after it.
void reopen_checked(SourceFile& source) {
    // Two checks can fail here: reopen itself when the name is gone, and the comparison after it
    // when the file opens but has changed.
    source.reopen();
    check_source_unchanged(source);
}

// The check of a changed source is the program's own, after no failed call:
// its report says "Error 0", not what the trial opens of a name without its
// extension left. The reopen's own check keeps the error as it stands.
TEST(SourceUnchanged, TheChangeReportNamesNoErrorOfAnEarlierCall) {
    const TempDir dir;
    const std::string path = dir.path() + "/MONTH.ZIP";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("first state", f);
    std::fclose(f);
    // The changed case has to come first, because the other one renames the file away. What the
    // first round appends stays and is simply the starting state of the second.
    for (const bool gone : {false, true}) {
        SCOPED_TRACE(gone ? "gone" : "changed");
        SourceFile source;
        // Cleared so that the ENOENT asserted below can come only from the names tried before
        // MONTH.ZIP.
        errno = 0;
        ASSERT_TRUE(source.open_typed(dir.path() + "/MONTH"));
        ASSERT_EQ(errno, ENOENT);  // MONTH.LZH and the others before MONTH.ZIP
        source.close_after_scan();
        end_source_lease();  // the change below is the times' to tell
        if (gone) {
            ASSERT_EQ(rename(path.c_str(), (path + ".away").c_str()), 0);
        } else {
            // Appending takes the file from 11 to 20 bytes, so its size changes along with its
            // times.
            f = std::fopen(path.c_str(), "ab");
            ASSERT_NE(f, nullptr);
            std::fputs(" and more", f);
            std::fclose(f);
        }
        // An old error is planted for the changed case: a report that passed errno along would say
        // ENOENT and not 0.
        errno = ENOENT;
        // Reset in each round, so that the value of the first cannot pass for that of the second.
        errno_told = -1;
        // The handler is shared by the whole process. EXPECT_THROW catches the exception, so the
        // line that puts the old one back is reached.
        const FatalHandler before = set_fatal_handler(note_errno);
        EXPECT_THROW(reopen_checked(source), int);
        set_fatal_handler(before);
        EXPECT_EQ(errno_told, gone ? ENOENT : 0);
    }
}

// Under a lease, an open for writing alone ends the run at the next check,
// with its line first, though it changed nothing that the times show; with
// a progress line open, on a line of its own.
TEST(SourceUnchanged, AnOpenForWritingUnderTheLeaseIsAChange) {
    for (const bool mid_line : {false, true}) {
        SCOPED_TRACE(mid_line ? "mid line" : "at a line's start");
        const TempFile file("first state", "MONTH.ZIP");
        {
            // Leases depend on the system and the file system, so a trial comes first. Linux
            // grants a read lease just on a descriptor opened for reading alone. The trial lease
            // is ended before the source is opened, so that it does not stand in for the source's
            // own.
            const int probe = open(file.path().c_str(), O_RDONLY);
            const LeaseTaken taken = take_source_lease(probe);
            end_source_lease();
            close(probe);
            // Leaves the whole test, not just this round.
            if (taken != LeaseTaken::held) GTEST_SKIP() << "no read leases here";
        }
        SourceFile source;
        ASSERT_TRUE(source.open_typed(file.path()));
        // Nobody has the file open for writing yet, so what is seen later must come from the child
        // below.
        EXPECT_FALSE(source.writers_at_open());
        source.close_after_scan();
        // The open has to come from another process, as the expected line says. The child leaves
        // by _exit, which skips the exit handlers and stream buffers it inherited from the test.
        const pid_t pid = fork();
        // Neither truncates nor writes, so size and contents stay as they were; the exit status
        // tells whether the open succeeded.
        if (pid == 0) _exit(open(file.path().c_str(), O_WRONLY) >= 0 ? 0 : 1);
        int status = 0;
        // Waits until the child's open is over, so that the reopen below cannot run ahead of it.
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_EQ(status, 0);
        source.reopen();
        // Reopening succeeds, as the file is still the same; the open for writing is kept as a
        // mark that the next check turns into a failure.
        EXPECT_TRUE(source.changes().written);
        const auto [told, failure] =
            test::told_and_check([&] { check_source_unchanged(source, mid_line); });
        // When a progress line is open, one newline ends it first; otherwise the line starts at
        // once.
        EXPECT_EQ(told, (mid_line ? "\narcut: \"" : "arcut: \"") + file.path() +
                            "\" was opened for writing by another process during the cut\n");
        // Must stop the test when no check failed, because the lines below read the failure's
        // fields.
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->expr, "source unchanged");
        EXPECT_EQ(failure->msg, "Source file changed while it was being cut\n");
    }
}

}  // namespace
}  // namespace arcut
