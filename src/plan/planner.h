#pragma once

#include <cstdint>

#include "common/run_state.h"
#include "scan/file_table.h"

namespace arcut {

constexpr int MAX_SUBFILE = 254;

enum class PlanOutcome {
    write,          // every entry has its subfile; maxsub is at least 2
    too_large,      // the largest member fits no subfile: exit code 1
    nothing_to_do,  // one subfile would hold everything: exit code 0
};

// Gives every member the lowest-numbered subfile that still has room for it,
// members taken in table order (largest first), and prints what it decides.
PlanOutcome plan_subfiles(FileTable& table, const Source& src, SubfileNumber& maxsub);

// The bytes every subfile of the kind holds besides its members.
uint32_t framing_reserve(const FileTable& table, ArchiveKind kind);

}  // namespace arcut
