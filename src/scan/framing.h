#pragma once

#include <cstdint>

namespace arcut {

// The bytes that frame the members of a subfile, besides the members' own
// blocks, as the planner counts them and the writer writes them.

// An LZH archive ends in a header of length 0.
constexpr unsigned char LZH_END[] = {0x00};
// An ARJ archive ends in a header of length 0 (behind its main header, which
// every subfile copies from the source).
constexpr unsigned char ARJ_END[] = {0x60, 0xEA, 0x00, 0x00};
// A ZIP end of central directory record before its comment, and a central
// directory header before its name, extra field and comment.
constexpr uint32_t ZIP_END_FIXED = 22;
constexpr uint32_t ZIP_CENTRAL_FIXED = 46;
// A ZIP field at its maximum stands for a value in a Zip64 record or extra
// field.
constexpr uint16_t ZIP_MAX16 = 0xFFFF;
constexpr uint32_t ZIP_MAX32 = 0xFFFFFFFF;

}  // namespace arcut
