#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <span>

#include "write/source_reader.h"
#include "write/write_state.h"

namespace arcut {

// How a block may travel. All give the same bytes; the pieces are the
// reference that the tests compare the others with.
enum class CopyPath {
    fast,    // gathered with its neighbours, or in the kernel where the host allows it
    pieces,  // always through buffer in pieces of BUF_SIZ and the stream
};

// Copies bcount bytes from the source's position into the subfile, behind
// what it holds, and leaves the source behind the block. On the fast path the
// bytes may stay gathered in place of the stream's buffer (write_state.h)
// until a full buffer of them is written out; hand_back_stream puts them on
// the disk before anything else goes through sfp. A block that the source
// does not hold in full goes to the piece loop (BUF_SIZ pieces and one short
// piece), whose checks report the failure, after what was gathered before
// it is written out.
void copy_block(SourceReader& in, FILE* sfp, uint32_t bcount, WriteState& w,
                CopyPath path = CopyPath::fast);

// Writes out what is gathered and puts sfp behind it, so that the stream
// writes what follows. A failure there is a failure to write a full piece:
// "fwrite(buffer,1,BUF_SIZ,sfp)==BUF_SIZ", "Write error\n"; the subfile then
// holds every byte before the failed write.
void hand_back_stream(FILE* sfp, WriteState& w);

// The gathering buffer, to read through while nothing is gathered (from
// hand_back_stream to the next copy_block); empty while gathering.
std::span<unsigned char> idle_gather_buffer(const WriteState& w);

// The subfile offset where its next byte goes.
off_t subfile_end(FILE* sfp, const WriteState& w);

}  // namespace arcut
