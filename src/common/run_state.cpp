#include "common/run_state.h"

#include "common/check.h"

namespace arcut {

ArchiveKind kind_of(const std::string& srcext) {
    if (srcext == ".LZH") return ArchiveKind::LZH;
    if (srcext == ".ARJ") return ArchiveKind::ARJ;
    if (srcext == ".ZIP") return ArchiveKind::ZIP;
    return ArchiveKind::other;
}

void check_source_unchanged(const Source& src, FILE* fp) {
    FileIdentity now;
    const bool known = identity_of(fp, now);
    CHECK(known && now == src.identity, "source unchanged",
          "Source file changed while it was being cut\n");
}

}  // namespace arcut
