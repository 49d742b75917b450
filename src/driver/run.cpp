/*
 * Drives a run from arguments to exit code. run parses and reports on the arguments, then
 * registers the open files with the fatal path and hands over to cut. There the source is opened,
 * named, scanned into a FileTable and sorted, and plan_and_write plans the subfiles and has them
 * written. The phases share the table, the Source and the OpenFiles. Ordinary refusals return 1,
 * while a failed CHECK leaves through the fatal handler.
 */
#include "driver/run.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "common/check.h"
#include "common/open_files.h"
#include "common/run_state.h"
#include "driver/command_line.h"
#include "plan/planner.h"
#include "platform/printable.h"
#include "platform/std_streams.h"
#include "scan/archive_format.h"
#include "scan/file_table.h"
#include "scan/source_form.h"
#include "write/own_lines.h"
#include "write/subfile_writer.h"

namespace arcut {

namespace {

// The plan of a sorted table and its subfiles; the exit code.
int plan_and_write(FileTable& table, const Source& src, OpenFiles& s) {
    const Plan plan = plan_subfiles(table, src);
    switch (plan.outcome) {
        case PlanOutcome::write: break;
        case PlanOutcome::too_large:
            tell_of(PathLine::needs_at_least, plan.member, plan.needed);
            return 1;
        case PlanOutcome::too_many:
            // Told before the CHECK below, which does not return; plan.fitting is 0 when there is
            // no size to suggest.
            if (plan.fitting != 0) tell_size_that_fits(plan.fitting);
            break;
        case PlanOutcome::nothing_to_do: return 0;
    }
    CHECK(plan.outcome != PlanOutcome::too_many, "subfile<=254",
          "Target file size too small - Use a larger target size\n");
    switch (write_subfiles(table, src, plan.maxsub, s)) {
        case WriteOutcome::done: break;
        case WriteOutcome::declined: return 0;
        case WriteOutcome::no_answer:
        case WriteOutcome::source_clash: return 1;
    }
    // close() hands its stream to fclose, and cut has closed the scan's, so a finished write must
    // have reopened the source through s. A failed close turns the result into 255.
    return s.source.close();
}

int cut(const Arguments& args, OpenFiles& s) {
    Source src;
    src.MaxSize = args.MaxSize;
    src.target_prefix = args.target_prefix;
    // The report says only that the source did not open; the line before it
    // names what was tried. The report's error text is still the open's.
    if (!s.source.open_typed(args.source)) tell_unopened(args.source, s.source);
    // No call that may change errno belongs between the open and this check, unless it restores
    // it, since check_failed passes errno on to the report.
    CHECK(s.source.stream() != nullptr, "fp!=NULL", "Could not open source file\n");
    const std::string& name = s.source.name();
    if (s.source.writers_at_open()) tell_of(PathLine::open_for_writing, name);
    name_source(src, name);
    const std::string shown = printable_path(src.srcname);
    // Offsets in the three formats are 32-bit: a larger source cannot be cut.
    if (s.source.identity().size > INT64_C(0xFFFFFFFF)) {
        std::printf("Error: %s is larger than 4294967295 bytes and cannot be cut\n", shown.c_str());
        tell_of(PathLine::too_large, name, static_cast<uint64_t>(s.source.identity().size));
        return 1;
    }
    std::printf("\n...searching file %s\n", shown.c_str());
    flush_lines();
    auto table = std::make_unique<FileTable>();
    const ScanLines lines(name, src.kind);
    // The table keeps a bare pointer to lines, so the note must not be used through it once this
    // function has returned.
    table->note.teller = &lines;
    // Has to come before close_after_scan, after which descriptor() gives -1.
    const SourceForm form = source_form(s.source.descriptor());
    if (src.kind != ArchiveKind::other && form.shows == SourceForm::Shows::program)
        tell_program(form, name);
    // Kind other has no scan, so its table stays empty and the run ends at the count test below.
    if (const auto scan = format_of(src.kind).scan) scan(s.source.stream(), *table);
    s.source.close_after_scan();
    // Asked before the count, so that a source the scan refused is not reported as holding only
    // one file.
    if (lines.tell_refusal(table->note)) return 1;
    if (table->count < 2) {
        std::printf("%s only contains one file!\n", shown.c_str());
        std::printf("File cannot be sized!  Use a physical file splitting utility\n");
        tell_few_members(form, src, name, args.size_text, table->count);
        return 1;
    }
    sort_table(*table, first_member(src.kind));
    return plan_and_write(*table, src, s);
}

}  // namespace

int run(int argc, const char* const* argv) {
    // An allocation that fails anywhere in a run ends it through its check.
    const NewHandlerScope handler(out_of_memory);
    // Cleared so that an error text in a later fatal report cannot stem from before this run.
    errno = 0;
    const Arguments args = parse_arguments(argc, argv);
    tell_argument_notes(args);
    switch (args.action) {
        case Arguments::Action::usage: print_usage(); return 0;
        case Arguments::Action::invalid_size:
            std::printf("Error: Invalid file size\n");
            tell_of(PathLine::negative_size, *args.size_text);
            return 1;
        case Arguments::Action::run: break;
    }
    OpenFiles s;
    // Declared after s and so destroyed before it: if an exception unwinds the run, the tracked
    // pointer is reset while s still exists.
    const OpenFilesTracking tracking(&s);
    return cut(args, s);
}

}  // namespace arcut
