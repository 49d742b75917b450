#pragma once

#include "scan/file_table.h"
#include "write/source_reader.h"
#include "write/subfile.h"
#include "write/write_state.h"

namespace arcut {

// Writes, behind the member blocks of subfile n, the central directory
// headers of its members (copied from the source with the subfile offsets)
// and the end record with its counts, size and offset and the archive
// comment. outpos is the offset of the directory on entry and the subfile's
// length on return.
void write_zip_directory(const FileTable& table, SubfileNumber n, SourceReader& in, Subfile& sub,
                         WriteState& w);

}  // namespace arcut
