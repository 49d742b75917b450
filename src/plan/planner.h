#pragma once

#include <cstdint>
#include <span>

#include "common/run_state.h"
#include "scan/file_table.h"

namespace arcut {

constexpr int MAX_SUBFILE = 254;

enum class PlanOutcome {
    write,          // every entry has its subfile; maxsub is at least 2
    too_large,      // the largest member fits no subfile: exit code 1
    too_many,       // more than 254 subfiles would be needed: the run ends under its check
    nothing_to_do,  // one subfile would hold everything: exit code 0
};

struct Plan {
    PlanOutcome outcome = PlanOutcome::write;
    SubfileNumber maxsub = 0;
    // too_large: the member, and the least MaxSize whose subfile holds it.
    const char* member = nullptr;
    uint64_t needed = 0;
    // too_many: a MaxSize at which 254 subfiles do (size_that_fits), or 0.
    uint32_t fitting = 0;
};

// First fit of the members in table order (largest first), printing what it
// decides; where it finds no plan, the entries keep no subfile.
Plan plan_subfiles(FileTable& table, const Source& src);

// First fit of blocks taken in order, each into the lowest-numbered of limit
// (at most 254) subfiles that still has room, every subfile starting at
// reserve bytes: the number of subfiles used, or 0 when a block finds no
// room. placed, when not null, receives each block's subfile number.
int first_fit(std::span<const uint32_t> sizes, uint32_t reserve, uint32_t MaxSize, int limit,
              SubfileNumber* placed);

// A size above MaxSize (at which first fit fails) at which first fit of the
// blocks needs at most limit subfiles and one byte less does not; 0 when
// even the reserve and all blocks together, at most 4294967295, do not fit.
// Not always the least such size: first fit can need more subfiles at a
// larger size.
uint32_t size_that_fits(std::span<const uint32_t> sizes, uint32_t reserve, uint32_t MaxSize,
                        int limit);

// The bytes every subfile of the kind holds besides its members.
uint32_t framing_reserve(const FileTable& table, ArchiveKind kind);

}  // namespace arcut
