#pragma once

#include <cstddef>
#include <string>

#include "common/run_state.h"
#include "platform/dos_path.h"

namespace arcut {

// How the subfiles' names begin and how wide their numbers are, for every
// phase that forms such a name or reads one.

// The digits of every subfile number of a cut into maxsub subfiles.
inline int number_width(unsigned maxsub) { return maxsub <= 9 ? 1 : maxsub <= 99 ? 2 : 3; }

// The prefix cut to what a DOS name leaves beside numbers of that width.
inline std::string prefix_at_width(const std::string& prefix, int width) {
    return prefix.substr(0, DOS_NAME_MAX - static_cast<size_t>(width));
}

// The prefix where no TargetPrefix is given: the first seven characters of
// the source's name (parts as split_path gives them).
inline std::string default_prefix(const DosPath& parts) { return parts.name.substr(0, 7); }

// The prefix before it is cut to leave room for the numbers: the
// TargetPrefix's name, or without one the default.
inline std::string uncut_prefix(const Source& src) {
    if (!src.target_prefix) return default_prefix(src.parts);
    const DosPath target = split_path(*src.target_prefix);
    return target.name.empty() ? src.parts.name : target.name;
}

}  // namespace arcut
