#pragma once

#include <string>

#include "platform/dos_path.h"

namespace arcut {

// The prefix of the subfiles' names where no TargetPrefix is given: the
// first seven characters of the source's name (parts as split_path gives
// them). The remedies name a cut by it as well.
inline std::string default_prefix(const DosPath& parts) { return parts.name.substr(0, 7); }

}  // namespace arcut
