#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "common/le_bytes.h"
#include "common/run_state.h"
#include "scan/file_table.h"

namespace arcut {

// The bytes that frame the members of a subfile, besides the members' own
// blocks, as the planner counts them and the writer writes them.

// An LZH archive ends in a header of length 0.
constexpr unsigned char LZH_END[] = {0x00};
// An ARJ archive ends in a header of length 0 (behind its main header, which
// every subfile copies from the source).
constexpr unsigned char ARJ_END[] = {0x60, 0xEA, 0x00, 0x00};
// A ZIP end of central directory record before its comment, and a central
// directory header before its name, extra field and comment.
constexpr uint32_t ZIP_END_FIXED = 22;
constexpr uint32_t ZIP_CENTRAL_FIXED = 46;
// A ZIP field at its maximum: the value stands in a Zip64 record or extra field.
constexpr uint16_t ZIP_MAX16 = 0xFFFF;
constexpr uint32_t ZIP_MAX32 = 0xFFFFFFFF;

// What arcut knows of one archive format, in one place: the phases read it
// instead of testing the kind.
struct ArchiveFormat {
    ArchiveKind kind;
    const char* ext;      // the extension that selects it, ".LZH"
    const char* article;  // "an": for "an LZH archive"
    const char* name;     // "LZH"
    // Whether bytes[at..] begin a header as the scan reads one (ARJ: the main header).
    bool (*header_at)(Bytes bytes, size_t at);
    void (*scan)(FILE* fp, FileTable& table);
    // The bytes that close every subfile behind its members (LZH, ARJ).
    Bytes end;
    // The source's main header leads every subfile (ARJ).
    bool main_header;
    // Each member's central header and the end record with the archive's
    // comment close every subfile (ZIP).
    bool central_directory;
    // The planner's third line when the largest member does not fit.
    const char* at_least_line;
};

// The format of a kind; for other, one with no scan, framing or header.
const ArchiveFormat& format_of(ArchiveKind kind);

// The kind that the extension names: ".LZH", ".ARJ" or ".ZIP" exactly.
ArchiveKind kind_of(const std::string& srcext);

// The forms of the name the source opened under that the phases read: the
// name with its last component upper-cased, its split, and its kind.
void name_source(Source& src, const std::string& name);

// The format whose header begins at bytes[at..], or none.
const ArchiveFormat* format_at(Bytes bytes, size_t at);

inline int first_member(ArchiveKind kind) {
    return format_of(kind).main_header ? MAIN_HEADER + 1 : 0;
}

// The bytes of the source that an entry's block copies into a subfile: a ZIP
// member's central header is not among them; its subfile's directory holds it.
inline uint32_t block_length(const FileEntry& entry, ArchiveKind kind) {
    return format_of(kind).central_directory ? entry.size - entry.size2 : entry.size;
}

}  // namespace arcut
