#pragma once

#include <cstdint>

namespace arcut {

// What a scan saw in the source's bytes that its archiver reads well but
// that arcut cannot cut. It is told, with the way out, before a report that
// the source is damaged: such a report alone sends the user after damage
// that is not there.
enum class ScanCause : uint8_t {
    none,
    zip_stream,    // a local header with general-purpose flag bit 3: data descriptors
    zip64,         // a local header size of 0xFFFFFFFF, or a Zip64 end record
    lzh_level,     // a header whose level byte is not 1
    arj_extended,  // a header with an extended header
};

struct ScanNote {
    ScanCause cause = ScanCause::none;
    uint8_t lzh_level = 0;  // the level byte, for lzh_level

    // Keeps the first cause seen; Zip64 replaces a stream, since archiving
    // again mends both and zip -F leaves Zip64 as it is.
    void note(ScanCause seen) {
        if (cause == ScanCause::none ||
            (cause == ScanCause::zip_stream && seen == ScanCause::zip64))
            cause = seen;
    }
};

// Ends the run under the check of expr and msg, a report that the source is
// damaged, after the line that tells what the note holds, if anything.
[[noreturn]] void source_damaged(const ScanNote& note, const char* expr, const char* msg);

// A check that the source's bytes are as the format has them.
#define CHECK_SOURCE(note, cond, expr, msg)                          \
    do {                                                             \
        if (!(cond)) ::arcut::source_damaged((note), (expr), (msg)); \
    } while (0)

}  // namespace arcut
