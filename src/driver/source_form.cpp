#include "driver/source_form.h"

#include <algorithm>
#include <vector>

#include "platform/dos_path.h"
#include "platform/errno_restorer.h"
#include "platform/file_io.h"
#include "platform/refusal_line.h"
#include "platform/shell_words.h"
#include "platform/std_streams.h"
#include "scan/archive_format.h"
#include "scan/file_table.h"
#include "scan/scan_note.h"
#include "write/subfile_names.h"

namespace arcut {

namespace {

// A program is read on, for the archive behind it (a self-extracting
// program's stub is some tens of KiB). An archive's bytes are read no
// further here: the scan reads them.
constexpr size_t FORM_BYTES = 128 * 1024;

std::vector<unsigned char> first_bytes(int fd, size_t n) {
    std::vector<unsigned char> bytes(n);
    size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n =
            read_at(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

// The format whose header begins at offset at, as its scan reads one.
const ArchiveFormat* format_at(Bytes b, size_t at) {
    for (const ArchiveFormat& format : archive_formats())
        if (format.header_at(b, at)) return &format;
    return nullptr;
}

size_t head_bytes() {
    size_t n = 0;
    for (const ArchiveFormat& format : archive_formats()) n = std::max(n, format.head_bytes);
    return n;
}

// The first archive after a program's first bytes.
ArchiveKind archive_inside(Bytes b) {
    for (size_t at = 2; at < b.size(); ++at)
        if (const ArchiveFormat* format = format_at(b, at)) return format->kind;
    return ArchiveKind::other;
}

bool is_program(Bytes b) {
    constexpr unsigned char DOS[] = {'M', 'Z'};
    constexpr unsigned char ELF[] = {0x7F, 'E', 'L', 'F'};
    const auto starts = [b](Bytes with) {
        return b.size() >= with.size() && std::equal(with.begin(), with.end(), b.begin());
    };
    return starts(DOS) || starts(ELF);
}

SourceForm form_of(int fd) {
    const std::vector<unsigned char> b = first_bytes(fd, head_bytes());
    if (const ArchiveFormat* format = format_at(b, 0))
        return {SourceForm::Shows::archive, format->kind};
    // A DOS or Windows program, or one of this host: the self-extracting
    // archives of arj here are the latter.
    if (is_program(b))
        return {SourceForm::Shows::program, archive_inside(first_bytes(fd, FORM_BYTES))};
    return {};
}

std::string kind_words(ArchiveKind kind) {
    const ArchiveFormat& format = format_of(kind);
    return std::string(format.article) + ' ' + format.name + " archive";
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

// How to get a plain archive of that kind from the program at source.
ShellCommand plain_archive_command(const std::string& source, ArchiveKind kind) {
    const NewPath plain =
        new_archive_beside(source, "-plain", extension_for(kind, path_words(source).ext));
    if (kind != ArchiveKind::ZIP) return rearchive_command(source, plain, kind);
    // zip -J takes the program off and moves the offsets back.
    ShellCommand cmd;
    cmd << "cp ";
    cmd.word(source) << " ";
    cmd.word(plain) << " && zip -J ";
    cmd.word(plain);
    return cmd;
}

void tell_program(const SourceForm& form, const std::string& source) {
    std::string line = quoted_path(source);
    if (form.kind == ArchiveKind::other) {
        line +=
            " is a program and holds no LZH, ARJ or ZIP archive in its "
            "first 128 KiB; if it extracts itself, extract its files and archive them again";
    } else {
        line += " is a self-extracting program with ";
        line += kind_words(form.kind);
        line += " in it; ";
        line +=
            plain_archive_command(source, form.kind).told(" makes a plain archive arcut can cut");
    }
    tell(line);
}

// The TargetPrefix of the cut under link: the one given, or the source's
// prefix where the link's name gives another (a number that unused_path
// added to a stem of fewer than seven characters).
std::optional<std::string> prefix_for_link(const Source& src, const std::string& link) {
    if (src.target_prefix) return src.target_prefix;
    if (default_prefix(split_path(upper_last_component(link))) == default_prefix(src.parts))
        return std::nullopt;
    return merge_path(src.parts.drive, src.parts.dir, default_prefix(src.parts), "");
}

// Cut under a link beside the source, with the extension that names its
// form: the subfiles go where they would have gone, under the same prefix.
void tell_archive_by_name(const SourceForm& form, const Source& src,
                          const std::optional<std::string>& size_text) {
    const PathWords words = path_words(src.openname);
    const NewPath link = unused_path(words.dir + words.stem, extension_for(form.kind, words.ext));
    ShellCommand cmd;
    cmd << "ln -s ";
    cmd.word(words.base) << " ";
    cmd.word(link) << " && arcut ";
    cmd.word(link);
    if (link.path)
        if (const std::optional<std::string> prefix = prefix_for_link(src, *link.path)) {
            cmd << " ";
            cmd.word(*prefix);
        }
    cmd << " ";
    cmd.word(size_text.value_or(""), WordAs::bytes);
    std::string line = quoted_path(src.openname);
    line += " is ";
    line += kind_words(form.kind);
    line += ", and arcut knows the form by the name";
    line += cmd.given() ? ": " : "; ";
    line += cmd.told();
    tell(line);
}

void tell_other_name(const Source& src) {
    std::string line = "the name ends in ";
    line += quoted_path(src.srcext);
    line += ", none of .LZH .ARJ .ZIP";
    tell(line);
}

void tell_members(const Source& src, int count) {
    std::string line = "nothing written: ";
    line += quoted_path(src.openname);
    line += count - first_member(src.kind) > 0
                ? " has one member, and a subfile holds whole members"
                : " has no member";
    tell_refusal(line);
}

}  // namespace

SourceForm source_form(const Source& src, int fd) {
    const ErrnoRestorer keep;
    const SourceForm form = form_of(fd);
    if (src.kind != ArchiveKind::other && form.shows == SourceForm::Shows::program)
        tell_program(form, src.openname);
    return form;
}

void tell_few_members(const SourceForm& form, const Source& src,
                      const std::optional<std::string>& size_text, int count) {
    const ErrnoRestorer keep;
    if (src.kind != ArchiveKind::other) return tell_members(src, count);
    switch (form.shows) {
        case SourceForm::Shows::archive: tell_archive_by_name(form, src, size_text); break;
        case SourceForm::Shows::program: tell_program(form, src.openname); break;
        case SourceForm::Shows::nothing_known: tell_other_name(src); break;
    }
}

}  // namespace arcut
