#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "platform/dos_path.h"
#include "platform/source_file.h"

namespace arcut {

enum class ArchiveKind { LZH, ARJ, ZIP, other };

// What the command line fixes for the whole run.
struct Source {
    uint32_t MaxSize = 0;
    std::string srcname;   // the source's path, its file-name component upper-cased
    std::string openname;  // the name under which the source first opened
    std::string srcext;    // ".LZH", ".ARJ", ".ZIP" or whatever the name had
    DosPath parts;         // the split of srcname
    ArchiveKind kind = ArchiveKind::other;
    std::optional<std::string> target_prefix;  // only with exactly three arguments
    // The source as it was when it first opened, as the lines and the guards
    // name and compare it; its owner (source_file.h) checks against its own.
    FileIdentity identity;
};

}  // namespace arcut
