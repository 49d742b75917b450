#pragma once

#include <string>
#include <vector>

#include "common/run_state.h"
#include "platform/file_io.h"
#include "write/write_state.h"

namespace arcut {

// The entries of the subfiles' directory that are named as a subfile of
// this prefix and extension would be, at any width of number, and that are
// neither subfiles 1 to written of this run nor the source: what an earlier
// cut left there, which a copy of all the subfiles would take along. Their
// paths, the narrower width first, each in the order of its numbers.
// errno is unchanged.
std::vector<std::string> earlier_subfiles(const WriteState& w, const Source& src,
                                          const FileIdentity& source, unsigned written);

}  // namespace arcut
