#include "scan/scan_note.h"

#include <algorithm>
#include <cstdio>

#include "common/check.h"
#include "platform/shell_words.h"
#include "platform/std_streams.h"

namespace arcut {

namespace {

// Room for the cause's own words, besides the remedy.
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

// zip -F rebuilds the directory of a streamed archive from its local headers.
std::string stream_rebuild(const std::string& source, const std::string& fixed) {
    std::string cmd = "zip -F ";
    cmd += shell_word(source);
    cmd += " --out ";
    cmd += shell_word(fixed);
    return cmd;
}

// The extraction, and the archiving before and after the new archive's name.
struct Rearchive {
    const char* extract;
    const char* archive;
    const char* after;
};

Rearchive rearchive_of(ArchiveKind kind) {
    switch (kind) {
        case ArchiveKind::ARJ: return {" && arj x -y ", " && arj a -r ", ")"};
        // Named on the standard input, not by zip -r: a member "-", as zip
        // writes one from a pipe, would be read from the standard input again.
        case ArchiveKind::ZIP: return {" && unzip ", " && find . -mindepth 1 | zip ", " -@)"};
        case ArchiveKind::LZH:
        case ArchiveKind::other: break;
    }
    // Every file but the folder itself, dot-files too, each named "./...",
    // so that none reads as an option; jlha a adds to the archive when find
    // calls it more than once.
    return {" && lhasa x ", " && find . -mindepth 1 -maxdepth 1 -exec jlha a1 ", " {} +)"};
}

// The cause in a few words, into line; false when there is none.
bool cause_words(const ScanNote& note, char (&line)[CAUSE_ROOM]) {
    switch (note.cause) {
        case ScanCause::zip_stream:
            std::snprintf(line, sizeof line, "%s",
                          "this ZIP was written as a stream (data descriptors)");
            return true;
        case ScanCause::zip64:
            std::snprintf(line, sizeof line, "%s", "this ZIP was written with Zip64 records");
            return true;
        case ScanCause::lzh_level:
            std::snprintf(line, sizeof line,
                          "this LZH has headers of level %u, and arcut reads level 1",
                          static_cast<unsigned>(note.lzh_level));
            return true;
        case ScanCause::arj_extended:
            std::snprintf(line, sizeof line, "%s", "this ARJ has extended headers");
            return true;
        case ScanCause::none: break;
    }
    return false;
}

}  // namespace

std::string rearchive_command(const std::string& source, const std::string& fixed,
                              ArchiveKind kind) {
    const PathWords words = path_words(source);
    const std::string files = beside(words, "-files", "");
    const Rearchive how = rearchive_of(kind);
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
    switch (src.kind) {
        case ArchiveKind::ZIP:
            remedy_of(note, ScanCause::zip_stream) = stream_rebuild(source, fixed);
            remedy_of(note, ScanCause::zip64) = rearchive_command(source, fixed, src.kind);
            break;
        case ArchiveKind::LZH:
            remedy_of(note, ScanCause::lzh_level) = rearchive_command(source, fixed, src.kind);
            break;
        case ArchiveKind::ARJ:
            remedy_of(note, ScanCause::arj_extended) = rearchive_command(source, fixed, src.kind);
            break;
        case ArchiveKind::other: break;
    }
    size_t longest = 0;
    for (const std::string& remedy : note.remedy) longest = std::max(longest, remedy.size());
    note.line_room = longest + CAUSE_ROOM;
    note.line = std::make_unique<char[]>(note.line_room);
}

// The line is formed without the heap, in the room made with the remedies,
// which holds the longest of them with the cause's words: it always fits.
// Unprepared (no room), only the cause is told.
void source_damaged(const ScanNote& note, const char* expr, const char* msg) {
    char line[CAUSE_ROOM];
    if (cause_words(note, line)) {
        const std::string& remedy = note.remedy[static_cast<size_t>(note.cause)];
        if (note.line_room != 0 && !remedy.empty()) {
            std::snprintf(note.line.get(), note.line_room, "%s; %s makes one arcut can cut", line,
                          remedy.c_str());
            tell(note.line.get());
        } else {
            tell(line);
        }
    }
    check_failed(expr, msg);
}

}  // namespace arcut
