#include "scan/scan_note.h"

#include <algorithm>
#include <cstdio>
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
std::string beside(const PathWords& source, const char* what, const std::string& ext) {
    std::string base = source.dir;
    base += source.stem;
    base += what;
    return unused_path(base, ext);
}

// The extraction, and the archiving before and after the new archive's name.
struct Rearchive {
    ArchiveKind kind;
    const char* extract;
    const char* archive;
    const char* after;
};

constexpr Rearchive REARCHIVE[] = {
    {ArchiveKind::ARJ, " && arj x -y ", " && arj a -r ", ")"},
    // Named on the standard input, not by zip -r: a member "-", as zip
    // writes one from a pipe, would be read from the standard input again.
    {ArchiveKind::ZIP, " && unzip ", " && find . -mindepth 1 | zip ", " -@)"},
    // Every file but the folder itself, dot-files too, each named "./...",
    // so that none reads as an option; jlha a adds to the archive when find
    // calls it more than once.
    {ArchiveKind::LZH, " && lhasa x ", " && find . -mindepth 1 -maxdepth 1 -exec jlha a1 ",
     " {} +)"},
};

const Rearchive& rearchive_of(ArchiveKind kind) {
    for (const Rearchive& how : REARCHIVE)
        if (how.kind == kind) return how;
    return REARCHIVE[std::size(REARCHIVE) - 1];
}

// Each cause, the kind of source that can show it, its words, and the way
// out, a command from the source and a new archive's name beside it.
struct CauseText {
    ScanCause cause;
    ArchiveKind kind;
    const char* words;
    std::string (*remedy)(const std::string& source, const std::string& fixed, ArchiveKind kind);
};

// zip -s 0 writes the parts of a split archive as one; it finds the other
// parts by the name of the last one, which holds the end record.
std::string join_command(const std::string& source, const std::string&, ArchiveKind) {
    std::string cmd = "zip -s 0 ";
    cmd += shell_word(source);
    cmd += " --out ";
    cmd += shell_word(new_archive_beside(source, "-whole", path_words(source).ext));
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

}  // namespace

std::string rearchive_command(const std::string& source, const std::string& fixed,
                              ArchiveKind kind) {
    const PathWords words = path_words(source);
    const std::string files = beside(words, "-files", "");
    const Rearchive& how = rearchive_of(kind);
    std::string cmd = "mkdir ";
    cmd += shell_word(files);
    // The subshell leaves the user in the directory they were in.
    cmd += " && (cd ";
    cmd += shell_word(files);
    cmd += how.extract;
    std::string up = "../";
    cmd += shell_word(up + words.base);
    cmd += how.archive;
    cmd += shell_word(up + path_words(fixed).base);
    cmd += how.after;
    return cmd;
}

std::string new_archive_beside(const std::string& source, const char* what,
                               const std::string& ext) {
    return beside(path_words(source), what, ext);
}

void prepare_remedies(ScanNote& note, const Source& src) {
    const std::string& source = src.openname;
    const std::string fixed = new_archive_beside(source, "-fixed", path_words(source).ext);
    for (const CauseText& text : CAUSES)
        if (text.kind == src.kind)
            remedy_of(note, text.cause) = text.remedy(source, fixed, src.kind);
    size_t longest = 0;
    for (const std::string& remedy : note.remedy) longest = std::max(longest, remedy.size());
    note.line_room = longest + CAUSE_ROOM;
    note.line = std::make_unique<char[]>(note.line_room);
}

// The line is formed without the heap, in the room made with the remedies,
// which holds the longest of them with the cause's words: it always fits.
// Unprepared (no room), only the cause is told.
void source_damaged(const ScanNote& note, const char* expr, const char* msg) {
    if (const CauseText* text = text_of(note.cause)) {
        const std::string& remedy = note.remedy[static_cast<size_t>(note.cause)];
        if (note.line_room != 0 && !remedy.empty()) {
            std::snprintf(note.line.get(), note.line_room, "%s; %s makes one arcut can cut",
                          text->words, remedy.c_str());
            tell(note.line.get());
        } else {
            tell(text->words);
        }
    }
    check_failed(expr, msg);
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
