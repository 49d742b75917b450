#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/dos_path.h"

namespace arcut {

enum class ArchiveKind { LZH, ARJ, ZIP, other };

// What the command line fixes for the whole run, and the forms of the
// source's name that the phases read. The name itself and the file's
// identity are its owner's (SourceFile, common/source_file.h); the kind is
// what the extension selects in the formats' table (scan/archive_format.h).
struct Source {
    uint32_t MaxSize = 0;
    std::string srcname;  // the source's path, its file-name component upper-cased
    DosPath parts;        // the split of srcname; parts.ext is ".LZH", ".ARJ", ".ZIP" or another
    ArchiveKind kind = ArchiveKind::other;
    std::optional<std::string> target_prefix;  // only with exactly three arguments
};

}  // namespace arcut
