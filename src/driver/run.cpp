#include "driver/run.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "common/check.h"
#include "common/run_state.h"
#include "driver/command_line.h"
#include "driver/source_form.h"
#include "plan/planner.h"
#include "platform/dos_path.h"
#include "platform/errno_restorer.h"
#include "platform/printable.h"
#include "platform/refusal_line.h"
#include "platform/std_streams.h"
#include "scan/file_table.h"
#include "scan/archive_format.h"
#include "scan/scan_note.h"
#include "write/subfile_writer.h"

namespace arcut {

namespace {

// The report says only that the source did not open; this line names what
// was tried. The report's error text is still the open's.
void tell_unopened(const std::string& typed, const std::string& openname, bool none_opened) {
    if (!none_opened) {
        tell_path("cannot open ", openname);
        return;
    }
    const ErrnoRestorer keep;
    std::string line = "cannot open any of";
    for (const char* ext : SourceFile::COMPLETIONS) {
        line += ' ';
        line += quoted_path(typed + ext);
    }
    tell(line);
}

void open_source(Source& src, const std::string& typed, SourceFile& source) {
    if (!source.open_typed(typed)) tell_unopened(typed, source.name(), source.none_opened());
    CHECK(source.stream() != nullptr, "fp!=NULL", "Could not open source file\n");
    src.openname = source.name();
    src.identity = source.identity();
    src.srcname = upper_last_component(src.openname);
    src.parts = split_path(src.srcname);
    src.srcext = src.parts.ext;
    src.kind = kind_of(src.srcext);
}

// Offsets in the three formats are 32-bit: a larger source cannot be cut.
bool too_large_to_cut(const Source& src) { return src.identity.size > INT64_C(0xFFFFFFFF); }

void tell_too_large(const Source& src) {
    std::string line = "nothing written: ";
    line += quoted_path(src.openname);
    line += " has ";
    line += std::to_string(src.identity.size);
    line += " bytes, and the formats count to 4294967295";
    tell_refusal(line);
}

// The plan of a sorted table and its subfiles; the exit code.
int plan_and_write(FileTable& table, const Source& src, OpenFiles& s) {
    SubfileNumber maxsub = 0;
    switch (plan_subfiles(table, src, maxsub)) {
        case PlanOutcome::write: break;
        case PlanOutcome::too_large: return 1;
        case PlanOutcome::nothing_to_do: return 0;
    }
    switch (write_subfiles(table, src, maxsub, s)) {
        case WriteOutcome::done: break;
        case WriteOutcome::declined: return 0;
        case WriteOutcome::no_answer:
        case WriteOutcome::source_clash: return 1;
    }
    return s.source.close();
}

int cut(const Arguments& args, OpenFiles& s) {
    Source src;
    src.MaxSize = args.MaxSize;
    src.target_prefix = args.target_prefix;
    open_source(src, args.source, s.source);
    const std::string shown = printable_path(src.srcname);
    if (too_large_to_cut(src)) {
        std::printf("Error: %s is larger than 4294967295 bytes and cannot be cut\n", shown.c_str());
        tell_too_large(src);
        return 1;
    }
    std::printf("\n...searching file %s\n", shown.c_str());
    flush_lines();
    auto table = std::make_unique<FileTable>();
    prepare_remedies(table->note, src);
    const SourceForm form = source_form(src, s.source.descriptor());
    if (const auto scan = format_of(src.kind).scan) scan(s.source.stream(), *table);
    s.source.close_after_scan();
    if (tell_scan_refusal(table->note, src)) return 1;
    if (table->count < 2) {
        std::printf("%s only contains one file!\n", shown.c_str());
        std::printf("File cannot be sized!  Use a physical file splitting utility\n");
        tell_few_members(form, src, args.size_text, table->count);
        return 1;
    }
    sort_table(*table, has_main_header(src.kind));
    return plan_and_write(*table, src, s);
}

int run_checked(int argc, const char* const* argv) {
    errno = 0;
    const Arguments args = parse_arguments(argc, argv);
    tell_argument_notes(args);
    switch (args.action) {
        case Arguments::Action::usage: print_usage(); return 0;
        case Arguments::Action::invalid_size: refuse_invalid_size(args); return 1;
        case Arguments::Action::run: break;
    }
    OpenFiles s;
    const OpenFilesTracking tracking(&s);
    return cut(args, s);
}

}  // namespace

int run(int argc, const char* const* argv) {
    // An allocation that fails anywhere in a run ends it through its check.
    const NewHandlerScope handler(out_of_memory);
    return run_checked(argc, argv);
}

}  // namespace arcut
