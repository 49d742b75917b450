#include "scan/source_form.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "platform/file_io.h"
#include "scan/archive_format.h"
#include "scan/scan.h"

namespace arcut {

namespace {

// A program is read on, for the archive behind it (a self-extracting
// program's stub is some tens of KiB). An archive's bytes are read no
// further here: the scan reads them.
constexpr size_t FORM_BYTES = 128 * 1024;

// As many as the longest of the formats' header tests reads.
constexpr size_t HEAD_BYTES = std::max({LZH_HEAD_BYTES, ARJ_HEAD_BYTES, ZIP_HEAD_BYTES});

std::vector<unsigned char> first_bytes(int fd, size_t n) {
    std::vector<unsigned char> bytes(n);
    bytes.resize(read_start(fd, bytes.data(), n));
    return bytes;
}

bool is_program(Bytes b) {
    const std::string_view start(reinterpret_cast<const char*>(b.data()), b.size());
    return start.starts_with("MZ") || start.starts_with("\177ELF");
}

}  // namespace

SourceForm source_form(int fd) {
    using Shows = SourceForm::Shows;
    const std::vector<unsigned char> b = first_bytes(fd, HEAD_BYTES);
    if (const ArchiveFormat* format = format_at(b, 0)) return {Shows::archive, format->kind};
    // A DOS or Windows program, or one of this host: the self-extracting
    // archives of arj here are the latter. The first archive after its first
    // bytes is the one it holds.
    if (!is_program(b)) return {};
    const std::vector<unsigned char> all = first_bytes(fd, FORM_BYTES);
    for (size_t at = 2; at < all.size(); ++at)
        if (const ArchiveFormat* format = format_at(all, at)) return {Shows::program, format->kind};
    return {Shows::program, ArchiveKind::other};
}

}  // namespace arcut
