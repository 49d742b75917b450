#include "scan/archive_format.h"

#include <array>

#include "scan/framing.h"
#include "scan/scan.h"

namespace arcut {

namespace {

bool no_header(Bytes, size_t) { return false; }

// ZIP first: its signature is the most exact, and a program's stub may hold
// bytes that look like the start of an LZH header.
constexpr std::array<ArchiveFormat, 3> FORMATS = {{
    {ArchiveKind::ZIP, ".ZIP", "a", "ZIP", zip_header_at, ZIP_HEAD_BYTES, scan_zip, Bytes{}, false,
     true, "Target file size must be at least %llu bytes to accomodate this file\n"},
    {ArchiveKind::ARJ, ".ARJ", "an", "ARJ", arj_header_at, ARJ_HEAD_BYTES, scan_arj, Bytes{ARJ_END},
     true, false, "Target file size must be at least %llu bytes to accomodate this file\n"},
    {ArchiveKind::LZH, ".LZH", "an", "LZH", lzh_header_at, LZH_HEAD_BYTES, scan_lzh, Bytes{LZH_END},
     false, false, "Target file size must be at least %llu bytes to accomodate this file.\n"},
}};

constexpr ArchiveFormat NO_FORMAT = {
    ArchiveKind::other, "", "", "", no_header, 0, nullptr, Bytes{}, false, false, ""};

}  // namespace

const ArchiveFormat& format_of(ArchiveKind kind) {
    for (const ArchiveFormat& format : FORMATS)
        if (format.kind == kind) return format;
    return NO_FORMAT;
}

ArchiveKind kind_of(const std::string& srcext) {
    for (const ArchiveFormat& format : FORMATS)
        if (srcext == format.ext) return format.kind;
    return ArchiveKind::other;
}

std::span<const ArchiveFormat> archive_formats() { return FORMATS; }

}  // namespace arcut
