/*
 * Keeps one constant row per archive format and finds it by kind, by file extension or by the
 * header bytes at an offset, so that a source's name leads to its kind and the kind to its scan
 * function and framing.
 */
#include "scan/archive_format.h"

#include <array>

#include "platform/dos_path.h"
#include "scan/scan.h"

namespace arcut {

namespace {

// ZIP first: its signature is the most exact, and a program's stub may hold
// bytes that look like the start of an LZH header.
constexpr std::array<ArchiveFormat, 3> FORMATS = {{
    {ArchiveKind::ZIP, ".ZIP", "a", "ZIP", zip_header_at, scan_zip, Bytes{}, false, true,
     "Target file size must be at least %llu bytes to accomodate this file\n"},
    {ArchiveKind::ARJ, ".ARJ", "an", "ARJ", arj_header_at, scan_arj, Bytes{ARJ_END}, true, false,
     "Target file size must be at least %llu bytes to accomodate this file\n"},
    {ArchiveKind::LZH, ".LZH", "an", "LZH", lzh_header_at, scan_lzh, Bytes{LZH_END}, false, false,
     "Target file size must be at least %llu bytes to accomodate this file.\n"},
}};

// Both function pointers are null here, so header_at and scan must not be called through this row.
constexpr ArchiveFormat NO_FORMAT = {
    ArchiveKind::other, "", "", "", nullptr, nullptr, Bytes{}, false, false, ""};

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

void name_source(Source& src, const std::string& name) {
    // The steps build on each other: kind_of compares exactly, so "disk.zip" is taken as ZIP only
    // because it becomes "DISK.ZIP" before the split.
    src.srcname = upper_last_component(name);
    src.parts = split_path(src.srcname);
    src.kind = kind_of(src.parts.ext);
}

const ArchiveFormat* format_at(Bytes b, size_t at) {
    for (const ArchiveFormat& format : FORMATS)
        if (format.header_at(b, at)) return &format;
    return nullptr;
}

}  // namespace arcut
