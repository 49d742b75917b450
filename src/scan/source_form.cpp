#include "scan/source_form.h"

#include <algorithm>
#include <vector>

#include "platform/file_io.h"
#include "scan/archive_format.h"

namespace arcut {

namespace {

// A program is read on, for the archive behind it (a self-extracting
// program's stub is some tens of KiB). An archive's bytes are read no
// further here: the scan reads them.
constexpr size_t FORM_BYTES = 128 * 1024;

std::vector<unsigned char> first_bytes(int fd, size_t n) {
    std::vector<unsigned char> bytes(n);
    bytes.resize(read_start(fd, bytes.data(), n));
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

}  // namespace

SourceForm source_form(int fd) {
    const std::vector<unsigned char> b = first_bytes(fd, head_bytes());
    if (const ArchiveFormat* format = format_at(b, 0))
        return {SourceForm::Shows::archive, format->kind};
    // A DOS or Windows program, or one of this host: the self-extracting
    // archives of arj here are the latter.
    if (is_program(b))
        return {SourceForm::Shows::program, archive_inside(first_bytes(fd, FORM_BYTES))};
    return {};
}

}  // namespace arcut
