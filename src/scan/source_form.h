#pragma once

#include "common/run_state.h"

namespace arcut {

// What the source's first bytes show it to be, whatever its name says.
struct SourceForm {
    enum class Shows { nothing_known, archive, program };
    Shows shows = Shows::nothing_known;
    // The archive's kind; for a program, that of the archive found in the
    // bytes after it, other when none is.
    ArchiveKind kind = ArchiveKind::other;
};

// Reads the first bytes of the source open as fd, as the scans' header
// tests read them (its stream's position does not move). errno is unchanged.
SourceForm source_form(int fd);

}  // namespace arcut
