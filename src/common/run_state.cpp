/*
 * Maps an upper-case extension, dot included, to its archive kind; anything else gives other.
 */
#include "common/run_state.h"

namespace arcut {

ArchiveKind kind_of(const std::string& srcext) {
    if (srcext == ".LZH") return ArchiveKind::LZH;
    if (srcext == ".ARJ") return ArchiveKind::ARJ;
    if (srcext == ".ZIP") return ArchiveKind::ZIP;
    return ArchiveKind::other;
}

}  // namespace arcut
