#pragma once

#include <optional>
#include <string>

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

// Reads the first bytes of the source open as fd (its stream's position does
// not move) and tells, for an LZH, ARJ or ZIP by name that is a program, the
// line that says it is a self-extracting one and how to get a plain archive
// from it: the scan then reports the damage it meets. errno is unchanged.
SourceForm source_form(const Source& src, int fd);

// After the refusal of a source with fewer than two entries: for a name of
// another extension, what its bytes show and how to cut it without touching
// the file (size_text and the prefix complete the command); for one of the
// three, the refusal's reason for a log.
void tell_few_members(const SourceForm& form, const Source& src,
                      const std::optional<std::string>& size_text, int count);

}  // namespace arcut
