#include "write/own_lines.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <deque>
#include <iterator>

#include "common/check.h"
#include "platform/file_io.h"
#include "platform/printable.h"
#include "platform/shell_words.h"
#include "platform/std_streams.h"
#include "platform/terminal.h"
#include "scan/archive_format.h"

namespace arcut {

namespace {

std::string quoted_each(const std::vector<std::string>& paths, size_t most = SIZE_MAX) {
    std::string each;
    for (size_t i = 0; i < paths.size() && i < most; ++i) each += ' ' + quoted_path(paths[i]);
    return each;
}

constexpr const char* KEYWORD_LIST = "only digits count, or one of 1.44M 1.4M 1.2M 720K 360K";

// The remedies: shell commands that make an archive arcut can cut.

// The source's stem, what and ext, with 2 to 99 before ext where that names
// something, even a dangling link.
struct NewPath {
    std::optional<std::string> path;
    std::string taken;
};

NewPath beside(const PathWords& source, std::string_view what, const std::string& ext) {
    constexpr int MOST_TRIED = 99;
    const std::string base = source.dir + source.stem + std::string(what);
    const auto numbered = [&](int n) { return base + (n > 1 ? std::to_string(n) : "") + ext; };
    for (int n = 1; n <= MOST_TRIED; ++n)
        if (std::string path = numbered(n); !entry_exists(path.c_str()))
            return {std::move(path), ""};
    return {std::nullopt, formatted("%s to %s are all taken", quoted_path(numbered(1)).c_str(),
                                    quoted_path(numbered(MOST_TRIED)).c_str())};
}

// The words of a command, each spelt by shell_word for every shell the
// user may paste it into, in the order they are asked for; and, where one
// cannot be spelt or a new name is not to be had, why no command is given.
class Spelling {
public:
    const char* word(std::string_view text, WordAs as = WordAs::path) {
        if (std::optional<std::string> word = shell_word(text, as))
            return words_.emplace_back(std::move(*word)).c_str();
        if (given()) why_none_ = "a command cannot spell a name that ends in a newline";
        return "";
    }

    const char* word(const NewPath& path, WordAs as = WordAs::path) {
        if (path.path) return word(*path.path, as);
        if (given()) why_none_ = path.taken;
        return "";
    }

    bool given() const { return why_none_.empty(); }

