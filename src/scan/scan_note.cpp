#include "scan/scan_note.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "common/check.h"
#include "platform/printable.h"
#include "platform/shell_words.h"
#include "platform/std_streams.h"

namespace arcut {

namespace {

// Room for the cause's own words and the joining text, besides the remedy.
constexpr size_t CAUSE_ROOM = 160;

std::string& remedy_of(ScanNote& note, ScanCause cause) {
    return note.remedy[static_cast<size_t>(cause)];
}

// The new archive and the folder of extracted files, beside the source.
NewPath beside(const PathWords& source, const char* what, const std::string& ext) {
    std::string base = source.dir;
    base += source.stem;
    base += what;
    return unused_path(base, ext);
}

// How the files of an archive are extracted into a new folder and archived
// again: a script for sh, its arguments the folder ($1), the source ($2) and
// the new archive ($3), both named from the folder's parent; and how the
// source is named to its archiver. In a shell of its own, which leaves the
// user in the folder they were in (fish has no subshell), and which reads
// the names as its arguments, whatever the user's shell.
struct Rearchive {
    ArchiveKind kind;
    const char* script;
    WordAs source_as;
};

constexpr Rearchive REARCHIVE[] = {
    {ArchiveKind::ARJ, R"(mkdir "$1" && cd "$1" && arj x -y "../$2" && arj a -r "../$3")",
     WordAs::pattern},
    // Every file but the folder itself, dot-files too, each named "./...",
    // so that none reads as an option; jlha a adds to the archive when find
    // calls it more than once. jlha reads its arguments as UTF-8, and names
    // a new archive "caf\xEF\xBF\xBD" for "caf\xE9": it writes a name of our own
    // in the new folder, beside the extracted files, which mv then renames.
    {ArchiveKind::LZH,
     R"(mkdir "$1" "$1/files" && cd "$1/files" && lhasa x "../../$2" && )"
     R"(find . -mindepth 1 -maxdepth 1 -exec jlha a1 ../new.lzh {} + && mv ../new.lzh "../../$3")",
     WordAs::bytes},
};

const Rearchive& rearchive_of(ArchiveKind kind) {
    for (const Rearchive& how : REARCHIVE)
        if (how.kind == kind) return how;
    return REARCHIVE[std::size(REARCHIVE) - 1];
}

// The files of source, extracted as how says into a new folder beside it,
// archived again into fixed.
ShellCommand rearchive_as(const std::string& source, const NewPath& fixed, const Rearchive& how);

// arj x -v goes on through the volumes that follow the first, named as arj
// names them, and fails where one is missing.
constexpr Rearchive JOIN_VOLUMES = {
    ArchiveKind::ARJ, R"(mkdir "$1" && cd "$1" && arj x -v -y "../$2" && arj a -r "../$3")",
    WordAs::pattern};

ShellCommand join_volumes(const std::string& source, const NewPath&, ArchiveKind) {
    const PathWords words = path_words(source);
    return rearchive_as(source, beside(words, "-joined", words.ext), JOIN_VOLUMES);
}

// Each cause, the kind of source that can show it, its words, and the way
// out, a command from the source and a new archive's name beside it.
struct CauseText {
    ScanCause cause;
    ArchiveKind kind;
    const char* words;
    ShellCommand (*remedy)(const std::string& source, const NewPath& fixed, ArchiveKind kind);
};

// zip -s 0 writes the parts of a split archive as one; it finds the other
// parts by the name of the last one, which holds the end record.
ShellCommand join_command(const std::string& source, const NewPath&, ArchiveKind) {
    ShellCommand cmd;
    cmd << "zip -s 0 ";
    cmd.word(source) << " --out ";
    cmd.word(new_archive_beside(source, "-whole", path_words(source).ext));
    return cmd;
}

constexpr CauseText CAUSES[] = {
    {ScanCause::arj_extended, ArchiveKind::ARJ, "this ARJ has extended headers", rearchive_command},
    {ScanCause::zip_split, ArchiveKind::ZIP, "this ZIP is one part of a split archive",
     join_command},
};

constexpr struct {
    ZipDamage what;
    const char* words;
} ZIP_DAMAGE[] = {
    {ZipDamage::no_end_record, "this ZIP has no end of central directory record at its end"},
    {ZipDamage::no_zip64_end,
     "this ZIP's end record has a field at its maximum, and no Zip64 end record stands before it"},
    {ZipDamage::directory_misplaced,
     "this ZIP's central directory does not end where its end records begin"},
    {ZipDamage::not_central,
     "this ZIP's central directory holds more than whole central directory headers"},
    {ZipDamage::count_differs,
     "this ZIP's end record counts another number of central directory headers than its "
     "directory holds"},
    {ZipDamage::central_zip64_missing,
     "its central directory header has a field at its maximum that no Zip64 extra field holds"},
    {ZipDamage::offset_twice, "another central directory header names the same local header"},
    {ZipDamage::offset_astray,
     "its central directory header puts the first local header elsewhere than at the archive's "
     "start"},
    {ZipDamage::no_local, "no local header stands where its central directory header puts it"},
    {ZipDamage::local_zip64_missing,
     "its local header's sizes are 0xFFFFFFFF, and no Zip64 extra field holds them"},
    {ZipDamage::local_differs,
     "its local header and its central directory header differ in CRC-32 or sizes"},
    {ZipDamage::data_astray, "its data does not end where the next record begins"},
    {ZipDamage::no_descriptor, "no data descriptor lies between its data and the next record"},
    {ZipDamage::descriptor_differs,
     "its data descriptor and its central directory header differ in CRC-32 or sizes"},
};

const CauseText* text_of(ScanCause cause) {
    for (const CauseText& text : CAUSES)
        if (text.cause == cause) return &text;
    return nullptr;
}

// Each cause that refuses a source whole, and its line: a format of the
// source's quoted name and the remedy, when there is one.
struct RefusalText {
    ScanCause cause;
    ArchiveKind kind;
    const char* line;
    ShellCommand (*remedy)(const std::string& source, const NewPath& fixed, ArchiveKind kind);
    const char* after;  // the words after the remedy's command
};

constexpr RefusalText REFUSALS[] = {
    {ScanCause::arj_volume, ArchiveKind::ARJ,
     "nothing written: %s is the first volume of a multi-volume ARJ archive, and a member can go "
     "on from one volume into the next; %s",
     join_volumes, " joins the volumes into one arcut can cut"},
    // Which volume came first, arcut cannot know: arj names the later ones
    // after it, but this one may have been renamed or linked.
    {ScanCause::arj_later_volume, ArchiveKind::ARJ,
     "nothing written: %s is a later volume of a multi-volume ARJ archive, and its first member "
     "begins in the volume before; the volumes join into one archive from the first, and arcut "
     "given the first prints the command",
     nullptr, ""},
};

}  // namespace

ShellCommand rearchive_command(const std::string& source, const NewPath& fixed, ArchiveKind kind) {
    return rearchive_as(source, fixed, rearchive_of(kind));
}

namespace {

ShellCommand rearchive_as(const std::string& source, const NewPath& fixed, const Rearchive& how) {
    const PathWords words = path_words(source);
    ShellCommand cmd;
    cmd << "sh -c '" << how.script << "' sh ";
    cmd.word(beside(words, "-files", ""), WordAs::folder) << " ";
    cmd.word(words.base, how.source_as) << " ";
    if (fixed.path)
        cmd.word(path_words(*fixed.path).base, WordAs::bytes);
    else
        cmd.word(fixed);
    return cmd;
}

}  // namespace

NewPath new_archive_beside(const std::string& source, const char* what, const std::string& ext) {
    return beside(path_words(source), what, ext);
}

void prepare_remedies(ScanNote& note, const Source& src) {
    const std::string& source = src.openname;
    const NewPath fixed = new_archive_beside(source, "-fixed", path_words(source).ext);
    for (const CauseText& text : CAUSES)
        if (text.kind == src.kind)
            remedy_of(note, text.cause) =
                text.remedy(source, fixed, src.kind).told(" makes one arcut can cut");
    for (const RefusalText& text : REFUSALS)
        if (text.kind == src.kind && text.remedy != nullptr)
            remedy_of(note, text.cause) = text.remedy(source, fixed, src.kind).told(text.after);
    size_t longest = 0;
    for (const std::string& remedy : note.remedy) longest = std::max(longest, remedy.size());
    note.line_room = longest + CAUSE_ROOM;
    note.line = std::make_unique<char[]>(note.line_room);
}

bool tell_scan_refusal(const ScanNote& note, const Source& src) {
    for (const RefusalText& text : REFUSALS) {
        if (text.cause != note.refusal) continue;
        const std::string name = quoted_path(src.openname);
        const std::string& remedy = note.remedy[static_cast<size_t>(note.refusal)];
        // Each %s gives way to a text that the room counts.
        std::string line(std::strlen(text.line) + name.size() + remedy.size(), '\0');
        const int n =
            std::snprintf(line.data(), line.size() + 1, text.line, name.c_str(), remedy.c_str());
        line.resize(n > 0 ? static_cast<size_t>(n) : 0);
        tell(line);
        return true;
    }
    return false;
}

// The line is formed without the heap, in the room made with the remedies,
// which holds the longest of them with the cause's words: it always fits.
// Unprepared (no room), only the cause is told.
void source_damaged(const ScanNote& note, const char* expr, const char* msg) {
    if (const CauseText* text = text_of(note.cause)) {
        const std::string& remedy = note.remedy[static_cast<size_t>(note.cause)];
        if (note.line_room != 0 && !remedy.empty()) {
            std::snprintf(note.line.get(), note.line_room, "%s; %s", text->words, remedy.c_str());
            tell(note.line.get());
        } else {
            tell(text->words);
        }
    }
    check_failed(expr, msg);
}

namespace {

// A name of the source as the line shows it: printable ASCII as itself,
// every other byte '?', a long one cut to its first characters and "...".
void shown_name(std::string_view name, char* out, size_t room) {
    constexpr std::string_view MORE = "...";
    const bool cut = name.size() >= room;
    const size_t keep = cut ? room - 1 - MORE.size() : name.size();
    for (size_t i = 0; i < keep; ++i)
        out[i] = is_printable_ascii(static_cast<unsigned char>(name[i])) ? name[i] : '?';
    size_t n = keep;
    if (cut)
        for (const char c : MORE) out[n++] = c;
    out[n] = '\0';
}

void fault_words(const DamagedMember& m, char* out, size_t room) {
    const auto value = static_cast<unsigned long long>(m.value);
    switch (m.fault) {
        case MemberFault::cut_short:
            std::snprintf(out, room, "runs past the end of the source, which is cut short");
            return;
        case MemberFault::lzh_level:
            std::snprintf(out, room, "has a header of level %llu; LZH headers are of level 0 to 3",
                          value);
            return;
        case MemberFault::name_past_header:
            std::snprintf(out, room, "has a name that runs past its header");
            return;
        case MemberFault::header_too_small:
            std::snprintf(out, room,
                          "has a header size of %llu bytes, less than its level's fixed fields",
                          value);
            return;
        case MemberFault::ext_past_packed:
            std::snprintf(out, room, "has extended headers that run past its packed size");
            return;
        case MemberFault::ext_past_header:
            std::snprintf(out, room, "has extended headers that run past its header size");
            return;
        case MemberFault::ext_too_short:
            std::snprintf(out, room,
                          "has an extended header of %llu bytes, too short for its type and the "
                          "next one's size",
                          value);
            return;
    }
    std::snprintf(out, room, "is damaged");
}

}  // namespace

// The line is formed on the stack: the fault may be found where memory is
// what ran out.
void member_damaged(const ScanNote& note, const DamagedMember& member, const char* expr,
                    const char* msg) {
    char name[64];
    shown_name(member.name, name, sizeof name);
    char words[128];
    fault_words(member, words, sizeof words);
    char line[256];
    if (name[0] != '\0')
        std::snprintf(line, sizeof line, "member %d (\"%s\", at offset %" PRIu32 ") %s",
                      member.number, name, member.offset, words);
    else
        std::snprintf(line, sizeof line, "member %d (at offset %" PRIu32 ") %s", member.number,
                      member.offset, words);
    tell(line);
    source_damaged(note, expr, msg);
}

void zip_damaged(const ScanNote& note, ZipDamage what, const char* name, const char* expr,
                 const char* msg) {
    if (note.cause == ScanCause::none) {
        for (const auto& damage : ZIP_DAMAGE) {
            if (damage.what != what) continue;
            std::string line;
            if (name != nullptr) line = "member \"" + printable(name) + "\": ";
            line += damage.words;
            tell(line);
        }
    }
    source_damaged(note, expr, msg);
}

}  // namespace arcut
