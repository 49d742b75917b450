#pragma once

#include <cstdint>
#include <cstdio>

#include "write/source_reader.h"
#include "write/write_state.h"

namespace arcut {

// How a block may travel. Both give the same bytes; the pieces are the
// reference that the tests compare the kernel path with.
enum class CopyPath {
    fast,    // in the kernel where the host allows it, else the pieces
    pieces,  // always through buffer in pieces of BUF_SIZ
};

// Copies bcount bytes from the source's position to sfp and leaves both
// behind the block. Whatever fails, or comes up short, is reported by
// the checks of the piece loop: a block that the source does not hold in
// full, or whose kernel copy stops early, goes (the rest of it) in pieces of
// BUF_SIZ bytes and one short piece.
void copy_block(SourceReader& in, FILE* sfp, uint32_t bcount, WriteState& w,
                CopyPath path = CopyPath::fast);

}  // namespace arcut
