#include "scan/scan_note.h"

#include <algorithm>
#include <cinttypes>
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

constexpr CauseText CAUSES[] = {
    {ScanCause::arj_extended, ArchiveKind::ARJ, "this ARJ has extended headers", rearchive_command},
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

}  // namespace arcut
