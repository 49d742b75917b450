#include "driver/source_form.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "common/le_bytes.h"
#include "platform/dos_path.h"
#include "platform/errno_restorer.h"
#include "platform/file_io.h"
#include "platform/refusal_line.h"
#include "platform/shell_words.h"
#include "platform/std_streams.h"
#include "scan/file_table.h"
#include "scan/scan_note.h"
#include "write/subfile_names.h"

namespace arcut {

namespace {

// What tells the form; a program is read on, for the archive behind it
// (a self-extracting program's stub is some tens of KiB). An archive's
// bytes are read no further here: the scan reads them.
constexpr size_t HEAD_BYTES = 8;
constexpr size_t FORM_BYTES = 128 * 1024;
constexpr size_t ARJ_TYPE_AT = 10;  // file type, 2 for a main header
constexpr unsigned char ARJ_MAIN_HEADER = 2;
constexpr size_t ARJ_HEADER_MAX = 2600;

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

bool has_at(const std::vector<unsigned char>& b, size_t at, std::string_view text) {
    return at + text.size() <= b.size() &&
           std::memcmp(b.data() + at, text.data(), text.size()) == 0;
}

// "-lh?-" or "-lz?-", the method of an LZH header, two bytes into it.
bool lzh_header_at(const std::vector<unsigned char>& b, size_t at) {
    return at + 7 <= b.size() && b[at + 2] == '-' && b[at + 3] == 'l' &&
           (b[at + 4] == 'h' || b[at + 4] == 'z') && b[at + 6] == '-';
}

bool arj_main_header_at(const std::vector<unsigned char>& b, size_t at) {
    if (!has_at(b, at, "\x60\xEA") || at + ARJ_TYPE_AT >= b.size()) return false;
    const size_t size = get_u16(b.data() + at + 2);
    return size > ARJ_TYPE_AT && size <= ARJ_HEADER_MAX && b[at + ARJ_TYPE_AT] == ARJ_MAIN_HEADER;
}

// The first archive after a program's first bytes.
ArchiveKind archive_inside(const std::vector<unsigned char>& b) {
    for (size_t at = 2; at < b.size(); ++at) {
        if (has_at(b, at, "PK\x03\x04")) return ArchiveKind::ZIP;
        if (arj_main_header_at(b, at)) return ArchiveKind::ARJ;
        if (lzh_header_at(b, at)) return ArchiveKind::LZH;
    }
    return ArchiveKind::other;
}

bool is_program(const std::vector<unsigned char>& b) {
    return has_at(b, 0, "MZ") || has_at(b, 0,
                                        "\x7F"
                                        "ELF");
}

SourceForm form_of(int fd) {
    const std::vector<unsigned char> b = first_bytes(fd, HEAD_BYTES);
    if (lzh_header_at(b, 0)) return {SourceForm::Shows::archive, ArchiveKind::LZH};
    if (has_at(b, 0, "\x60\xEA")) return {SourceForm::Shows::archive, ArchiveKind::ARJ};
    if (has_at(b, 0, "PK\x03\x04")) return {SourceForm::Shows::archive, ArchiveKind::ZIP};
    // A DOS or Windows program, or one of this host: the self-extracting
    // archives of arj here are the latter.
    if (is_program(b))
        return {SourceForm::Shows::program, archive_inside(first_bytes(fd, FORM_BYTES))};
    return {};
}

const char* kind_words(ArchiveKind kind) {
    switch (kind) {
        case ArchiveKind::LZH: return "an LZH archive";
        case ArchiveKind::ARJ: return "an ARJ archive";
        case ArchiveKind::ZIP: return "a ZIP archive";
        case ArchiveKind::other: break;
    }
    return "";
}

// The extension of a new name of that kind, in the case the user typed.
std::string extension_for(ArchiveKind kind, const std::string& typed_ext) {
    const bool lower = typed_ext.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string::npos ||
                       typed_ext.find_first_of("abcdefghijklmnopqrstuvwxyz") != std::string::npos;
    const char* ext = kind == ArchiveKind::LZH   ? ".lzh"
                      : kind == ArchiveKind::ARJ ? ".arj"
                                                 : ".zip";
    std::string text = ext;
    if (!lower)
        for (char& c : text) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return text;
}

// How to get a plain archive of that kind from the program at source.
std::string plain_archive_command(const std::string& source, ArchiveKind kind) {
    const std::string plain =
        new_archive_beside(source, "-plain", extension_for(kind, path_words(source).ext));
    if (kind != ArchiveKind::ZIP) return rearchive_command(source, plain, kind);
    // zip -J takes the program off and moves the offsets back.
    std::string cmd = "cp ";
    cmd += shell_word(source);
    cmd += ' ';
    cmd += shell_word(plain);
    cmd += " && zip -J ";
    cmd += shell_word(plain);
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
        line += plain_archive_command(source, form.kind);
        line += " makes a plain archive arcut can cut";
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
    const std::string link =
        unused_path(words.dir + words.stem, extension_for(form.kind, words.ext));
    const std::optional<std::string> prefix = prefix_for_link(src, link);
    std::string line = quoted_path(src.openname);
    line += " is ";
    line += kind_words(form.kind);
    line += ", and arcut knows the form by the name: ln -s ";
    line += shell_word(words.base);
    line += ' ';
    line += shell_word(link);
    line += " && arcut ";
    line += shell_word(link);
    if (prefix) {
        line += ' ';
        line += shell_word(*prefix);
    }
    line += ' ';
    line += shell_word(size_text.value_or(""));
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