    std::string told(const std::string& command, std::string_view after = "") const {
        return given() ? command + std::string(after) : "no command is given: " + why_none_;
    }

private:
    std::deque<std::string> words_;  // where the spelt words stay while the command is formed
    std::string why_none_;
};

// How the files of an archive are extracted into a new folder and archived
// again: a script for an sh of its own, which leaves the user in their folder
// (fish has no subshell) and reads the names as its arguments, whatever the
// user's shell: the folder ($1), the source ($2) and the new archive ($3), the
// last two named from the folder's parent. A ZIP is never archived again:
// zip -J takes its program off and zip -s 0 joins its parts.
struct Rearchive {
    const char* script;
    WordAs source_as;  // how its archiver reads the source's name
};

constexpr Rearchive ARJ_AGAIN = {R"(mkdir "$1" && cd "$1" && arj x -y "../$2" && arj a -r "../$3")",
                                 WordAs::pattern};

// Every file but the folder itself, dot-files too, each named "./...", so
// that none reads as an option; jlha a adds to the archive when find calls it
// more than once. jlha reads its arguments as UTF-8, and names a new archive
// "caf\xEF\xBF\xBD" for "caf\xE9": it writes a name of our own in the new
// folder, beside the extracted files, which mv then renames.
constexpr Rearchive LZH_AGAIN = {
    R"(mkdir "$1" "$1/files" && cd "$1/files" && lhasa x "../../$2" && )"
    R"(find . -mindepth 1 -maxdepth 1 -exec jlha a1 ../new.lzh {} + && mv ../new.lzh "../../$3")",
    WordAs::bytes};

// arj x -v goes on through the volumes that follow the first, named as arj
// names them, and fails where one is missing.
constexpr Rearchive JOIN_VOLUMES = {
    R"(mkdir "$1" && cd "$1" && arj x -v -y "../$2" && arj a -r "../$3")", WordAs::pattern};

std::string rearchive(const PathWords& source, const NewPath& into, const Rearchive& how,
                      const char* after) {
    Spelling w;
    const char* folder = w.word(beside(source, "-files", ""), WordAs::folder);
    const char* archive = w.word(source.base, how.source_as);
    const char* made =
        into.path ? w.word(path_words(*into.path).base, WordAs::bytes) : w.word(into);
    return w.told(formatted("sh -c '%s' sh %s %s %s", how.script, folder, archive, made), after);
}

constexpr const char* MAKES_ONE = " makes one arcut can cut";

// Each cause, the kind of source that can show it, its words (after the
// source's name, for one that refuses it whole) and its way out.
constexpr struct {
    ScanCause cause;
    ArchiveKind kind;
    bool refuses;
    const char* words;
    std::string (*remedy)(const PathWords& source);
} CAUSES[] = {
    {ScanCause::arj_extended, ArchiveKind::ARJ, false, "this ARJ has extended headers",
     [](const PathWords& source) {
         return rearchive(source, beside(source, "-fixed", source.ext), ARJ_AGAIN, MAKES_ONE);
     }},
    // zip -s 0 writes the parts of a split archive as one; it finds the other
    // parts by the name of the last one, which holds the end record.
    {ScanCause::zip_split, ArchiveKind::ZIP, false, "this ZIP is one part of a split archive",
     [](const PathWords& source) {
         Spelling w;
         const char* part = w.word(source.dir + source.base);
         const char* whole = w.word(beside(source, "-whole", source.ext));
         return w.told(formatted("zip -s 0 %s --out %s", part, whole), MAKES_ONE);
     }},
    {ScanCause::arj_volume, ArchiveKind::ARJ, true,
     "is the first volume of a multi-volume ARJ archive, and a member can go on from one volume "
     "into the next",
     [](const PathWords& source) {
         return rearchive(source, beside(source, "-joined", source.ext), JOIN_VOLUMES,
                          " joins the volumes into one arcut can cut");
     }},
    // Which volume came first, arcut cannot know: arj names the later ones
    // after it, but this one may have been renamed or linked.
    {ScanCause::arj_later_volume, ArchiveKind::ARJ, true,
     "is a later volume of a multi-volume ARJ archive, and its first member begins in the volume "
     "before; the volumes join into one archive from the first, and arcut given the first prints "
     "the command",
     nullptr},
};

// The words of each damage, in the order of Damage: an LZH member's, then
// the whole ZIP's, then a ZIP member's. Those of a value hold it between
// their two parts.
constexpr struct {
    const char* words;
    const char* after_value = nullptr;
} DAMAGE_WORDS[] = {
    {},
    {"runs past the end of the source, which is cut short"},
    {"has a header of level ", "; LZH headers are of level 0 to 3"},
    {"has a name that runs past its header"},
    {"has a header size of ", " bytes, less than its level's fixed fields"},
    {"has extended headers that run past its packed size"},
    {"has extended headers that run past its header size"},
    {"has an extended header of ", " bytes, too short for its type and the next one's size"},
    {"this ZIP has no end of central directory record at its end"},
    {"this ZIP's end record has a field at its maximum, and no Zip64 end record stands before it"},
    {"this ZIP's central directory does not end where its end records begin"},
    {"this ZIP's central directory holds more than whole central directory headers"},
    {"this ZIP's end record counts another number of central directory headers than its "
     "directory holds"},
    {"its central directory header has a field at its maximum that no Zip64 extra field holds"},
    {"another central directory header names the same local header"},
    {"its central directory header puts the first local header elsewhere than at the archive's "
     "start"},
    {"no local header stands where its central directory header puts it"},
    {"its local header's sizes are 0xFFFFFFFF, and no Zip64 extra field holds them"},
    {"its local header and its central directory header differ in CRC-32 or sizes"},
    {"its data does not end where the next record begins"},
    {"no data descriptor lies between its data and the next record"},
    {"its data descriptor and its central directory header differ in CRC-32 or sizes"},
};
static_assert(std::size(DAMAGE_WORDS) == static_cast<size_t>(Damage::descriptor_differs) + 1);

// Room for a member's name as a line shows it: a ZIP name, of a 16-bit
// length, whole; an LZH one, which a damaged header may run far, cut to its
// first characters.
constexpr size_t NAME_ROOM = 65536;
constexpr size_t LZH_NAME_SHOWN = 64;

// What the first bytes show.

std::string kind_words(ArchiveKind kind) {
    const ArchiveFormat& format = format_of(kind);
    return formatted("%s %s archive", format.article, format.name);
}

// The extension of a new name of that kind, in the case the user typed.
std::string extension_for(ArchiveKind kind, const std::string& typed_ext) {
    const bool lower = typed_ext.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string::npos ||
                       typed_ext.find_first_of("abcdefghijklmnopqrstuvwxyz") != std::string::npos;
    std::string text = format_of(kind).ext;
    if (lower)
        for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
}

std::string plain_archive_remedy(const PathWords& source, ArchiveKind kind) {
    constexpr const char* MAKES_PLAIN = " makes a plain archive arcut can cut";
    const NewPath plain = beside(source, "-plain", extension_for(kind, source.ext));
    if (kind != ArchiveKind::ZIP)
        return rearchive(source, plain, kind == ArchiveKind::ARJ ? ARJ_AGAIN : LZH_AGAIN,
                         MAKES_PLAIN);
    // zip -J takes the program off and moves the offsets back.
    Spelling w;
    const char* program = w.word(source.dir + source.base);
    const char* copy = w.word(plain);
    return w.told(formatted("cp %s %s && zip -J %s", program, copy, copy), MAKES_PLAIN);
}

// The TargetPrefix of the cut under link: the one given, or the source's
// prefix where the link's name gives another (a number that beside() added
// to a stem of fewer than seven characters).
std::optional<std::string> prefix_for_link(const Source& src, const std::string& link) {
    if (src.target_prefix) return src.target_prefix;
    if (default_prefix(split_path(upper_last_component(link))) == default_prefix(src.parts))
        return std::nullopt;
    return src.parts.dir + default_prefix(src.parts);
}

// Cut under a link beside the source, with the extension that names its
// form: the subfiles go where they would have gone, under the same prefix.
void tell_archive_by_name(const SourceForm& form, const Source& src, const std::string& name,
                          const std::optional<std::string>& size_text) {
    const PathWords words = path_words(name);
    const NewPath link = beside(words, "", extension_for(form.kind, words.ext));
    Spelling w;
    const char* target = w.word(words.base);
    const char* linked = w.word(link);
    const std::optional<std::string> prefix =
        link.path ? prefix_for_link(src, *link.path) : std::nullopt;
    const std::string prefixed = prefix ? formatted(" %s", w.word(*prefix)) : "";
    const char* size = w.word(size_text.value_or(""), WordAs::bytes);
    const std::string command =
        formatted("ln -s %s %s && arcut %s%s %s", target, linked, linked, prefixed.c_str(), size);
    tell("%s is %s, and arcut knows the form by the name%s%s", quoted_path(name).c_str(),
         kind_words(form.kind).c_str(), w.given() ? ": " : "; ", w.told(command).c_str());
}

}  // namespace

void tell_of(PathLine line, std::string_view path, uint64_t number) {
    if (line >= PathLine::negative_size && stdout_is_terminal()) return;
    const std::string quoted = quoted_path(path);
    const char* p = quoted.c_str();
    switch (line) {
        case PathLine::size_read_as_zero:
            return tell("size %s read as 0 bytes, which is no size: %s", p, KEYWORD_LIST);
        case PathLine::size_cut:
            return tell("size %s cut to 4294967295 bytes, the most the formats hold", p);
        case PathLine::size_with_unit:
            return tell("size %s read as %" PRIu64 " %s: %s", p, number,
                        number == 1 ? "byte" : "bytes", KEYWORD_LIST);
        case PathLine::prefix_is_no_option:
            return tell(
                "no options are taken: %s is the TargetPrefix, the start of the subfiles' names",
                p);
        case PathLine::prefix_is_a_folder:
            return tell(
                "the TargetPrefix %s is a folder, but without a final \"/\" the subfiles go beside "
                "it, not into it; %s puts them in the folder",
                p, quoted_path(std::string(path) + '/').c_str());
        case PathLine::open_for_writing:
            return tell(
                "%s is open for writing by another process; a change it makes while arcut copies "
                "may go unseen",
                p);
        case PathLine::cannot_create: return tell("cannot create %s", p);
        case PathLine::no_answer: return tell("no answer to the question; %s left as it is", p);
        case PathLine::negative_size: return tell("nothing written: the size %s is negative", p);
        case PathLine::too_large:
            return tell("nothing written: %s has %" PRIu64
                        " bytes, and the formats count to 4294967295",
                        p, number);
        case PathLine::needs_at_least:
            return tell("nothing written: %s needs subfiles of at least %" PRIu64 " bytes", p,
                        number);
        case PathLine::subfile_is_source:
            return tell("nothing written: subfile %s would be the source itself", p);
        case PathLine::cannot_tell_subfile:
            return tell("nothing written: cannot tell whether subfile %s would be the source", p);
    }
}

void tell_ignored(const std::vector<std::string>& arguments) {
    tell("with four or more arguments no prefix is used; ignored:%s",
         quoted_each(arguments).c_str());
}

void tell_unopened(const std::string& typed, const SourceFile& source) {
    if (!source.none_opened()) return tell("cannot open %s", quoted_path(source.name()).c_str());
    std::vector<std::string> tried;
    for (const char* ext : SourceFile::COMPLETIONS) tried.push_back(typed + ext);
    tell("cannot open any of%s", quoted_each(tried).c_str());
}

void check_source_unchanged(const SourceFile& source, bool mid_line) {
    const SourceFile::Changes seen = source.changes();
    if (mid_line && (seen.writers || seen.written)) break_open_line();
    if (seen.writers) tell_of(PathLine::open_for_writing, source.name());
    if (seen.written)
        tell("%s was opened for writing by another process during the cut",
             quoted_path(source.name()).c_str());
    const bool unchanged = !seen.written && seen.same;
    // Its report says "Error 0": no failed call leads to it, and an error a
    // trial open left behind would name a cause it lacks.
    if (!unchanged) errno = 0;
    CHECK(unchanged, "source unchanged", "Source file changed while it was being cut\n");
}

void tell_size_that_fits(uint32_t bytes) {
    tell("a MaxSize of %" PRIu32 " bytes fits in 254 subfiles", bytes);
}

std::string incomplete_line_of(std::string_view path) {
    return '\n' + told_line(formatted("%s is incomplete; remove it", quoted_path(path).c_str()));
}

void tell_stopped_at(std::string_view at, unsigned n, std::string_view first,
                     std::string_view last) {
    const std::string stop = quoted_path(at);
    if (n == 1) return tell("stopped at %s; nothing of this cut was written", stop.c_str());
    if (n == 2)
        return tell("stopped at %s; %s is of this cut", stop.c_str(), quoted_path(first).c_str());
    tell("stopped at %s; %s to %s are of this cut", stop.c_str(), quoted_path(first).c_str(),
         quoted_path(last).c_str());
}

void tell_earlier_cut(const std::vector<std::string>& paths) {
    constexpr size_t NAMES_SHOWN = 10;
    const size_t n = paths.size();
    if (n == 0) return;
    const std::string named = quoted_each(paths, NAMES_SHOWN);
    if (n == 1) return tell("1 file of an earlier cut is no part of this one:%s", named.c_str());
    const std::string more = n > NAMES_SHOWN ? formatted(" and %zu more", n - NAMES_SHOWN) : "";
    tell("%zu files of an earlier cut are no part of this one:%s%s", n, named.c_str(),
         more.c_str());
}

ScanLines::ScanLines(const std::string& name, ArchiveKind kind)
    : name_(name), name_room_(std::make_unique<char[]>(NAME_ROOM)) {
    const PathWords words = path_words(name);
    for (const auto& cause : CAUSES)
        if (cause.kind == kind && cause.remedy != nullptr)
            remedy_[static_cast<size_t>(cause.cause)] = cause.remedy(words);
}

// printable's bytes, without the heap: printable ASCII as itself, every other
// byte '?', a name of most bytes or more cut to what fits and "...".
const char* ScanLines::shown(std::string_view name, size_t most) const {
    constexpr std::string_view MORE = "...";
    char* out = name_room_.get();
    const bool cut = name.size() >= most;
    const size_t keep = cut ? most - 1 - MORE.size() : name.size();
    for (size_t i = 0; i < keep; ++i)
        out[i] = is_printable_ascii(static_cast<unsigned char>(name[i])) ? name[i] : '?';
    if (cut) MORE.copy(out + keep, MORE.size());
    out[cut ? most - 1 : keep] = '\0';
    return out;
}

void ScanLines::tell_damage(const ScanNote& note, const DamageSeen& seen) const {
    for (const auto& cause : CAUSES)
        if (cause.cause == note.cause && !cause.refuses)
            return tell("%s; %s", cause.words, remedy_[static_cast<size_t>(note.cause)].c_str());
    if (seen.what == Damage::none) return;
    const auto& damage = DAMAGE_WORDS[static_cast<size_t>(seen.what)];
    if (seen.what >= Damage::central_zip64_missing)
        return tell("member \"%s\": %s", shown(seen.name, NAME_ROOM), damage.words);
    if (seen.what >= Damage::no_end_record) return tell("%s", damage.words);
    // An LZH member, by its number, its offset and its name as far as it was
    // read: bounded, and so on the stack.
    char member[LZH_NAME_SHOWN + 48];
    if (seen.name.empty())
        std::snprintf(member, sizeof member, "member %d (at offset %" PRIu32 ")", seen.number,
                      seen.offset);
    else
        std::snprintf(member, sizeof member, "member %d (\"%s\", at offset %" PRIu32 ")",
                      seen.number, shown(seen.name, LZH_NAME_SHOWN), seen.offset);
    if (damage.after_value == nullptr) return tell("%s %s", member, damage.words);
    tell("%s %s%llu%s", member, damage.words, static_cast<unsigned long long>(seen.value),
         damage.after_value);
}

bool ScanLines::tell_refusal(const ScanNote& note) const {
    for (const auto& cause : CAUSES) {
        if (cause.cause != note.refusal || !cause.refuses) continue;
        const std::string& remedy = remedy_[static_cast<size_t>(note.refusal)];
        tell("nothing written: %s %s%s%s", quoted_path(name_).c_str(), cause.words,
             remedy.empty() ? "" : "; ", remedy.c_str());
        return true;
    }
    return false;
}

void tell_program(const SourceForm& form, const std::string& name) {
    if (form.kind == ArchiveKind::other)
        return tell(
            "%s is a program and holds no LZH, ARJ or ZIP archive in its first 128 KiB; if "
            "it extracts itself, extract its files and archive them again",
            quoted_path(name).c_str());
    tell("%s is a self-extracting program with %s in it; %s", quoted_path(name).c_str(),
         kind_words(form.kind).c_str(), plain_archive_remedy(path_words(name), form.kind).c_str());
}

void tell_few_members(const SourceForm& form, const Source& src, const std::string& name,
                      const std::optional<std::string>& size_text, int count) {
    if (src.kind != ArchiveKind::other) {
        if (!stdout_is_terminal())
            tell(count - first_member(src.kind) > 0
                     ? "nothing written: %s has one member, and a subfile holds whole members"
                     : "nothing written: %s has no member",
                 quoted_path(name).c_str());
        return;
    }
    switch (form.shows) {
        case SourceForm::Shows::archive: tell_archive_by_name(form, src, name, size_text); break;
        case SourceForm::Shows::program: tell_program(form, name); break;
        case SourceForm::Shows::nothing_known:
            tell("the name ends in %s, none of .LZH .ARJ .ZIP", quoted_path(src.parts.ext).c_str());
            break;
    }
}

}  // namespace arcut
