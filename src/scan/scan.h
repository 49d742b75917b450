#pragma once

#include <cstddef>
#include <cstdio>

#include "common/le_bytes.h"
#include "scan/file_table.h"

namespace arcut {

// Each scanner walks the source from offset 0, where fp stands, and fills
// the empty table with one entry per member in source order. A damaged
// source ends the program through CHECK.
void scan_lzh(FILE* fp, FileTable& table);
void scan_arj(FILE* fp, FileTable& table);
void scan_zip(FILE* fp, FileTable& table);

// The header tests of the formats' table (archive_format.h), each beside the
// scan whose reading it states.
constexpr size_t LZH_HEAD_BYTES = 21;  // up to the level byte
constexpr size_t ARJ_HEAD_BYTES = 11;  // up to the file type
constexpr size_t ZIP_HEAD_BYTES = 4;   // the local header's signature
bool lzh_header_at(Bytes bytes, size_t at);
bool arj_header_at(Bytes bytes, size_t at);
bool zip_header_at(Bytes bytes, size_t at);

}  // namespace arcut
