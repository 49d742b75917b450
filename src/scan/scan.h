#pragma once

#include <cstdio>

#include "scan/file_table.h"

namespace arcut {

// Each scanner walks the source from its first byte, stream fp standing at
// offset 0, and fills the empty table with one entry per member in source
// order. A damaged source ends the program through CHECK.
void scan_lzh(FILE* fp, FileTable& table);
void scan_arj(FILE* fp, FileTable& table);
void scan_zip(FILE* fp, FileTable& table);

}  // namespace arcut
