#pragma once

#include "scan/file_table.h"
#include "write/source_reader.h"
#include "write/subfile.h"

namespace arcut {

// Writes subfile n's central directory and end record behind its member
// blocks; its outpos is the directory's offset on entry, its length on return.
void write_zip_directory(const FileTable& table, SubfileNumber n, SourceReader& in, Subfile& sub);

}  // namespace arcut
