#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "scan/scan_note.h"

namespace arcut {

constexpr int MAX_SUB_FILES = 4000;

// 0 while unplaced, then 1 to 254; for an ARJ main header up to 255 once the
// last subfile has been written.
using SubfileNumber = uint8_t;

// One member of the source (or, for ARJ, its main header at index 0).
struct FileEntry {
    // Source offset of the first header byte; ZIP: subfile offset once written.
    uint32_t position = 0;
    SubfileNumber subfile = 0;  // the subfile that holds it
    uint32_t size = 0;          // bytes it takes in a subfile (ZIP: central header included)
    std::unique_ptr<char[]> name;
    uint32_t size2 = 0;   // ZIP: length of its central directory header; 0 until that is met
    uint32_t dirpos = 0;  // ZIP: source offset of its central directory header
    // ZIP: where in its central header a Zip64 extra field holds the local
    // header's offset (0: none does; the offset is the 32-bit field at 42).
    uint32_t offset64_at = 0;
};

// The table of members, created by a scanner and kept until the run ends.
struct FileTable {
    std::array<std::unique_ptr<FileEntry>, MAX_SUB_FILES> file;
    int16_t count = 0;
    uint16_t fsize2 = 0;           // ZIP: archive comment length
    uint32_t eocdpos = 0;          // ZIP: source offset of the end of central directory record
    bool end_disks_maxed = false;  // ZIP: a disk field of the end record reads 0xFFFF (Zip64)
    ScanNote note;                 // what the scan saw of why the source may not cut

    FileEntry& operator[](int i) { return *file[static_cast<size_t>(i)]; }
    const FileEntry& operator[](int i) const { return *file[static_cast<size_t>(i)]; }
};

// An ARJ table holds the source's main header at index 0, which leads every
// subfile and goes into each one's framing; the members follow it.
constexpr int MAIN_HEADER = 0;

// Messages of the add-entry checks, which differ between scanners.
struct EntryMessages {
    const char* record;    // of "file[count]!=NULL"
    const char* name;      // of "file[count]->name!=NULL"
    const char* too_many;  // of "count<MAX_SUB_FILES"
};

// Allocates the record at index count, room for it checked first. The caller
// raises count when the entry is done.
FileEntry& new_entry(FileTable& table, const EntryMessages& messages);

// Gives the entry a heap copy of the text, up to its first zero byte.
void set_name(FileEntry& entry, std::string_view text, const EntryMessages& messages);

// Largest first from entry first on (a main header stays), equal sizes in scan order.
void sort_table(FileTable& table, int first);

}  // namespace arcut
