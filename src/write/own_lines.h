#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/run_state.h"
#include "common/source_file.h"
#include "platform/dos_path.h"
#include "scan/scan_note.h"
#include "scan/source_form.h"

namespace arcut {

// Every line of the program's own on the standard error, "arcut: " and one
// tell(): the refusals' reasons, the causes, damage and remedies, in the
// user's own names. The phases hand over what they found as data. A refusal's
// reason ("nothing written: ...") is for a log: a terminal shows the refusal.

// The prefix of the subfiles' names where no TargetPrefix is given: the
// first seven characters of the source's name (parts as split_path gives
// them). The remedies name a cut by it as well.
inline std::string default_prefix(const DosPath& parts) { return parts.name.substr(0, 7); }

// The lines that name one path, or a text as typed, and at most a number.
enum class PathLine : uint8_t {
    size_read_as_zero,
    size_cut,             // a size past 4294967295
    size_with_unit,       // digits and more, read as number bytes
    prefix_is_no_option,  // a TargetPrefix that begins with '-'
    prefix_is_a_folder,   // a TargetPrefix naming a folder, without its final '/'
    open_for_writing,     // the source, which another process holds open so
    cannot_create,        // a subfile
    no_answer,            // the subfile whose question the input ended at
    negative_size,        // the refusals' reasons from here on
    too_large,            // a source of number bytes, past 4 GiB
    needs_at_least,       // a member that no subfile of fewer than number bytes holds
    subfile_is_source,
    cannot_tell_subfile,  // whether it would be the source
};
void tell_of(PathLine line, std::string_view path, uint64_t number = 0);

// The arguments ignored; what did not open (every completion of a name
// without its extension, where none did); a MaxSize at which the members fit
// in 254 subfiles.
void tell_ignored(const std::vector<std::string>& arguments);
void tell_unopened(const std::string& typed, const SourceFile& source);
void tell_size_that_fits(uint32_t bytes);

// Tells what changed in the source since it first opened and ends the run
// under "source unchanged" where it is not the file it was: subfiles cut
// from two states of it would be archives of neither. With mid_line, a
// progress line may be open on the standard output.
void check_source_unchanged(const SourceFile& source, bool mid_line = false);

// What the source's first bytes show where its name says otherwise: of a
// program by an archive's name, how to get the plain archive; after a refusal
// of fewer than two members, for an archive's name the reason, for another
// what the file is and how to cut it untouched (size_text completes the command).
void tell_program(const SourceForm& form, const std::string& name);
void tell_few_members(const SourceForm& form, const Source& src, const std::string& name,
                      const std::optional<std::string>& size_text, int count);

// The subfiles: the line that says one is cut short, a line end first, made
// before it is created; where an answer N stopped the cut at subfile n (at),
// with its first and last subfiles before it; the files of an earlier cut
// beside this one (the first ten named).
std::string incomplete_line_of(std::string_view path);
void tell_stopped_at(std::string_view at, unsigned n, std::string_view first,
                     std::string_view last);
void tell_earlier_cut(const std::vector<std::string>& paths);

// The words of the causes and damage a scan of a source of this kind may
// see, with each cause's way out: a shell command from the current directory
// whose new names beside the source are never existing ones. Made when the
// source opens, while memory is plentiful, with room for the names the damage
// lines show: they are told where memory may be what ran out.
class ScanLines final : public DamageTeller {
public:
    ScanLines(const std::string& name, ArchiveKind kind);

    // A cause explains the damage, with its remedy; else what the scan saw.
    void tell_damage(const ScanNote& note, const DamageSeen& seen) const override;

    // The line of the refusal that the note holds, naming the source as
    // typed, with its way out; whether it holds one.
    bool tell_refusal(const ScanNote& note) const;

private:
    const char* shown(std::string_view name, size_t most) const;

    std::string name_;
    std::array<std::string, static_cast<size_t>(ScanCause::count)> remedy_;  // by ScanCause
    std::unique_ptr<char[]> name_room_;
};

}  // namespace arcut
