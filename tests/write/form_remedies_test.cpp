/*
 * Checks the one line printed for a source whose form and name do not match or that is a program,
 * with the shell command it offers as a way out. Most cases hand a form and a name straight to
 * tell_few_members in a fresh folder holding the names declared as taken, and compare the captured
 * standard error byte by byte. The sources of those cases are not made, so the text rests on the
 * name, the form, the size and what else stands in the folder. The last test reads the form from a
 * real file instead and goes through tell_program.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "scan/archive_format.h"
#include "scan/source_form.h"
#include "support/working_folder.h"
#include "write/own_lines.h"

namespace arcut {
namespace {

using Shows = SourceForm::Shows;
using test::WorkingFolder;

// The text ends in "sh ", with its space, so the arguments can follow directly: that word becomes
// $0, then come the folder to make, the source and the new archive. After the cd the script
// reaches the last two through "../", so they are bare names while the folder keeps its path.
const std::string ARJ_SCRIPT =
    R"(sh -c 'mkdir "$1" && cd "$1" && arj x -y "../$2" && arj a -r "../$3"' sh )";
// Extraction goes into a files folder one level down, and the new archive is built beside it. Were
// new.lzh inside the folder that find lists, it could be packed into itself. From there "../../"
// is the folder that holds the source.
const std::string LZH_SCRIPT =
    R"(sh -c 'mkdir "$1" "$1/files" && cd "$1/files" && lhasa x "../../$2" && )"
    R"(find . -mindepth 1 -maxdepth 1 -exec jlha a1 ../new.lzh {} + && )"
    R"(mv ../new.lzh "../../$3"' sh )";

// A source as the run knows it, and the name it opened under.
struct Named {
    // Printed at the head of the line as typed; the names in the command are built from the source
    // and this.
    std::string name;
    Source src;
};

// Without a target no TargetPrefix counts as given, and the prefix follows from the source's name.
Named source_at(const std::string& path, std::optional<std::string> target = std::nullopt) {
    Source src;
    name_source(src, path);
    src.target_prefix = std::move(target);
    return {path, src};
}

// What the run tells of a source of another extension, whose bytes show
// form, in the folder holding the names taken.
std::string told(const Named& named, SourceForm form, const std::vector<std::string>& taken,
                 const std::optional<std::string>& size = "720K") {
    const WorkingFolder folder;
    mkdir("in box", 0777);
    // Must come before the loop, since a taken name may be sub/month.zip.
    mkdir("sub", 0777);
    for (const std::string& name : taken) WorkingFolder::make(name);
    testing::internal::CaptureStderr();
    tell_few_members(form, named.src, named.name, size, 0);
    return testing::internal::GetCapturedStderr();
}

// The first name carries no number and the next is 2, so x.zip, x2.zip up to x99.zip make 99
// names; x1.zip is not among them.
std::vector<std::string> all_taken(const std::string& base, const std::string& ext) {
    std::vector<std::string> names{base + ext};
    for (int n = 2; n <= 99; ++n) names.push_back(base + std::to_string(n) + ext);
    return names;
}

struct RemedyCase {
    const char* what;
    Named src;
    SourceForm form;
    std::vector<std::string> taken;
    std::string line;
};

// A self-extracting program: a copy with the program taken off (zip -J), or
// its files extracted and archived again, into a -plain archive beside it
// whose extension is the kind's, in the case the user typed.
TEST(SourceFormRemedies, PlainArchiveFromAProgram) {
    const std::string zip = "is a self-extracting program with a ZIP archive in it; ";
    const std::string made = " makes a plain archive arcut can cut\n";
    // A quote inside quotes closes them, stands escaped and opens them again: Tom's becomes
    // 'Tom'\''s'. A leading dash gets "./" so that cp and zip do not read an option, and byte 0xE9
    // is spelled by printf as octal 351. The name ending in a newline gets no command because the
    // shell strips trailing newlines from a command substitution. The * is bracketed in the
    // archive to extract, but not in the two new names.
    const RemedyCase cases[] = {
        {"ZIP, names with a space and a quote",
         source_at("in box/Tom's.exe"),
         {Shows::program, ArchiveKind::ZIP},
         {},
         "arcut: \"in box/Tom's.exe\" " + zip +
             R"(cp 'in box/Tom'\''s.exe' 'in box/Tom'\''s-plain.zip' && )"
             R"(zip -J 'in box/Tom'\''s-plain.zip')" +
             made},
        {"ZIP, a leading dash and an upper-case extension",
         source_at("-m.EXE"),
         {Shows::program, ArchiveKind::ZIP},
         {},
         "arcut: \"-m.EXE\" " + zip + "cp ./-m.EXE ./-m-plain.ZIP && zip -J ./-m-plain.ZIP" + made},
        {"ZIP, the -plain name taken",
         source_at("sfx.Exe"),
         {Shows::program, ArchiveKind::ZIP},
         {"sfx-plain.zip"},
         "arcut: \"sfx.Exe\" " + zip + "cp sfx.Exe sfx-plain2.zip && zip -J sfx-plain2.zip" + made},
        {"ARJ, extracted and archived again",
         source_at("in box/*SFX.EXE"),
         {Shows::program, ArchiveKind::ARJ},
         {},
         "arcut: \"in box/*SFX.EXE\" is a self-extracting program with an ARJ archive in it; " +
             ARJ_SCRIPT + R"('./in box/*SFX-files' '[*]SFX.EXE' '*SFX-plain.ARJ')" + made},
        {"LZH, a byte past 0x7F",
         source_at("caf\xe9"),
         {Shows::program, ArchiveKind::LZH},
         {},
         "arcut: \"caf\xe9\" is a self-extracting program with an LZH archive in it; " +
             LZH_SCRIPT + R"-('./caf'"$(printf '\351')"'-files' 'caf'"$(printf '\351')" )-" +
             R"-('caf'"$(printf '\351')"'-plain.lzh')-" + made},
        {"every -plain name taken",
         source_at("x.exe"),
         {Shows::program, ArchiveKind::ZIP},
         all_taken("x-plain", ".zip"),
         "arcut: \"x.exe\" " + zip +
             "no command is given: \"x-plain.zip\" to \"x-plain99.zip\" are all taken\n"},
        {"a name that ends in a newline",
         source_at("x.exe\n"),
         {Shows::program, ArchiveKind::ZIP},
         {},
         "arcut: \"x.exe?\" " + zip +
             "no command is given: a command cannot spell a name that ends in a newline\n"},
        {"no archive inside",
         source_at("x.exe"),
         {Shows::program, ArchiveKind::other},
         {},
         "arcut: \"x.exe\" is a program and holds no LZH, ARJ or ZIP archive in its first 128 "
         "KiB; if it extracts itself, extract its files and archive them again\n"},
    };
    for (const RemedyCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(told(c.src, c.form, c.taken), c.line);
    }
}

// An archive by its bytes under another name: cut under a link beside it
// named with the kind's extension, under the prefix the subfiles would have
// had, with the size as typed.
TEST(SourceFormRemedies, CutUnderALink) {
    const std::string zip = " is a ZIP archive, and arcut knows the form by the name";
    const SourceForm form{Shows::archive, ArchiveKind::ZIP};
    // A symbolic link's target is resolved from the link's own folder, so ln gets the bare source
    // name even when the link lies in "in box/". A link called month2.zip would give the prefix
    // MONTH2, hence the explicit sub/MONTH. For monthly2.zip none is needed: beside a one-digit
    // number the prefix keeps seven characters, and MONTHLY2 is cut back to MONTHLY.
    const RemedyCase cases[] = {
        {"plain",
         source_at("month.dat"),
         form,
         {},
         "arcut: \"month.dat\"" + zip + ": ln -s month.dat month.zip && arcut month.zip 720K\n"},
        {"in a folder, with a space and a quote",
         source_at("in box/Tom's.DAT"),
         form,
         {},
         "arcut: \"in box/Tom's.DAT\"" + zip +
             R"(: ln -s 'Tom'\''s.DAT' 'in box/Tom'\''s.ZIP' && arcut 'in box/Tom'\''s.ZIP' 720K)"
             "\n"},
        // The link's number would change the prefix: the source's is given.
        {"the link's name taken",
         source_at("sub/month.dat"),
         form,
         {"sub/month.zip"},
         "arcut: \"sub/month.dat\"" + zip +
             ": ln -s month.dat sub/month2.zip && arcut sub/month2.zip sub/MONTH 720K\n"},
        {"the link's name taken, the prefix unchanged",
         source_at("monthly.dat"),
         form,
         {"monthly.zip"},
         "arcut: \"monthly.dat\"" + zip +
             ": ln -s monthly.dat monthly2.zip && arcut monthly2.zip 720K\n"},
        {"a TargetPrefix given",
         source_at("month.dat", "out/DAY"),
         form,
         {},
         "arcut: \"month.dat\"" + zip +
             ": ln -s month.dat month.zip && arcut month.zip out/DAY 720K\n"},
        {"a leading dash",
         source_at("-m.dat"),
         form,
         {},
         "arcut: \"-m.dat\"" + zip + ": ln -s ./-m.dat ./-m.zip && arcut ./-m.zip 720K\n"},
        {"a byte past 0x7F",
         source_at("caf\xe9.dat"),
         form,
         {},
         "arcut: \"caf\xe9.dat\"" + zip +
             R"-(: ln -s 'caf'"$(printf '\351')"'.dat' 'caf'"$(printf '\351')"'.zip' && )-"
             R"-(arcut 'caf'"$(printf '\351')"'.zip' 720K)-"
             "\n"},
        {"every link name taken", source_at("x.dat"), form, all_taken("x", ".zip"),
         "arcut: \"x.dat\"" + zip +
             "; no command is given: \"x.zip\" to \"x99.zip\" are all taken\n"},
        {"a name that ends in a newline",
         source_at("x.dat\n"),
         form,
         {},
         "arcut: \"x.dat?\"" + zip +
             "; no command is given: a command cannot spell a name that ends in a newline\n"},
    };
    for (const RemedyCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(told(c.src, c.form, c.taken), c.line);
    }
    // Stands outside the table, whose cases use the default size 720K: a size with a space must
    // come back as one quoted word.
    EXPECT_EQ(
        told(source_at("month.dat"), form, {}, "1 M"),
        "arcut: \"month.dat\"" + zip + ": ln -s month.dat month.zip && arcut month.zip '1 M'\n");
}

// Named as one of the three but a program: the line comes with the form,
// the -plain archive's extension that of the archive inside.
TEST(SourceFormRemedies, ANamedArchiveThatIsAProgram) {
    const WorkingFolder folder;
    // The length 4 is given because the literal ends in a zero byte, at which a plain conversion
    // would stop after three.
    const std::string arj_main = std::string("\x60\xEA\x28\x00", 4) + std::string(6, '\0') + '\2';
    // The ARJ bytes start at offset 202, behind the program's first bytes, so they are found only
    // by searching into the file.
    WorkingFolder::make("SFX.zip", "MZ" + std::string(200, 'x') + arj_main);
    FILE* fp = std::fopen("SFX.zip", "rb");
    ASSERT_NE(fp, nullptr);
    const SourceForm form = source_form(fileno(fp));
    testing::internal::CaptureStderr();
    tell_program(form, "SFX.zip");
    const std::string line = testing::internal::GetCapturedStderr();
    std::fclose(fp);
    EXPECT_EQ(form.shows, Shows::program);
    // The new archive ends in .arj although the source is called .zip: the kind found inside
    // decides, and the typed extension lends just its lower case.
    EXPECT_EQ(line, "arcut: \"SFX.zip\" is a self-extracting program with an ARJ archive in it; " +
                        ARJ_SCRIPT +
                        "./SFX-files SFX.zip SFX-plain.arj makes a plain archive arcut can cut\n");
}

}  // namespace
}  // namespace arcut
