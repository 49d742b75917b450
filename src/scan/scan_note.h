#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/run_state.h"
#include "platform/shell_words.h"

namespace arcut {

// What a scan saw in the source's bytes that its archiver reads well but
// that arcut cannot cut. It is told, with the way out, before a report that
// the source is damaged: such a report alone sends the user after damage
// that is not there.
enum class ScanCause : uint8_t {
    none,
    arj_extended,      // a header with an extended header
    arj_volume,        // the first volume of a multi-volume ARJ
    arj_later_volume,  // a later volume: its first member begins in the one before
    zip_split,         // one part of a split (zip -s) or spanned ZIP
    count,             // of the causes above
};

struct ScanNote {
    ScanCause cause = ScanCause::none;
    // A cause that refuses the source whole, whatever else the scan would
    // meet: the scan ends at it, and nothing is written.
    ScanCause refusal = ScanCause::none;

    // The way out of each cause, with the source's own names ("COMMAND makes
    // one arcut can cut", or why no command is given), and room for the
    // line that tells it: made when the source opens, while memory is
    // plentiful, since the line is told where memory may be what ran out.
    std::array<std::string, static_cast<size_t>(ScanCause::count)> remedy;  // by ScanCause
    std::unique_ptr<char[]> line;
    size_t line_room = 0;

    // Keeps the first cause seen.
    void note(ScanCause seen) {
        if (cause == ScanCause::none) cause = seen;
    }
};

// A shell command, right from the current directory, that extracts the
// archive at source into a new folder beside it and archives the files
// again, as one arcut can cut, into fixed, which is beside it too; or why
// none is given.
ShellCommand rearchive_command(const std::string& source, const NewPath& fixed, ArchiveKind kind);

// A new path beside source: its stem, what, and ext; no existing name.
NewPath new_archive_beside(const std::string& source, const char* what, const std::string& ext);

// Makes the remedies of the causes that a source of this kind can show, each
// a shell command that works from the current directory, and the room for
// their lines. The new archive and the folder of extracted files are new
// names beside the source: derived from its name, never an existing one,
// and no command is given when every name tried is taken.
void prepare_remedies(ScanNote& note, const Source& src);

// Tells the line of the refusal that the note holds, naming the source as
// typed, with its way out; whether it holds one.
bool tell_scan_refusal(const ScanNote& note, const Source& src);

// Ends the run under the check of expr and msg, a report that the source is
// damaged, after the line that tells what the note holds, if anything.
[[noreturn]] void source_damaged(const ScanNote& note, const char* expr, const char* msg);

// What a scan found wrong with one member of the source, told before the
// report with the member it is about.
enum class MemberFault : uint8_t {
    cut_short,         // it runs past the end of the source
    lzh_level,         // a header level (value) none of 0 to 3
    name_past_header,  // its name runs past its header
    header_too_small,  // a header size (value) below its level's fixed fields
    ext_past_packed,   // extended headers past the packed size (LZH level 1)
    ext_past_header,   // extended headers past the header size
    ext_too_short,     // an extended header of value bytes, too short for its fields
};

// The member: its number in source order, from 1, the offset of its first
// byte, and its name as far as the scan read it (empty before that).
struct DamagedMember {
    int number;
    uint32_t offset;
    std::string_view name;
    MemberFault fault;
    uint64_t value = 0;
};

// Ends the run as source_damaged does, after a line that names the member
// and says what is wrong with it. Needs no memory.
[[noreturn]] void member_damaged(const ScanNote& note, const DamagedMember& member,
                                 const char* expr, const char* msg);

// What the ZIP scan found wrong with the records of a member or of the
// whole archive, told in a line of its own before the report.
enum class ZipDamage : uint8_t {
    no_end_record,        // none whose comment reaches the file's end
    no_zip64_end,         // a field at its maximum, and no Zip64 end record
    directory_misplaced,  // not ending where the end records begin
    not_central,          // something else in the central directory
    count_differs,        // the end record's count against the directory's
    // of one member:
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

// Ends the run as source_damaged does. Where the note holds no cause, which
// would explain the damage, a line of our own says first what is wrong: of
// the member name (shown printable), or of the whole archive where name is
// null.
[[noreturn]] void zip_damaged(const ScanNote& note, ZipDamage what, const char* name,
                              const char* expr, const char* msg);

// A check that the source's bytes are as the format has them.
#define CHECK_SOURCE(note, cond, expr, msg)                          \
    do {                                                             \
        if (!(cond)) ::arcut::source_damaged((note), (expr), (msg)); \
    } while (0)

}  // namespace arcut
