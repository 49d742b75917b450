#include "plan/planner.h"

#include <array>
#include <cstdio>

#include "common/check.h"
#include "platform/printable.h"

namespace arcut {

namespace {

// Totals are kept in 64 bits: a damaged header can claim a member of nearly
// 4 GiB, and a wrapped 32-bit sum would then look small enough to fit.
using Total = uint64_t;

bool fits_any_subfile(const FileTable& table, const Source& src) {
    const FileEntry& entry = table[first_member(src.kind)];  // the largest
    const Total required = Total{framing_reserve(table, src.kind)} + entry.size;
    if (required <= src.MaxSize) return true;
    std::printf("Error: Impossible to size archive to %lu bytes.\n",
                static_cast<unsigned long>(src.MaxSize));
    std::printf("%s contains a file, %s, that is %lu bytes compressed.\n",
                printable_path(src.srcname).c_str(), printable(entry.name.get()).c_str(),
                static_cast<unsigned long>(entry.size));
    std::printf(src.kind == ArchiveKind::LZH
                    ? "Target file size must be at least %llu bytes to accomodate this file.\n"
                    : "Target file size must be at least %llu bytes to accomodate this file\n",
                static_cast<unsigned long long>(required));
    std::printf("If you require a %lu byte file size use a physical file splitting utility\n",
                static_cast<unsigned long>(src.MaxSize));
    return false;
}

}  // namespace

uint32_t framing_reserve(const FileTable& table, ArchiveKind kind) {
    switch (kind) {
        case ArchiveKind::LZH: return 1;
        case ArchiveKind::ARJ: return table[MAIN_HEADER].size + 4;
        case ArchiveKind::ZIP: return 22u + table.fsize2;
        case ArchiveKind::other: break;
    }
    return 0;
}

PlanOutcome plan_subfiles(FileTable& table, const Source& src, SubfileNumber& maxsub) {
    std::printf("...sizing to %lu bytes\n", static_cast<unsigned long>(src.MaxSize));
    if (!fits_any_subfile(table, src)) return PlanOutcome::too_large;
    maxsub = 0;
    std::array<Total, MAX_SUBFILE + 1> subsize;
    subsize.fill(framing_reserve(table, src.kind));
    for (int k = 0; k < table.count; ++k) {
        FileEntry& entry = table[k];
        if (entry.subfile != 0) continue;
        int subfile = 1;
        while (subfile <= MAX_SUBFILE && subsize[subfile] + entry.size > src.MaxSize) ++subfile;
        if (subfile > MAX_SUBFILE) {
            std::printf("Can't create more than 254 subfiles!\n");
            CHECK(subfile <= MAX_SUBFILE, "subfile<=254",
                  "Target file size too small - Use a larger target size\n");
        }
        subsize[subfile] += entry.size;
        entry.subfile = static_cast<SubfileNumber>(subfile);
        if (entry.subfile > maxsub) maxsub = entry.subfile;
    }
    if (maxsub < 2) {
        std::printf("Nothing to do!\n");
        return PlanOutcome::nothing_to_do;
    }
    return PlanOutcome::write;
}

}  // namespace arcut
