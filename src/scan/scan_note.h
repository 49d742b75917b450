#pragma once

#include <cstdint>
#include <string_view>

#include "common/check.h"

namespace arcut {

// What a scan saw that its archiver reads well but arcut cannot cut, told
// with the way out before the damage report, which alone would send the user
// after damage that is not there.
enum class ScanCause : uint8_t {
    none,
    arj_extended,      // a header with an extended header
    arj_volume,        // the first volume of a multi-volume ARJ
    arj_later_volume,  // a later volume: its first member begins in the one before
    zip_split,         // one part of a split (zip -s) or spanned ZIP
    count,             // of the causes above
};

// What a scan found wrong, told before the report where no cause explains it.
enum class Damage : uint8_t {
    none,
    // of an LZH member
    cut_short,         // it runs past the end of the source
    lzh_level,         // a header level (value) none of 0 to 3
    name_past_header,  // its name runs past its header
    header_too_small,  // a header size (value) below its level's fixed fields
    ext_past_packed,   // extended headers past the packed size (level 1)
    ext_past_header,   // extended headers past the header size
    ext_too_short,     // an extended header of value bytes, too short for its fields
    // of the whole ZIP
    no_end_record,        // none whose comment reaches the file's end
    no_zip64_end,         // a field at its maximum, and no Zip64 end record
    directory_misplaced,  // not ending where the end records begin
    not_central,          // something else in the central directory
    count_differs,        // the end record's count against the directory's
    // of a ZIP member
    central_zip64_missing,  // a field at its maximum, not in a Zip64 extra
    offset_twice,           // two central headers name one local header
    offset_astray,          // the first one not at the archive's start
    no_local,               // none where its central header says
    local_zip64_missing,    // sizes 0xFFFFFFFF, not in a Zip64 extra
    local_differs,          // local and central CRC or sizes
    data_astray,            // not ending where the next record begins
    no_descriptor,          // none of the lengths it may have fits
    descriptor_differs,     // descriptor and central CRC or sizes
};

// The damage and its member: an LZH one by its number from 1, its offset and
// its name as far as read; a ZIP one by its name.
struct DamageSeen {
    Damage what = Damage::none;
    int number = 0;
    uint32_t offset = 0;
    std::string_view name = {};
    uint64_t value = 0;
};

struct ScanNote;

// The owner of the words (write/own_lines.h), which made them and their room
// when the source opened.
class DamageTeller {
public:
    virtual void tell_damage(const ScanNote& note, const DamageSeen& seen) const = 0;

protected:
    ~DamageTeller() = default;
};

struct ScanNote {
    ScanCause cause = ScanCause::none;
    // A cause that refuses the source whole: the scan ends at it, nothing is written.
    ScanCause refusal = ScanCause::none;
    // None: no line is told (a scan on its own, in a test or a fuzzer).
    const DamageTeller* teller = nullptr;

    void note(ScanCause seen) {  // keeps the first
        if (cause == ScanCause::none) cause = seen;
    }
};

// Ends the run under the check of expr and msg, after the teller's line.
[[noreturn]] inline void source_damaged(const ScanNote& note, const char* expr, const char* msg,
                                        const DamageSeen& seen = {}) {
    if (note.teller != nullptr) note.teller->tell_damage(note, seen);
    check_failed(expr, msg);
}

// A check that the source's bytes are as the format has them.
inline void check_source(const ScanNote& note, bool cond, const char* expr, const char* msg) {
    if (!cond) source_damaged(note, expr, msg);
}

}  // namespace arcut
