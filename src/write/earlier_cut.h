#pragma once

#include "common/run_state.h"
#include "scan/file_table.h"
#include "write/write_state.h"

namespace arcut {

// Names, in one line, the entries of the subfiles' directory that are named
// as a subfile of this prefix and extension would be, at any width of
// number, and that are not subfiles 1 to written of this run: what an
// earlier cut left there, which a copy of all the subfiles would take along.
// Nothing is removed or renamed. errno is unchanged.
void tell_earlier_cut(const WriteState& w, const Source& src, unsigned written);

// At the answer N at subfile n: where the cut stopped and which subfiles are
// of it, then what tell_earlier_cut names.
void tell_stopped_at(const WriteState& w, const Source& src, SubfileNumber n);

}  // namespace arcut
