#include "plan/planner.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "platform/printable.h"
#include "platform/std_streams.h"
#include "scan/archive_format.h"

namespace arcut {

namespace {

// Totals are kept in 64 bits: a damaged header can claim a member of nearly
// 4 GiB, and a wrapped 32-bit sum would then look small enough to fit.
using Total = uint64_t;

// The size a subfile needs for the largest member, printed where MaxSize
// is less; 0 where it fits.
uint64_t size_for_largest(const FileEntry& entry, uint32_t reserve, const Source& src) {
    const Total required = Total{reserve} + entry.size;
    if (required <= src.MaxSize) return 0;
    std::printf("Error: Impossible to size archive to %lu bytes.\n",
                static_cast<unsigned long>(src.MaxSize));
    std::printf("%s contains a file, %s, that is %lu bytes compressed.\n",
                printable_path(src.srcname).c_str(), printable(entry.name.get()).c_str(),
                static_cast<unsigned long>(entry.size));
    std::printf(format_of(src.kind).at_least_line, static_cast<unsigned long long>(required));
    std::printf("If you require a %lu byte file size use a physical file splitting utility\n",
                static_cast<unsigned long>(src.MaxSize));
    return required;
}

}  // namespace

uint32_t framing_reserve(const FileTable& table, ArchiveKind kind) {
    const ArchiveFormat& format = format_of(kind);
    uint32_t reserve = static_cast<uint32_t>(format.end.size());
    if (format.main_header) reserve += table[MAIN_HEADER].size;
    if (format.central_directory) reserve += ZIP_END_FIXED + table.fsize2;
    return reserve;
}

// With reserve 2, MaxSize 11 and sizes 6, 5, 4, subfile 1 grows to 8, 5 opens subfile 2 (7), and 4
// fills that to 11: the result is 2. An empty list also gives 0.
int first_fit(std::span<const uint32_t> sizes, uint32_t reserve, uint32_t MaxSize, int limit,
              SubfileNumber* placed) {
    // Subfile numbers start at 1, so element 0 is unused.
    std::array<Total, MAX_SUBFILE + 1> subsize;
    subsize.fill(reserve);
    int used = 0;
    for (size_t k = 0; k < sizes.size(); ++k) {
        int subfile = 1;
        while (subfile <= limit && subsize[subfile] + sizes[k] > MaxSize) ++subfile;
        if (subfile > limit) return 0;
        subsize[subfile] += sizes[k];
        if (placed != nullptr) placed[k] = static_cast<SubfileNumber>(subfile);
        // A later, smaller block can go back to a lower subfile, so the last number is not the
        // count.
        used = std::max(used, subfile);
    }
    return used;
}

// Bisects between a failing and a fitting size. With sizes 6, 5, 4, reserve 2, MaxSize 8 and limit
// 2, it starts from 8 and 17; 12 fits, 10 fails, 11 fits, so it returns 11.
uint32_t size_that_fits(std::span<const uint32_t> sizes, uint32_t reserve, uint32_t MaxSize,
                        int limit) {
    Total all = reserve;
    for (const uint32_t size : sizes) all += size;
    uint32_t fails = MaxSize;
    uint32_t fits = static_cast<uint32_t>(std::min<Total>(all, UINT32_MAX));
    if (fits <= fails || first_fit(sizes, reserve, fits, limit, nullptr) == 0) return 0;
    // First fit is not monotone in the size: what is kept is a pair of sizes
    // one apart of which the larger fits and the smaller does not.
    while (fits - fails > 1) {
        // Adding half the gap avoids the 32-bit overflow that fails + fits could cause.
        const uint32_t mid = fails + (fits - fails) / 2;
        (first_fit(sizes, reserve, mid, limit, nullptr) != 0 ? fits : fails) = mid;
    }
    return fits;
}

Plan plan_subfiles(FileTable& table, const Source& src) {
    std::printf("...sizing to %lu bytes\n", static_cast<unsigned long>(src.MaxSize));
    flush_lines();
    // The entries to place, in table order (largest first): for ARJ, all but the main header.
    const int first = first_member(src.kind);
    const uint32_t reserve = framing_reserve(table, src.kind);
    if (const uint64_t needed = size_for_largest(table[first], reserve, src))
        return {PlanOutcome::too_large, 0, table[first].name.get(), needed};
    std::array<uint32_t, MAX_SUB_FILES> sizes;
    std::array<SubfileNumber, MAX_SUB_FILES> placed;
    for (int k = first; k < table.count; ++k) sizes[k - first] = table[k].size;
    const std::span<const uint32_t> blocks(sizes.data(), static_cast<size_t>(table.count - first));
    const int used = first_fit(blocks, reserve, src.MaxSize, MAX_SUBFILE, placed.data());
    if (used == 0) {
        std::printf("Can't create more than 254 subfiles!\n");
        return {PlanOutcome::too_many, 0, nullptr, 0,
                size_that_fits(blocks, reserve, src.MaxSize, MAX_SUBFILE)};
    }
    for (int k = first; k < table.count; ++k) table[k].subfile = placed[k - first];
    const auto maxsub = static_cast<SubfileNumber>(used);
    if (maxsub >= 2) return {PlanOutcome::write, maxsub};
    std::printf("Nothing to do!\n");
    return {PlanOutcome::nothing_to_do, maxsub};
}

}  // namespace arcut
