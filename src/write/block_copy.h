#pragma once

#include <cstdint>
#include <cstdio>

#include "write/write_state.h"

namespace arcut {

// Copies bcount bytes from the current position of fp to sfp, through
// buffer in pieces of BUF_SIZ bytes and one short piece.
void copy_block(FILE* fp, FILE* sfp, uint32_t bcount, WriteState& w);

}  // namespace arcut
