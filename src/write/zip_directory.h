#pragma once

#include "scan/file_table.h"
#include "write/source_reader.h"
#include "write/subfile.h"

namespace arcut {

// Writes, behind the member blocks of subfile n, the central directory
// headers of its members (copied from the source with the subfile offsets)
// and the end record with its counts, size and offset and the archive
// comment. The subfile's outpos is the offset of the directory on entry and
// its length on return.
void write_zip_directory(const FileTable& table, SubfileNumber n, SourceReader& in, Subfile& sub);

}  // namespace arcut
