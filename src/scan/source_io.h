#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>

namespace arcut {

// Reads of the source as the scanners use them; bytes missing at the end of
// the file count as 0.
uint16_t read_u16(FILE* fp);
uint32_t read_u32(FILE* fp);

// Moves forward, or back for a negative distance, as a seek does: past the
// end is no error, and the end-of-file indicator is clear afterwards. fseeko:
// a member of 2 GiB or more is passed on a 32-bit host too.
void skip(FILE* fp, off_t distance);

// The source's length in bytes, the stream put back where it stood; -1 where
// the stream cannot tell (a read error is then the caller's to report).
off_t stream_length(FILE* fp);

}  // namespace arcut
